#include "transfer/import_driver.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <unordered_map>
#include <vector>

#include "platform/host.h"
#include "platform/read_ahead_file.h"
#include "store/field_text.h"
#include "store/group_control.h"
#include "store/group_session.h"
#include "store/index_file.h"
#include "store/model_write.h"
#include "store/store_access.h"
#include "store/user_index.h"
#include "transfer/format_table.h"
#include "transfer/model_selection.h"
#include "transfer/model_source.h"

namespace zarn {
namespace {

constexpr size_t kPathRoom = 80;

// A text field upper-cased and blank-padded to `width`, for comparison.
std::string padded_upper(const char* field, size_t room, size_t width) {
  std::string s(field, strnlen(field, room));
  for (char& c : s) c = upper_case_char(c);
  s.resize(width, ' ');
  return s;
}

bool blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

bool same_name(const ModelEntry& a, const ModelEntry& b) { return std::strncmp(a.name, b.name, 20) == 0; }

// A name as the duplicate test compares it: its first 20 characters, or
// fewer when a terminator comes first.
std::string name_key(const ModelEntry& model) { return std::string(model.name, strnlen(model.name, 20)); }

// The target user's models as the import starts: read into the user table
// (record table of the import) and kept by name, with their place in that
// table, for the duplicate test, which does not see models written during
// this import.
using TargetNames = std::unordered_map<std::string, uint32_t>;
int16_t read_target_models(OpenIndex& index, RecordTable& users, TargetNames* names) {
  int16_t count = 0;
  ModelEntry model;
  const Status walked = walk_index_entries(index.file, index.header, [&](const IndexEntry& entry) {
    entry_to_model(entry, index.user, &model);
    names->emplace(name_key(model), static_cast<uint32_t>(count));
    users.put(static_cast<uint32_t>(count++), model);
  });
  if (walked != Status::ok) {
    names->clear();
    return 0;
  }
  return count;
}

// What the write would make of a model: a new entry, or the replacement of
// the user's model of its name unless that one is protected.
WriteOutcome rehearsed_outcome(const ModelEntry* existing) {
  WriteOutcome o;
  o.result = WriteResult::stored;
  if (existing) {
    if (check_model_access(*existing, ACCESS_WRITE) != Status::ok) {
      o.result = WriteResult::protected_model;
    } else {
      o.replaced = true;
    }
  }
  return o;
}

}  // namespace

SourceSelector any_location_selector(const char* pattern) {
  SourceSelector selector;
  std::memcpy(selector.location.group, "    ", 5);
  std::memcpy(selector.location.user, "      ", 7);
  std::memcpy(selector.name, pattern, sizeof selector.name);
  return selector;
}

Status open_disk_file(const char* path, int16_t* count, RecordTable& directory, DiskFormat* format,
                          OffsetTable& offsets, File* kept) {
  if (check_store_access(path, ACCESS_READ) != Status::ok) return Status::failed;
  File opened;
  // A named pipe, a device or a folder is no transfer file: it is refused
  // before anything waits on it or reads from it.
  if (host().open(path, kOpenRead | kOpenRegularOnly, &opened) != HostError::ok) return Status::open_failed;
  // Headers are read one after another: through a window of the file.
  File file = read_ahead(std::move(opened));
  if (detect_disk_format(file, format) != Status::ok) return Status::failed;
  if (directory.make(kMaxDiskModels) != Status::ok) return Status::no_memory;
  // The detection gives only codes of the table.
  const Status s = find_transfer_format(*format)->read_directory(file, directory, offsets, count);
  if (s == Status::ok && kept) *kept = std::move(file);
  return s;
}

Status open_disk_file(const char* path, int16_t* count, RecordTable& directory, DiskFormat* format,
                          OffsetTable& offsets) {
  return open_disk_file(path, count, directory, format, offsets, nullptr);
}

int64_t find_model_offset(const StoreLocation& selector, const ModelEntry& entry, const RecordTable& directory,
                          int16_t count, const OffsetTable& offsets, uint32_t from, uint32_t* found) {
  std::string group = padded_upper(selector.group, sizeof selector.group, 4);
  std::string user = padded_upper(selector.user, sizeof selector.user, 6);
  bool any_place = blank(group) && blank(user);
  for (uint32_t i = from; i < static_cast<uint32_t>(count < 0 ? 0 : count); ++i) {
    const ModelEntry d = directory.get(i);
    if (!same_name(entry, d)) continue;
    if (!any_place) {
      const auto& el = entry.location;
      const auto& dl = d.location;
      if (padded_upper(el.group, sizeof el.group, 4) != group || padded_upper(dl.group, sizeof dl.group, 4) != group ||
          padded_upper(el.user, sizeof el.user, 6) != user || padded_upper(dl.user, sizeof dl.user, 6) != user)
        continue;
    }
    if (found) *found = i;
    return offsets.get(i);
  }
  return -1;
}

namespace {

// A batch is committed after this many models or once its first model is
// this old, so that the lines of a long import reach the screen at least
// every half second (a commit takes well under the rest of that).
constexpr auto kBatchTime = std::chrono::milliseconds(250);

// The report of an import while a batch is open: what the import tells goes
// out only once the models before it are committed, in the order it was
// told, so that no line reports a model that a power cut could still take.
class HeldReport {
 public:
  HeldReport(ImportReporter& report) : report_(report) {}

