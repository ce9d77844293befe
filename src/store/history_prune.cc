#include "store/history_prune.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/process_identity.h"
#include "store/group_history.h"

namespace zarn {
namespace {

// The new history is written in pieces of this size; the old one is read in
// HistoryLines' pieces: a history of any length costs this much memory, a
// piece and the longest line a reader takes.
constexpr size_t kPruneChunk = 1 << 20;

// The file written aside, buffered; a failed write is kept to the end.
class AsideWriter {
 public:
  explicit AsideWriter(File& file) : file_(file) {}
  bool add(std::string_view bytes) {
    pending_.append(bytes);
    return pending_.size() < kPruneChunk || flush();
  }
  bool flush() {
    if (pending_.empty()) return true;
    const bool written = file_.write(pending_.data(), pending_.size()) == static_cast<int64_t>(pending_.size());
    pending_.clear();
    return written;
  }

 private:
  File& file_;
  std::string pending_;
};

HistoryEvent prune_event(const GroupSession& session, const HistoryPrune& done, std::string_view before) {
  HistoryEvent e;
  e.time = history_time_now();
  const ProcessIdentity id = process_identity();
  e.host = id.host;
  e.account = id.user;
  e.program = id.program;
  e.operation = "prune";
  e.group = session.target().location().group;
  e.outcome = "cut " + std::to_string(done.cut) + (done.cut == 1 ? " line" : " lines") + " before " +
              std::string(before);
  if (done.kept_for_hash > 0)
    e.outcome += ", kept " + std::to_string(done.kept_for_hash) + " older for their models' last hashes";
  return e;
}

// What the first pass learns: the whole lines before the time that hold
// the last event of a model's key with its files' hashes. verify compares a
// model with the last hash the history holds for its key, so that line
// stays however old it is: a prune never turns a known model into one
// without a recorded hash. Keys are six digits: at most a million of them,
// whatever the history's length.
struct LastOfKeys {
  std::unordered_map<std::string, std::pair<int64_t, bool>> last;  // key: its last line, before the time and hashed
  std::unordered_set<int64_t> lines;
};

// Copies the kept lines of `history` into `aside` (nullptr: only counts,
// and finds the lines to keep for their keys, into *keys). The history is
// read in pieces: a line longer than kLongestHistoryLine is no event, and
// is cut unread. ok; io_error when a read or write fails.
HostError copy_kept(File& history, AsideWriter* aside, std::string_view before, LastOfKeys* keys, HistoryPrune* out) {
  out->kept = 0;
  out->kept_for_hash = 0;
  out->cut = 0;
  out->incomplete_dropped = false;
  int64_t number = 0;
  HistoryLines lines(history);
  HistoryLine line;
  while (lines.next(&line)) {
    if (!line.ended) {
      out->incomplete_dropped = true;  // the last line, which a crash cut off
      break;
    }
    HistoryEvent e;
    const bool event = !line.too_long && parse_history_line(line.text, &e);
    const bool later = event && e.time >= before;
    if (!aside && event && !e.key.empty()) keys->last[e.key] = {number, !later && e.hash != "-"};
    const bool for_hash = event && !later && aside && keys->lines.count(number);
    if (later || for_hash) {
      ++(later ? out->kept : out->kept_for_hash);
      if (aside && (!aside->add(line.text) || !aside->add("\n"))) return HostError::io_error;
    } else {
      ++out->cut;
    }
    ++number;
  }
  return lines.failed() ? HostError::io_error : HostError::ok;
}

}  // namespace

HostError prune_history(GroupSession& session, std::string_view before, HistoryPrune* out) {
  *out = HistoryPrune{};
  GroupFolder& folder = session.folder();
  const GroupFolder::Entry* entry = folder.find(kHistoryFileName);
  if (!entry) return HostError::ok;
  if (entry->is_link) return HostError::is_link;
  if (entry->is_directory) return HostError::is_directory;
  if (!entry->is_regular) return HostError::not_regular;
  const std::string name = entry->name;
  File history;
  if (const HostError e = folder.open_file(name, kOpenRead | kOpenInSharedFolder | kOpenNoWait, &history);
      e != HostError::ok)
    return e;
  out->found = true;
  // A first pass only counts: a history with nothing to cut is not written.
  LastOfKeys keys;
  if (const HostError e = copy_kept(history, nullptr, before, &keys, out); e != HostError::ok) return e;
  for (const auto& [key, last] : keys.last)
    if (last.second) keys.lines.insert(last.first);
  out->cut -= static_cast<int64_t>(keys.lines.size());
  out->kept_for_hash = static_cast<int64_t>(keys.lines.size());
  // Written anew when a line goes, or the cut-off last line (however long:
  // a history that a crash or a hand made gigabytes long is pruned to its
  // events).
  if (out->cut == 0 && !out->incomplete_dropped) return HostError::ok;

  const std::string aside = in_progress_name(name);
  JournalRecord record;
  record.made(aside);
  GroupChange change = session.begin(record);
  if (!change.begun()) return HostError::io_error;
  const FolderChanges& changes = change.files();
  auto undo = [&](HostError e) {
    change.roll_back();
    return e;
  };
  File file;
  if (const HostError e = changes.create(aside, &file); e != HostError::ok) return undo(e);
  AsideWriter writer(file);
  HistoryPrune counted = *out;
  if (const HostError e = copy_kept(history, &writer, before, &keys, out); e != HostError::ok) return undo(e);
  // Under the lock nothing appends meanwhile: a second count that differs
  // is a file changed by someone else, which is not cut.
  if (out->kept != counted.kept || out->cut != counted.cut || out->kept_for_hash != counted.kept_for_hash)
    return undo(HostError::io_error);
  out->line = history_line(prune_event(session, *out, before));
  if (!writer.add(out->line) || !writer.flush()) return undo(HostError::io_error);
  out->line.pop_back();
  if (const HostError e = changes.settle(file); e != HostError::ok) return undo(e);
  if (const HostError e = file.close(); e != HostError::ok) return undo(e);
  history.close();
  // In place in one step, then durable: until the folder's names are, a
  // power cut leaves the old history, which the journal's undo keeps.
  if (const HostError e = changes.rename(aside, name); e != HostError::ok) return undo(e);
  // The rename is the change's commit point: its record's undo (the file
  // aside removed) finds nothing to do past it (note 5).
  change.done();
  out->rewritten = true;
  return changes.sync_names();
}

}  // namespace zarn
