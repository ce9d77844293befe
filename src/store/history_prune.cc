#include "store/history_prune.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/process_identity.h"
#include "store/group_history.h"

namespace zarn {
namespace {

// The history is read and the new one written in pieces of this size, so
// that a history of any length costs this much memory (and the longest line).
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
// without a recorded hash.
struct LastOfKeys {
  std::unordered_map<std::string, std::pair<int64_t, bool>> last;  // user/key: its last line, before the time and hashed
  std::unordered_set<int64_t> lines;
};

// Copies the kept lines of `history` into `aside` (nullptr: only counts,
// and finds the lines to keep for their keys, into *keys).
// ok; io_error when a read or write fails.
HostError copy_kept(File& history, AsideWriter* aside, std::string_view before, LastOfKeys* keys, HistoryPrune* out) {
  out->kept = 0;
  out->kept_for_hash = 0;
  out->cut = 0;
  out->incomplete_dropped = false;
  int64_t number = 0;
  std::string buffer(kPruneChunk, '\0');
  std::string carry;  // the start of a line the last piece cut
  for (int64_t at = 0;;) {
    const int64_t n = history.read_at(at, buffer.data(), buffer.size());
    if (n < 0) return HostError::io_error;
    if (n == 0) break;
    at += n;
    std::string_view piece(buffer.data(), static_cast<size_t>(n));
    for (;;) {
      const size_t end = piece.find('\n');
      if (end == std::string_view::npos) {
        carry.append(piece);
        break;
      }
      std::string_view line = piece.substr(0, end);
      if (!carry.empty()) {
        carry.append(line);
        line = carry;
      }
      HistoryEvent e;
      const bool event = parse_history_line(line, &e);
      const bool later = event && e.time >= before;
      if (!aside && event && !e.key.empty())
        keys->last[e.user + '\t' + e.key] = {number, !later && e.hash != "-"};
      const bool for_hash = event && !later && aside && keys->lines.count(number);
      if (later || for_hash) {
        ++(later ? out->kept : out->kept_for_hash);
        if (aside && (!aside->add(line) || !aside->add("\n"))) return HostError::io_error;
      } else {
        ++out->cut;
      }
      ++number;
      carry.clear();
      piece.remove_prefix(end + 1);
    }
  }
  out->incomplete_dropped = !carry.empty();
  return HostError::ok;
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
  if (out->cut == 0) return HostError::ok;

  const FolderChanges changes = session.changes();
  const std::string aside = in_progress_name(name);
  JournalRecord record;
  record.made(aside);
  if (session.journal().begin(record) != Status::ok) return HostError::io_error;
  auto undo = [&](HostError e) {
    if (session.journal().roll_back() != Status::ok) session.break_off();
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
  out->rewritten = true;
  return changes.sync_names();
}

}  // namespace zarn