  void carried(uint64_t bytes) { hold({Kind::carried, {}, {}, false, bytes, false}); }
  void duplicate(const ModelEntry& model) { hold({Kind::duplicate, model, {}, false, 0, false}); }
  // in_batch: the model is stored only if its batch commits.
  void written(const ModelEntry& model, const WriteOutcome* outcome, bool in_batch = false) {
    hold({Kind::written, model, outcome ? *outcome : WriteOutcome{}, outcome != nullptr, 0, in_batch});
  }
  // The batch before the lines held committed (stored) or failed as a whole.
  // cause: why a batch failed, when it can be told.
  void release(bool stored, const std::string& cause = {}) {
    for (Line& l : held_) {
      switch (l.kind) {
        case Kind::carried: report_.carried(l.bytes); break;
        case Kind::duplicate: report_.duplicate(l.model); break;
        case Kind::written:
          if (l.in_batch && !stored) {
            l.outcome = WriteOutcome{};  // index_failed
            l.outcome.cause = cause;
          }
          report_.written(l.model, l.has_outcome ? &l.outcome : nullptr);
          last_told_ = l.model;
          break;
      }
    }
    held_.clear();
  }
  void hold_while(bool batch_open) { holding_ = batch_open; }
  // What is held is not told: its models are not done.
  void drop() {
    held_.clear();
    holding_ = false;
  }
  // The last model whose line was told.
  const std::optional<ModelEntry>& last_told() const { return last_told_; }

 private:
  enum class Kind : uint8_t { carried, duplicate, written };
  struct Line {
    Kind kind;
    ModelEntry model;
    WriteOutcome outcome;
    bool has_outcome;
    uint64_t bytes;
    bool in_batch;
  };
  void hold(Line line) {
    held_.push_back(std::move(line));
    if (!holding_) release(true);
  }

