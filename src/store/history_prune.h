// Cutting a group's history short: the lines of events before a time go
// (but the last hashed event of each model's key), the later ones stay as
// they were, byte for byte, and one line of operation "prune" says what was
// cut. The kept lines are written whole to a new file
// under the history's in-progress name ("history._h"), made durable, and
// renamed over the history in one step, then the folder's names are made
// durable: a reader without the lock sees the old history or the new one,
// never a mix, and a crash leaves the old one or the new one. The change is
// journaled (the new file as made by it), so that the next lock holder
// removes what a crash left under the in-progress name, however it reads
// the folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "store/group_session.h"

namespace zarn {

struct HistoryPrune {
  bool found = false;            // the group has a history
  bool rewritten = false;        // a new history was put in place
  int64_t kept = 0;              // event lines kept: at or after the time
  int64_t kept_for_hash = 0;     // older event lines kept: the last of a model's key, with its hashes
  int64_t cut = 0;               // whole lines cut: events before the time, and lines that are no event
                                 // (damaged, or too long)
  bool incomplete_dropped = false;  // the last line, which a crash cut off, went too
  std::string line;              // the prune's own line, without its line feed
};

// Keeps the events of the session's group at or after `before` (a time as
// the history writes them, 2026-01-01T00:00:00Z; compared as text, as the
// times sort), each older line that is its key's last event and carries its
// files' hashes (what verify compares a model with), in their order, and the
// prune's own line after them. Lines that are no event (damaged, longer
// than kLongestHistoryLine) are cut, as is a last line without its line
// feed, however long. Nothing is written when there is no history, or no
// line to cut and no such last line (out->rewritten false). The session
// must be open (the lock held, what a crash left mended). ok; the failure
// (not_regular / is_link: the history is no plain file; exists: the
// in-progress name is taken), with the old history left in place.
[[nodiscard]] HostError prune_history(GroupSession& session, std::string_view before, HistoryPrune* out);

}  // namespace zarn
