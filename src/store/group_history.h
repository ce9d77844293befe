// A group's history: one file in the group folder, "history.zh", to which
// every change of these programs appends one line per event, under the
// group's lock and as part of the change: where the change has a journal
// record, its lines are appended (and made durable) before its point of no
// return, and the record cuts the history back to its old length when the
// change is undone, so that a crash leaves no change without its line and no
// line without its change; a change without a record (a rebuild's stamps, a
// journal's play-back) writes its lines once it is durable. No
// program of the family takes the name for a store file or removes it in a
// rebuild (it does not end in ".xxx", does not begin with "qv", and its
// extension begins with no "_" or "~").
//
// A line is 13 fields separated by tabs and ended by a line feed:
//   time       UTC, ISO 8601: 2026-12-25T08:42:18Z
//   host       the machine's host name
//   account    the system user that ran the program
//   program    drello, zarnstore (the name it was started by)
//   operation  import, replace, delete, new user, user removed, rebuild,
//              recover (and restore, record of zarnstore verify)
//   group      GRP1 (as the store compares it)
//   user       SMITH
//   model      the stored name's 20 bytes, in the store's code page,
//              without its trailing blanks
//   key        the model file key, six digits: 000001
//   revisions  the number of revision files written (or removed)
//   bytes      the bytes written: the model file and its revision files
//   hash       XXH3-128 of the model file as written, 32 hex digits, then
//              for each revision file written a comma and "r03=" with its
//              hash (the extension of its name, "=", 32 hex digits):
//              0123...cdef,r01=4567...89ab; "-" when nothing was written (a
//              delete, an event of a user or of the group)
//   outcome    done; for recover what became of the journal ("played",
//              "set aside as journal-20261225T084218Z.zjd")
// Texts are escaped as the listings' tab-separated rows escape them:
// backslash, tab, line feed and carriage return as \\ \t \n \r, every other
// control byte as \xNN. A line is whole only with its line feed: a crash or
// power cut leaves at most an incomplete last line, which readers skip, and
// the next append begins on a line of its own.
//
// The file is data, not trusted text: any member of the group can write it.
// A reader takes a line as an event only when each field has the form these
// programs write (a valid UTC time of the form above, a key of six digits,
// numbers of digits, a hash field of the form above or "-", a group of 1 to
// 4 and a user of at most 6 bytes without control bytes, a name of at most
// 20 bytes); any other whole line, and a line longer than
// kLongestHistoryLine, is damaged: skipped and counted. The cut-off
// last line of a crash is skipped without being counted, unless it is longer
// than the bound. Readers read the file in pieces, so that a history of any
// size (a sparse file of gigabytes among them) costs a piece and the longest
// line of memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_hash.h"
#include "store/group_folder.h"
#include "store/group_journal.h"
#include "store/model_entry.h"