  ImportReporter& report_;
  std::vector<Line> held_;
  bool holding_ = false;
  std::optional<ModelEntry> last_told_;
};

}  // namespace

Status disk_file_import(const GroupLock& held, StoreLocation& target, const SourceSelector& selector, const char* path,
                            int16_t skip_duplicates, ImportReporter& report, ImportMode mode, bool no_sync) {
  const bool dry_run = mode == ImportMode::dry_run;
  uint32_t selected = 0;
  upper_case_field(target.group, sizeof target.group);
  upper_case_field(target.user, sizeof target.user);
  const StoreTarget user = resolve_target(target);

  // The lock holder mends what a crash left before anything else, whatever
  // the import then finds (a transfer file missing, no model selected). A
  // rehearsal mends nothing, needs no lock and tells that a recovery is
  // pending.
  GroupSession session;
  if (no_sync) session.no_sync();
  bool session_open = false;
  std::string journal_refused;
  if (!dry_run) {
    session_open = session.open(held, user) == Status::ok;
    if (!session_open) journal_refused = session.journal_refused();
  } else {
    GroupFolder folder;
    if (folder.open(user) == Status::ok && recovery_pending(folder)) report.recovery_pending();
  }

  if (path[0] != '\0' && path[1] == ':' && !is_drive_writable(drive_number(path[0]))) {
    report.stopped(ImportStop::source_unreadable);
    return Status::failed;
  }
  char transfer_path[kPathRoom];
  std::snprintf(transfer_path, sizeof transfer_path, "%s", path);

  // The owners are declared in the order the tables are made, so that every
  // return releases them last-first.
  OffsetTable offsets;
  if (offsets.make() != Status::ok) {
    report.stopped(ImportStop::no_memory);
    return Status::no_memory;
  }
  RecordTable directory;
  int16_t count = 0;
  DiskFormat format{};
  File transfer;
  if (open_disk_file(transfer_path, &count, directory, &format, offsets, &transfer) != Status::ok) {
    report.stopped(ImportStop::cannot_open);
    return Status::failed;
  }
  if (const TransferFormat& f = *find_transfer_format(format); !importable(f)) {
    report.stopped(f.refused_as);
    return Status::failed;
  }

  RecordTable selection;
  if (selection.make(static_cast<uint32_t>(count)) != Status::ok) return Status::no_memory;
  select_models(directory, static_cast<uint32_t>(count), selector.name, 0, selection, &selected);
  if (selected == 0) {
    report.stopped(ImportStop::no_match);
    return Status::failed;
  }

  report.started(target, selected);

  RecordTable users;
  if (users.make(kMaxDiskModels) != Status::ok) return Status::no_memory;

  // The group under the caller's lock (its folder is there, or the lock
  // could not have been taken): the session has mended what an interrupted
  // change left, the control file and the user are made where missing and
  // the user's index is held open for every model. What cannot be had or
  // made shows as an index that cannot be opened, and every model reports
  // it. A rehearsal makes and mends nothing and needs no lock: it reads the
  // index as it is, and a missing group or user is one the import would
  // make, with no models yet.
  if (!journal_refused.empty()) {
    // A journal that is not played back keeps every change out: the import
    // fails as a whole rather than model by model.
    report.journal_refused(journal_refusal_text(user, journal_refused));
    return Status::failed;
  }
  OpenIndex index;
  bool have_index = false;
  // An index that may not be written (read-only) is still the index the
  // duplicate test reads: its models are told as there already, and every
  // other model fails at the index, as its update would.
  bool index_read_only = false;
  if (dry_run) {
    have_index = read_index_as_found(user, &index) == Status::ok;
  } else if (session_open) {
    static_cast<void>(ensure_user_in(session, user));
    have_index = open_index_in(session, user, &index) == Status::ok;
    if (!have_index) index_read_only = open_index_in(session, user, &index, kOpenRead) == Status::ok;
  }
  // Why the index cannot be had, when the store can tell (a file refused
  // for its other names): each model's failure says it.
  const std::string index_cause = have_index ? std::string() : session.folder().take_refusal();
  TargetNames user_names;
  if (have_index || index_read_only) read_target_models(index, users, &user_names);
  // A rehearsal's index as the import would leave it: a model the import
  // writes is in the index for the models after it (the duplicate test
  // above does not see it, the write does), with the flags it came with.
  std::unordered_map<std::string, ModelEntry> rehearsed;

  StoreLocation place = selector.location;
  upper_case_field(place.group, sizeof place.group);
  upper_case_field(place.user, sizeof place.user);

  // New models go in batches, made durable together; what is told of the
  // models waits for the commit of the batch before it.
  ModelBatch batch(session, index);
  HeldReport lines(report);
  auto batch_started = host().steady_now();
  // Before each change: the lock file must still be the one this run made
  // (a file server's client may delete it, an old program's rebuild does).
  // When it is not, nothing more is changed or reported.
  bool stopped = false;
  // The session's own durable steps ask the file server (see GroupJournal);
  // between them the lock is asked only when its heartbeat is due.
  auto lock_lost = [&] {
    if (dry_run || stopped) return stopped;
    const std::optional<bool> in_place =
        held.between_steps() ? held.still_in_place(session.folder()) : std::optional<bool>(false);
    if (in_place == true) return false;
    stopped = true;
    batch.abandon();
    lines.drop();
    report.lock_lost(lines.last_told() ? &*lines.last_told() : nullptr, held.path(),
                     held.lost()  ? held.lost_reason()
                     : in_place ? ""
                                : "whether it still stands cannot be told");
    return true;
  };
  auto commit_batch = [&] {
    if (!batch.empty() && lock_lost()) return;
    const bool stored = batch.commit();
    // A commit stopped by a lost lock tells nothing of its models.
    if (held.lost() && lock_lost()) return;
    lines.hold_while(false);
    std::string refused = session.folder().take_refusal();
    lines.release(stored, stored || refused.empty() ? batch.cause() : refused);
  };

  // Each selected entry is a copy of a directory entry, in directory order;
  // the search for its offset goes on after the entry found for the one
  // before, so that two models of one name are each written from their own
  // offset rather than both from the first.
  uint32_t next = 0;
  for (uint32_t i = 0; i < selected && !stopped; ++i) {
    ModelEntry model = selection.get(i);
    const auto there = user_names.find(name_key(model));
    const bool duplicate = there != user_names.end();
    uint32_t found = 0;
    int64_t offset = find_model_offset(place, model, directory, count, offsets, next, &found);
    if (offset < 0) continue;
    next = found + 1;
    if (skip_duplicates != 0 && duplicate) {
      lines.duplicate(model);
      continue;
    }
    ModelSource source;
    if (read_model_source(transfer, static_cast<uint32_t>(offset), format, &source) != Status::ok) {
      lines.written(model, nullptr);
      continue;
    }
    uint64_t bytes = source.length;
    for (const RevisionSource& r : source.revisions) bytes += r.length;
    lines.carried(bytes);
    WriteOutcome outcome;
    bool in_batch = false;
    if (dry_run) {
      const auto written = rehearsed.find(name_key(model));
      const bool in_index = written != rehearsed.end() || duplicate;
      const ModelEntry existing = written != rehearsed.end() ? written->second
                                  : duplicate                ? users.get(there->second)
                                                             : ModelEntry{};
      outcome = rehearsed_outcome(in_index ? &existing : nullptr);
      if (outcome.result == WriteResult::stored) rehearsed.insert_or_assign(name_key(model), source.entry);
    } else if (have_index) {
      // A model that does not join the batch (a replace, a reused record)
      // comes after the batch's commit.
      if (!batch.empty() && !batch.takes(source.entry)) commit_batch();
      if (lock_lost()) break;
      const bool was_empty = batch.empty();
      outcome = store_model(session, index, transfer, source, &batch);
      // A model stopped by a lost lock gets no line of its own.
      if (held.lost() && lock_lost()) break;
      // A file refused for its other names is the most exact cause there is.
      if (std::string refused = session.folder().take_refusal();
          !refused.empty() && outcome.result != WriteResult::stored)
        outcome.cause = std::move(refused);
      in_batch = outcome.result == WriteResult::stored && !batch.empty();
      if (in_batch && was_empty) {
        batch_started = host().steady_now();
        lines.hold_while(true);
      }
    } else {
      outcome.cause = index_cause;
    }
    // A model that fails because a file would not go (its own change, or
    // what a crash left, which keeps every change out) says which and why.
    if (!dry_run && outcome.result != WriteResult::stored && outcome.cause.empty())
      outcome.cause = session.folder().removal_failure();
    lines.written(model, &outcome, in_batch);
    // A failure ends the batch, as do its size and its age.
    if (!batch.empty() && (!in_batch || batch.size() >= ModelBatch::kMostModels ||
                           host().steady_now() - batch_started >= kBatchTime))
      commit_batch();
  }
  commit_batch();

  index.file.close();
  // Each model has had its outcome; a journal that cannot be ended stays
  // for the next lock holder (as it does after a lost lock).
  static_cast<void>(session.finish());
  return stopped ? Status::failed : Status::ok;
}

Status write_model(const GroupLock& held, const ModelEntry& source, uint32_t offset, std::string_view transfer_path,
                   const StoreLocation& target, int16_t format, ImportReporter& report) {
  if (const TransferFormat* f = find_transfer_format(format); !f || !importable(*f)) return Status::failed;
  if (check_store_access(transfer_path, ACCESS_READ) != Status::ok) {
    report.unreadable(source);
    return Status::failed;
  }
  File transfer;
  if (host().open(transfer_path, kOpenRead | kOpenRegularOnly, &transfer) != HostError::ok) {
    report.written(source, nullptr);
    return Status::open_failed;
  }
  ModelSource model;
  if (read_model_source(transfer, offset, static_cast<DiskFormat>(format), &model) != Status::ok) {
    report.written(source, nullptr);
    return Status::failed;
  }
  const StoreTarget user = resolve_target(target);
  GroupSession session;
  OpenIndex index;
  WriteOutcome outcome;
  if (session.open(held, user) == Status::ok && open_index_in(session, user, &index) == Status::ok)
    outcome = store_model(session, index, transfer, model);
  if (std::string refused = session.folder().take_refusal(); !refused.empty() && outcome.result != WriteResult::stored)
    outcome.cause = std::move(refused);
  report.written(source, &outcome);
  switch (outcome.result) {
    case WriteResult::stored: return Status::ok;
    case WriteResult::cannot_create: return Status::cannot_create;
    default: return Status::failed;
  }
}

}  // namespace zarn