namespace zarn {

// The longest line a reader takes, line feed not counted: a line of ours is
// at most a few KiB (99 revision files' hashes are 3.7 KiB).
inline constexpr size_t kLongestHistoryLine = 64 * 1024;
// The longest history a journal record can cut back (its lengths are 32
// bits): a change finds a longer one refused until it is pruned.
inline constexpr uint32_t kLargestHistory = 0xffffffffu;

struct HistoryEvent {
  std::string time;     // set by append_history when empty
  std::string host;     // the three set by append_history when host is empty
  std::string account;
  std::string program;
  std::string operation;
  std::string group;
  std::string user;
  std::string name;  // stored bytes, trailing blanks off
  std::string key;
  int64_t revisions = 0;
  int64_t bytes = 0;
  std::string hash = "-";
  std::string outcome = "done";
};

// An event of `operation` for a model as stored (its location, name, key).
HistoryEvent model_event(std::string_view operation, const ModelEntry& model);
// An event of `operation` for a location with no model: its group, and
// its user when it names one.
HistoryEvent location_event(std::string_view operation, const StoreLocation& where);

// The hash field of a model written: its model file's hash, then each
// revision file's by its number.
std::string history_hash_field(const FileHash& model, const std::vector<std::pair<int, FileHash>>& revisions);

// The files an event's hash field names, by the extension of their names
// ("xxx" for the model file, "r03" for revision file 3), in the field's
// order; nothing when the field holds no hash ("-") or is not one.
std::optional<std::vector<std::pair<std::string, FileHash>>> history_file_hashes(std::string_view field);

// The UTC time now: 2026-12-25T08:42:18Z.
std::string history_time_now();

// The line of an event, with its line feed.
std::string history_line(const HistoryEvent& event);
// The event of one line (without its line feed); false when it is not one
// (damaged: a field not of the form these programs write).
bool parse_history_line(std::string_view line, HistoryEvent* out);
// Whether a text is a time of the form the history writes, and a valid one:
// 2026-12-25T08:42:18Z.
bool is_history_time(std::string_view text);
// The events of a history file's text, oldest first: an incomplete last
// line and lines that are not events are skipped.
std::vector<HistoryEvent> parse_history(std::string_view text);

// One line of a history file as HistoryLines reads it.
struct HistoryLine {
  std::string_view text;  // without its line feed; empty when too_long
  int64_t length = 0;     // its bytes, line feed not counted
  bool ended = false;     // a line feed ends it; else it is the file's last
  bool too_long = false;  // longer than kLongestHistoryLine: its bytes are not kept
};

// Reads a history file line by line, in pieces of a fixed size: what it
// holds is one piece and at most kLongestHistoryLine bytes of a line,
// whatever the file's size and however long its lines.
class HistoryLines {
 public:
  explicit HistoryLines(File& file);
  // The next line, valid until the next call. False at the end of the file,
  // or when a read failed (failed()).
  bool next(HistoryLine* out);
  bool failed() const { return failed_; }

 private:
  bool fill();

  File& file_;
  std::vector<char> piece_;
  size_t at_ = 0;    // in the piece
  size_t end_ = 0;   // of the piece's bytes
  int64_t read_ = 0;  // of the file
  bool eof_ = false;
  bool failed_ = false;
  std::string line_;
};

// What a reading of the history found besides its events.
struct HistoryTally {
  int64_t events = 0;
  int64_t damaged = 0;      // lines skipped: not of our form, or too long
  bool incomplete = false;  // a last line without its line feed, skipped
};
// "2 damaged lines of history.zh skipped (not of the form these programs
// write, or longer than 64 KiB)"; empty when there is none.
std::string history_damage_text(const HistoryTally& tally);

// Reads the group's history, if it has one, and tells each event to `each`,
// oldest first; the lines that are none are counted in *tally. ok (also
// when there is no history); the failure of the open or a read.
[[nodiscard]] HostError read_history_events(GroupFolder& folder, const std::function<void(const HistoryEvent&)>& each,
                                            HistoryTally* tally);

// Appends the events' lines to the group's history (made when missing) in
// one write, and makes them durable (the file's bytes, and its name when it
// was made) as the folder's durability says; settle = false leaves the bytes
// to a sync that follows (a batch's sync of its file system). The time,
// host, account and program of events that have none are filled in. ok, or
// the failure.
[[nodiscard]] HostError append_history(const FolderChanges& changes, std::vector<HistoryEvent>& events,
                                       bool settle = true);

// The undo of a journaled change's history lines, which are appended before
// its point of no return: the history back to the length it had, or gone
// when the change makes it.
struct HistoryGuard {
  bool made = false;     // there was no history
  uint32_t length = 0;   // else its length
  // The undo into a record.
  void undo_into(JournalRecord& record) const;
};
// The guard of the history as it is now, and its undo into `record`. ok; the
// failure (a history that is no plain file, or larger than a record can
// tell).
[[nodiscard]] HostError guard_history(GroupFolder& folder, JournalRecord& record, HistoryGuard* out = nullptr);


}  // namespace zarn
