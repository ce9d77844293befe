#include "store/model_write.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "store/file_copy.h"
#include "store/file_hash.h"
#include "store/group_control.h"
#include "store/group_history.h"
#include "store/model_files.h"
#include "store/store_access.h"
#include "store/store_target.h"
#include "store/user_index.h"

namespace zarn {
namespace {

// The header stamp on the first bytes of a model file, in memory: the
// owner at base + 2 and the entry area at base + 24. Bytes the file does not
// have yet become zeros, as a write past its end would leave them.
void stamp_in_memory(std::vector<uint8_t>& head, const ModelEntry& model) {
  int16_t base = 0;
  if (head.size() >= 3 && (head[0] | 0x20) == 'v' && (head[1] | 0x20) == 'e' && (head[2] | 0x20) == 'r')
    base = kTaggedHeaderBase;
  uint8_t owner[kOwnerSize];
  uint8_t area[kEntryAreaSize];
  model_stamp_bytes(model, base == kTaggedHeaderBase ? 1 : 0, owner, area);
  const size_t end = static_cast<size_t>(base) + kHeaderEntryArea + kEntryAreaSize;
  if (head.size() < end) head.resize(end, 0);
  std::memcpy(head.data() + base + kHeaderOwner, owner, kOwnerSize);
  std::memcpy(head.data() + base + kHeaderEntryArea, area, kEntryAreaSize);
}

enum class FileWrite { ok, not_created, failed };

// What a new file holds once written, for the history: its length and the
// hash of its bytes.
struct Written {
  int64_t bytes = 0;
  FileHash hash;
};

// Why a new file of the model cannot take its name: what stands there.
std::string taken_name_cause(const GroupFolder& folder, const std::string& name, HostError e) {
  const GroupFolder::Entry* there = folder.find(name);
  if (there && there->is_link) return name + " is a symbolic link, not a file of the store: it is not followed";
  if (there && there->is_directory) return name + " is a folder, not a file of the store";
  if (there && !there->is_regular) return name + " is a named pipe, device or socket, not a file of the store";
  if (there) return name + " is there already and belongs to no model of the index: it is not written over";
  return "cannot create " + name + ": " + host_error_text(e);
}

// Opens a file just renamed into place once more, for reading, and closes
// it. A client that keeps rights to a file between calls (CephFS's: the
// right to write it and the length it may write to) is given them again by
// the rename of a file it made, and keeps them until something on this
// client looks at the file again; the first look from another client then
// waits until the server has taken them back and written that down, which
// it does at its next journal flush (up to 5 s on CephFS, for every model a
// replace wrote). A close of the file gives them back at once. Nothing rests
// on it: the file is in place and durable either way, so a failure here is
// no failure of the change.
void hand_back_rights(GroupFolder& folder, const std::string& name) {
  File file;
  if (folder.open_file(name, kOpenRead | kOpenInSharedFolder | kOpenNoWait, &file) == HostError::ok) file.close();
}

// Writes one new file of the model: created exclusively under `name`, the
// bytes of [offset, offset + length) of the transfer file (the model file
// stamped), marked hidden and archive, closed. Every one of those bytes must
// be had: a transfer file that ends or shrinks before them fails the file.
// *cause: why it failed, naming the file, with the system's reason.
// settle_now: its bytes are made durable before the close (a file of a
// batch is made durable with the batch instead). written: its length and
// hash, taken as the bytes pass through memory (without it, the copy past
// the first chunk goes inside the host).
FileWrite write_new_file(const FolderChanges& folder, const std::string& name, File& disk, uint64_t offset, uint32_t length,
                         const std::vector<uint8_t>& already_read, const ModelEntry* stamp, std::string* cause,
                         bool settle_now = true, Written* written = nullptr) {
  // Made with its attributes: hidden and archive, as every store file.
  File out;
  if (const HostError e = folder.create(name, &out, true); e != HostError::ok) {
    *cause = taken_name_cause(folder.folder(), name, e);
    return FileWrite::not_created;
  }
  // A write that failed says why; else the transfer file gave too few bytes.
  auto failed_copy = [&] {
    const std::string why = out.write_error_text();
    *cause = why.empty() ? "the transfer file ended or could not be read before the last byte of " + name
                         : "cannot write " + name + ": " + why;
    return FileWrite::failed;
  };
  std::vector<uint8_t> head;
  size_t have = std::min<size_t>(already_read.size(), length);
  if (have == 0 && length > 0) {
    // Nothing read yet: the first chunk, so that a stamp lands on the bytes.
    head.resize(std::min<size_t>(length, kCopyChunk));
    if (disk.read_at(static_cast<int64_t>(offset), head.data(), head.size()) != static_cast<int64_t>(head.size()))
      return failed_copy();
    have = head.size();
  } else {
    head.assign(already_read.begin(), already_read.begin() + static_cast<std::ptrdiff_t>(have));
  }
  if (stamp) stamp_in_memory(head, *stamp);
  if (!head.empty() && out.write_at(0, head.data(), head.size()) != static_cast<int64_t>(head.size()))
    return failed_copy();
  if (have < length && !written && copy_exact_range(disk, offset + have, out, have, length - have) != Status::ok)
    return failed_copy();
  if (written && have >= length) {
    written->hash = hash_bytes(head.data(), head.size());
    written->bytes = static_cast<int64_t>(head.size());
  } else if (written) {
    // Hashed on the way through memory, in pieces that stay in the
    // processor's cache between the read, the hash and the write: as fast
    // as the copy inside the host alone, where that copy followed by a
    // read of the file back for its hash took a quarter longer.
    constexpr size_t kHashedCopyPiece = 256 * 1024;
    Memory buffer = host().allocate(kHashedCopyPiece);
    FileHasher hasher;
    if (!buffer || !hasher.ready()) {
      *cause = "cannot write " + name + ": " + host_error_text(HostError::no_memory);
      return FileWrite::failed;
    }
    // The file holds the head up to `have`; the copy writes the rest over
    // whatever a stamp put past it.
    hasher.add(head.data(), have);
    for (uint64_t at = have; at < length;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(length - at, kHashedCopyPiece));
      // Fewer bytes than asked: the transfer file ended, or a read failed.
      if (disk.read_at(static_cast<int64_t>(offset + at), buffer.get(), want) != static_cast<int64_t>(want))
        return failed_copy();
      hasher.add(buffer.get(), want);
      if (out.write_at(static_cast<int64_t>(at), buffer.get(), want) != static_cast<int64_t>(want)) return failed_copy();
      at += want;
    }
    written->hash = hasher.result();
    written->bytes = static_cast<int64_t>(length);
  }
  if (settle_now) {
    if (const HostError e = folder.settle(out); e != HostError::ok) {
      *cause = "cannot write " + name + ": " + host_error_text(e);
      return FileWrite::failed;
    }
  }
  // The bytes count as written only once the close has taken them.
  if (const HostError e = out.close(); e != HostError::ok) {
    *cause = "cannot write " + name + ": " + host_error_text(e);
    return FileWrite::failed;
  }
  return FileWrite::ok;
}

// The undo of the index change planned in the image, into the record.
void describe_index_undo(const OpenIndex& index, JournalRecord& record) {
  const IndexFile& f = index.file;
  for (int i = 0; i < f.saved_count(); ++i) {
    const IndexFile::Saved& s = f.saved()[i];
    if (s.count > 0) record.restore(index.name, static_cast<uint32_t>(s.offset), s.bytes, s.count);
  }
  if (f.length() > f.length_before()) record.restore_length(index.name, static_cast<uint32_t>(f.length_before()));
}

std::vector<uint8_t> header_bytes(const IndexHeader& h) {
  std::vector<uint8_t> b(kIndexHeaderSize);
  encode_index_header(h, b.data());
  return b;
}

bool regular_file_there(const GroupFolder& folder, const std::string& name) {
  const GroupFolder::Entry* e = folder.find(name);
  return e != nullptr;
}

// Whether the stored entry's model file may be written: it must be there,
// be a plain file and carry no read-only attribute. A failed look is no.
Status model_file_writable(GroupFolder& folder, const std::string& name) {
  const GroupFolder::Entry* e = folder.find(name);
  if (!e || !e->is_regular) return Status::no_write_access;
  FileInfo info;
  if (folder.stat(e->name, &info) != HostError::ok) return Status::no_write_access;
  return (info.attributes & kAttrReadOnly) ? Status::no_write_access : Status::ok;
}

// The index change of one model write or delete, planned in the index's
// image. Until it is committed, the end of the plan puts the image and the
// header back as they were, on whichever path the change stops.
class IndexPlan {
 public:
  explicit IndexPlan(OpenIndex& index) : index_(index), header_before_(index.header) {}
  ~IndexPlan() { discard(); }
  IndexPlan(const IndexPlan&) = delete;
  IndexPlan& operator=(const IndexPlan&) = delete;

  // From here the index's writes change its image only; false when they
  // cannot be held back (no image, or a write failed before).
  [[nodiscard]] bool start() {
    planned_ = index_.file.defer_writes();
    return planned_;
  }
  // The change is the index's: written, or left to the journal to finish.
  void commit() { planned_ = false; }
  // Back to the index as it was, in memory; once.
  void discard() {
    if (!planned_) return;
    planned_ = false;
    index_.file.discard();
    index_.header = header_before_;
  }
  const IndexHeader& before() const { return header_before_; }

 private:
  OpenIndex& index_;
  IndexHeader header_before_;
  bool planned_ = false;
};

// The history event of a model written: the hashes and the bytes of all
// its files.
HistoryEvent written_event(bool replaced, const ModelEntry& model, const Written& main,
                           const std::vector<std::pair<int, Written>>& revisions) {
  HistoryEvent e = model_event(replaced ? "replace" : "import", model);
  e.revisions = static_cast<int64_t>(revisions.size());
  e.bytes = main.bytes;
  std::vector<std::pair<int, FileHash>> hashes;
  for (const auto& [number, w] : revisions) {
    e.bytes += w.bytes;
    hashes.emplace_back(number, w.hash);
  }
  e.hash = history_hash_field(main.hash, hashes);
  return e;
}

// The change's lines, appended (and durable, unless settle is false) before
// its point of no return: the journal record that guards the change cuts
// them off again when the change is undone (note 3).
HostError append_lines(GroupChange& change, std::vector<HistoryEvent> events, bool settle = true) {
  return change.append_history(events, settle);
}

// Why a change could not have its history lines: a change is made only with
// them, so this is why the model failed.
// guarding: the failure of guard_history, whose no_space says the history
// is longer than a journal record can cut back.
std::string history_cause(HostError e, bool guarding = false) {
  const std::string name = kHistoryFileName;
  if (guarding && e == HostError::no_space)
    return "the group's history " + name + " is over 4 GiB: cut it with 'zarnstore log --prune' before the group is changed";
  if (e == HostError::is_link) return "the group's history " + name + " is a symbolic link: it is not followed, and no change is made without its history";
  if (e == HostError::is_directory || e == HostError::not_regular)
    return "the group's history " + name + " is not a plain file, and no change is made without its history";
  return "cannot write the group's history " + name + ": " + host_error_text(e);
}

// A failed outcome that says its cause.
WriteOutcome failed_because(WriteResult r, std::string cause);

WriteOutcome failed(WriteResult r) {
  WriteOutcome o;
  o.result = r;
  return o;
}

WriteOutcome failed_because(WriteResult r, std::string cause) {
  WriteOutcome o = failed(r);
  o.cause = std::move(cause);
  return o;
}

// Undoes a change that failed before its end (told in full by undo, or by
// the journal's record); when even that fails, the journal keeps it for the
// next lock holder and the session changes nothing more.
void undo_change(GroupChange& change, GroupSession& session, OpenIndex& index, IndexPlan& plan,
                 const JournalRecord* undo = nullptr) {
  if (undo) change.roll_back(*undo);
  else change.roll_back();
  plan.discard();
  if (!index.file.reload()) session.break_off();
}

// A replace that can be undone until it is done: each old file under a
// name the new model takes, or that goes with the old model, keeps a second
// name (a hard link) first; the new files are written under in-progress
// names, renamed over the old names, the old revision files that go are
// removed and the entry is written, all before the mark. A step that fails
// on the way (a rename, a removal, the index) is undone at once: the kept
// files go back under their names in one step each, the entry's old bytes
// back, and the model keeps its old files. Past the mark only the kept
// names go. Nothing when the file system has no
// hard links (nothing was changed then).
std::optional<WriteOutcome> replace_keeping(GroupSession& session, OpenIndex& index, IndexPlan& plan, File& disk,
                                            const ModelSource& source, const ModelEntry& model,
                                            const std::string& main_name,
                                            const std::vector<std::pair<int, std::string>>& revisions,
                                            const std::vector<std::pair<int, std::string>>& old_revisions,
                                            const std::set<std::string>& revision_names) {
  GroupFolder& folder = session.folder();
  // The old files: the model file, the revision files the new ones replace,
  // and those that go. New revision names without an old file are made.
  std::vector<std::string> kept_files = {folder.find(main_name) ? folder.find(main_name)->name : main_name};
  std::vector<std::string> going;
  std::vector<std::string> new_names;
  for (const auto& r : revisions) {
    if (const GroupFolder::Entry* e = folder.find(r.second)) kept_files.push_back(e->name);
    else new_names.push_back(r.second);
  }
  for (const auto& old : old_revisions)
    if (!revision_names.count(revision_file_name(model.key, old.first))) {
      kept_files.push_back(old.second);
      going.push_back(old.second);
    }
  for (const std::string& k : kept_files)
    if (folder.has(kept_name(k))) return failed(WriteResult::write_failed);  // a leftover, for the next holder

  JournalRecord record;
  describe_index_undo(index, record);
  if (const HostError e = guard_history(folder, record); e != HostError::ok)
    return failed_because(WriteResult::write_failed, history_cause(e, true));
  record.made(in_progress_name(main_name));
  for (const auto& r : revisions) record.made(in_progress_name(r.second));
  for (const std::string& n : new_names) record.made(n);
  for (const std::string& k : kept_files) record.keep(k, kept_name(k));
  GroupChange change = session.begin(record);
  if (!change.begun()) {
    // Nothing was changed (note 2): only the plan goes.
    undo_change(change, session, index, plan);
    return failed(WriteResult::write_failed);
  }
  const FolderChanges& changes = change.files();
  std::string cause;
  auto undo_now = [&](WriteResult r) {
    undo_change(change, session, index, plan);
    WriteOutcome o = failed(r);
    o.cause = cause;
    return o;
  };
  for (size_t i = 0; i < kept_files.size(); ++i) {
    const HostError linked = changes.link(kept_files[i], kept_name(kept_files[i]));
    if (linked == HostError::invalid && i == 0) {
      // No hard links here: the change is the renames after the mark.
      change.roll_back(JournalRecord());
      if (change.broken_off()) return failed(WriteResult::write_failed);
      return std::nullopt;
    }
    if (linked != HostError::ok) return undo_now(WriteResult::write_failed);
  }
  // The new files, whole, stamped, marked and durable.
  Written main_info;
  std::vector<std::pair<int, Written>> revision_info;
  const FileWrite main_written = write_new_file(changes, in_progress_name(main_name), disk, source.offset, source.length,
                                                source.head, &model, &cause, true, &main_info);
  if (main_written != FileWrite::ok)
    return undo_now(main_written == FileWrite::not_created ? WriteResult::cannot_create : WriteResult::write_failed);
  for (size_t i = 0; i < revisions.size(); ++i) {
    const RevisionSource& r = source.revisions[i];
    Written w;
    if (write_new_file(changes, in_progress_name(revisions[i].second), disk, r.offset, r.length, {}, nullptr, &cause,
                       true, &w) != FileWrite::ok)
      return undo_now(WriteResult::write_failed);
    revision_info.emplace_back(r.number, w);
  }
  // Into place, each old file still kept under its second name.
  if (changes.sync_names() != HostError::ok) return undo_now(WriteResult::write_failed);
  if (changes.rename(in_progress_name(main_name), main_name) != HostError::ok)
    return undo_now(WriteResult::write_failed);
  for (const auto& r : revisions)
    if (changes.rename(in_progress_name(r.second), r.second) != HostError::ok) return undo_now(WriteResult::write_failed);
  for (const std::string& g : going) {
    const HostError e = changes.remove(g);
    if (e != HostError::ok && e != HostError::not_found) return undo_now(WriteResult::write_failed);
  }
  // The new names durable, then the entry (its old bytes are in the record),
  // then the mark: from here on the replace is done, and only the kept
  // names are left to go (now, or with the next lock holder).
  if (changes.sync_names() != HostError::ok) return undo_now(WriteResult::write_failed);
  hand_back_rights(changes.folder(), main_name);
  for (const auto& r : revisions) hand_back_rights(changes.folder(), r.second);
  if (const HostError e = append_lines(change, {written_event(true, model, main_info, revision_info)});
      e != HostError::ok) {
    cause = history_cause(e);
    return undo_now(WriteResult::write_failed);
  }
  if (!index.file.flush()) return undo_now(WriteResult::index_failed);
  if (change.commit() != Status::ok) return undo_now(WriteResult::write_failed);
  plan.commit();
  // Only the kept names are left; a failure leaves them to the next lock
  // holder (note 5).
  static_cast<void>(change.finish());
  WriteOutcome o;
  o.result = WriteResult::stored;
  o.replaced = true;
  o.model = model;
  return o;
}

}  // namespace

// ------------------------------------------------------------ batches

bool ModelBatch::takes(const ModelEntry& source_model) {
  if (session_.broken()) return false;
  const IndexHeader& h = index_.header;
  if (h.free_top != 0 || h.entry_count >= kMaxIndexEntries || h.next_record == 0 || h.next_record > kMaxIndexRecord)
    return false;
  if (empty()) {
    // A run starts only where the file ends at the header's next record.
    const int64_t end = std::max<int64_t>(static_cast<int64_t>(h.next_record) * kIndexRecordSize, kNewIndexFileSize);
    if (index_.file.deferring() || index_.file.length() != end) return false;
  } else if (h.next_record >= end_) {
    return false;
  }
  ModelEntry model = source_model;
  model.location = index_.user.location();
  uint16_t n = 0;
  return find_index_entry(model, index_.file, index_.header, &n) == Status::ok && n == 0;
}

void ModelBatch::undo() {
  if (!planned_) return;
  // The index as it was, on disk and in memory, and the files the batch made.
  JournalRecord undo;
  describe_index_undo(index_, undo);
  if (history_before_) history_before_->undo_into(undo);
  for (const std::string& name : made_) undo.made(name);
  // A batch whose record was never written changed nothing on disk (note 2).
  if (change_) change_->roll_back(undo);
  change_.reset();
  index_.file.discard();
  index_.header = header_before_;
  if (!index_.file.reload()) session_.break_off();
  planned_ = false;
  models_ = 0;
  made_.clear();
  events_.clear();
  history_before_.reset();
}

ModelBatch::~ModelBatch() { undo(); }

void ModelBatch::abandon() {
  if (planned_) index_.file.discard();  // the image only: nothing is written
  if (change_) change_->break_off();
  change_.reset();
  planned_ = false;
  models_ = 0;
  made_.clear();
  events_.clear();
  history_before_.reset();
  session_.break_off();
}

bool ModelBatch::commit() {
  if (!planned_) return true;
  const FolderChanges& changes = change_->files();
  bool ok = !session_.broken();
  // The batch's history lines in one write, before the header that lists
  // its models; durable with its files (settled alone when they are, else by
  // the one sync of their file system).
  const bool each = made_.size() <= kSyncEachUpTo;
  cause_.clear();
  if (ok) {
    if (const HostError e = append_lines(*change_, std::move(events_), each); e != HostError::ok) {
      cause_ = history_cause(e);
      ok = false;
    }
  }
  events_.clear();
  // The files' bytes and their names, before the entries that list them are
  // written: a few one by one, more with one sync of their file system.
  if (ok && each) {
    for (const std::string& name : made_) {
      File f;
      ok = ok && changes.folder().open_file(name, kOpenRead | kOpenRegularOnly | kOpenNoWait, &f) == HostError::ok &&
           changes.settle(f) == HostError::ok && f.close() == HostError::ok;
    }
    ok = ok && changes.sync_names() == HostError::ok;
  } else if (ok) {
    ok = changes.sync_everything() == HostError::ok;
  }
  // The lock is still this program's (asked of the file server) before
  // the header, the batch's commit point, is written.
  if (ok && !change_->lock_still_ours()) ok = false;
  // The records, then the header, each durable: the header is the batch's
  // commit point (note 4).
  if (ok && !index_.file.flush()) ok = false;
  if (!ok) {
    undo();
    return false;
  }
  change_->done();
  change_.reset();
  planned_ = false;
  models_ = 0;
  made_.clear();
  history_before_.reset();
  return true;
}

WriteOutcome ModelBatch::add(File& disk, const ModelSource& source, ModelEntry model) {
  ModelBatch& batch = *this;
  GroupSession& session = session_;
  OpenIndex& index = index_;
  GroupFolder& folder = session.folder();
  if (!batch.planned_) {
    if (!index.file.defer_writes()) return failed(WriteResult::index_failed);
    batch.planned_ = true;
    batch.header_before_ = index.header;
    batch.first_ = index.header.next_record;
    const uint32_t room = std::min<uint32_t>(ModelBatch::kMostModels, kMaxIndexRecord + 1u - batch.first_);
    batch.end_ = static_cast<uint16_t>(batch.first_ + room);
    JournalRecord record;
    HistoryGuard history;
    if (const HostError e = guard_history(folder, record, &history); e != HostError::ok) {
      batch.undo();
      return failed_because(WriteResult::write_failed, history_cause(e, true));
    }
    batch.history_before_ = history;
    uint8_t header[kIndexHeaderSize];
    encode_index_header(index.header, header);
    record.run_of_appends(index.name, batch.first_, static_cast<uint16_t>(room), header);
    record.known_start(index.name, index.file.image(), index.file.image_length());
    batch.change_.emplace(session.begin(record));
    if (!batch.change_->begun()) {
      batch.undo();
      return failed(WriteResult::write_failed);
    }
  }
  const FolderChanges& changes = batch.change_->files();
  // This model's part of the plan, taken back alone when it fails.
  const IndexFile::Mark mark = index.file.mark();
  const IndexHeader header_mark = index.header;
  std::vector<std::string> made;
  std::string cause;
  auto fail = [&](WriteResult r) {
    index.file.discard_to(mark);
    index.header = header_mark;
    // Its files go now (the journal's record would take them too, at the
    // next lock holder: their records are past what the header counts).
    JournalRecord undo;
    for (const std::string& name : made) undo.made(name);
    if (play_back(changes, undo, false) != Status::ok) session.break_off();
    if (batch.empty()) batch.undo();
    WriteOutcome o = failed(r);
    o.cause = cause;
    return o;
  };
  if (insert_index_entry(index.file, index.header, model) != Status::ok) return fail(WriteResult::index_failed);
  const std::string main_name = model_file_name(model.key);
  std::set<std::string> revision_names;
  std::vector<std::pair<int, std::string>> revisions;
  for (const RevisionSource& r : source.revisions) revisions.emplace_back(r.number, revision_file_name(model.key, r.number));
  if (regular_file_there(folder, main_name)) {
    cause = taken_name_cause(folder, main_name, HostError::exists);
    return fail(WriteResult::cannot_create);
  }
  for (const auto& r : revisions)
    if (folder.has(r.second) || !revision_names.insert(r.second).second) return fail(WriteResult::write_failed);
  if (!source.revisions_whole) return fail(WriteResult::write_failed);

  Written main_info;
  std::vector<std::pair<int, Written>> revision_info;
  const FileWrite main_written = write_new_file(changes, main_name, disk, source.offset, source.length, source.head,
                                                &model, &cause, false, &main_info);
  if (main_written != FileWrite::not_created) made.push_back(main_name);
  if (main_written != FileWrite::ok)
    return fail(main_written == FileWrite::not_created ? WriteResult::cannot_create : WriteResult::write_failed);
  for (size_t i = 0; i < revisions.size(); ++i) {
    const RevisionSource& r = source.revisions[i];
    Written w;
    const FileWrite written =
        write_new_file(changes, revisions[i].second, disk, r.offset, r.length, {}, nullptr, &cause, false, &w);
    if (written != FileWrite::not_created) made.push_back(revisions[i].second);
    if (written != FileWrite::ok) return fail(WriteResult::write_failed);
    revision_info.emplace_back(r.number, w);
  }
  batch.made_.insert(batch.made_.end(), made.begin(), made.end());
  batch.events_.push_back(written_event(false, model, main_info, revision_info));
  ++batch.models_;
  WriteOutcome o;
  o.result = WriteResult::stored;
  o.model = model;
  return o;
}

WriteOutcome store_model(GroupSession& session, OpenIndex& index, File& disk, const ModelSource& source,
                         ModelBatch* batch) {
  if (session.broken()) return failed(WriteResult::index_failed);
  GroupFolder& folder = session.folder();
  ModelEntry model = source.entry;
  model.location = index.user.location();
  if (batch && batch->takes(model)) return batch->add(disk, source, model);
  // A planned batch must have been committed before anything else changes.
  if (batch && !batch->empty()) return failed(WriteResult::index_failed);

  // The index change, planned in memory first.
  IndexPlan plan(index);
  if (!plan.start()) return failed(WriteResult::index_failed);
  uint16_t n = 0;
  if (find_index_entry(model, index.file, index.header, &n) != Status::ok) return failed(WriteResult::index_failed);
  const bool replacing = n != 0;
  std::vector<std::pair<int, std::string>> old_revisions;
  if (replacing) {
    uint16_t a = 0, b = 0;
    IndexEntry stored_entry;
    if (read_index_record(index.file, n, &a, &b, &stored_entry) != Status::ok) return failed(WriteResult::index_failed);
    ModelEntry stored;
    entry_to_model(stored_entry, index.user, &stored);
    if (check_model_access(stored, ACCESS_WRITE) != Status::ok) return failed(WriteResult::protected_model);
    if (model_file_writable(folder, model_file_name(stored.key)) != Status::ok || index.header.user_number > 99)
      return failed(WriteResult::index_failed);
    old_revisions = folder.revision_files(std::string(stored.key, 6));
    if (replace_index_entry(index.file, index.header, n, model) != Status::ok) return failed(WriteResult::index_failed);
  } else if (index.header.entry_count >= kMaxIndexEntries) {
    WriteOutcome full = failed(WriteResult::index_failed);
    full.cause = "the user holds " + std::to_string(kMaxIndexEntries) + " models, the most one user can hold";
    return full;
  } else if (insert_index_entry(index.file, index.header, model) != Status::ok) {
    return failed(WriteResult::index_failed);
  }

  // The names the model's files take; none may be a file that is not ours.
  const std::string main_name = model_file_name(model.key);
  std::vector<std::pair<int, std::string>> revisions;
  for (const RevisionSource& r : source.revisions) revisions.emplace_back(r.number, revision_file_name(model.key, r.number));
  if (!replacing && regular_file_there(folder, main_name)) {
    WriteOutcome taken = failed(WriteResult::cannot_create);
    taken.cause = taken_name_cause(folder, main_name, HostError::exists);
    return taken;
  }
  std::set<std::string> revision_names;
  for (const auto& r : revisions) {
    // A new model's revision file that exists, or two blocks of one number.
    if ((!replacing && folder.has(r.second)) || !revision_names.insert(r.second).second)
      return failed(WriteResult::write_failed);
  }
  if (replacing) {
    for (const auto& r : revisions) {
      const GroupFolder::Entry* e = folder.find(r.second);
      if (e && !e->is_regular) return failed(WriteResult::write_failed);
    }
  }
  if (!source.revisions_whole) return failed(WriteResult::write_failed);

  if (replacing) {
    if (std::optional<WriteOutcome> o = replace_keeping(session, index, plan, disk, source, model, main_name, revisions,
                                                        old_revisions, revision_names))
      return *o;
  }

  // The journal record: how to undo it (the old bytes of every range of the
  // index it overwrites, so that a write cut at any byte is undone), how to
  // tell it is done, what is left. (Old journals may hold an `appends`
  // record instead, which tells the undo from the header.)
  auto written_name = [&](const std::string& name) { return replacing ? in_progress_name(name) : name; };
  // The undo in full, for a failure on the way: the index as it was and the
  // files this write made (only those it made: a name that turned out to be
  // taken is not its to remove).
  JournalRecord undo;
  describe_index_undo(index, undo);
  if (const HostError e = guard_history(folder, undo); e != HostError::ok)
    return failed_because(WriteResult::write_failed, history_cause(e, true));
  JournalRecord record = undo;
  record.made(written_name(main_name));
  for (const auto& r : revisions) record.made(written_name(r.second));
  const std::vector<IndexFile::Range> changes = index.file.pending();
  if (replacing) {
    record.then_rename(in_progress_name(main_name), main_name);
    for (const auto& r : revisions) record.then_rename(in_progress_name(r.second), r.second);
    // Old revision files that no new one replaces go with the old model.
    for (const auto& old : old_revisions)
      if (!revision_names.count(revision_file_name(model.key, old.first))) record.then_remove(old.second);
    for (const IndexFile::Range& c : changes)
      record.then_write(index.name, static_cast<uint32_t>(c.offset), c.bytes.data(), c.bytes.size());
  } else {
    const std::vector<uint8_t> h = header_bytes(index.header);
    record.commit_when(index.name, 0, h.data(), h.size());
  }
  record.known_start(index.name, index.file.image(), index.file.image_length());
  GroupChange change = session.begin(record);
  if (!change.begun()) {
    undo_change(change, session, index, plan, &undo);
    return failed(WriteResult::write_failed);
  }

  // The files, whole, stamped and marked, before the entry that lists them
  // (note 4).
  std::string cause;
  Written main_info;
  std::vector<std::pair<int, Written>> revision_info;
  const FileWrite main_written = write_new_file(change.files(), written_name(main_name), disk, source.offset,
                                                source.length, source.head, &model, &cause, true, &main_info);
  if (main_written != FileWrite::not_created) undo.made(written_name(main_name));
  if (main_written != FileWrite::ok) {
    undo_change(change, session, index, plan, &undo);
    WriteOutcome o =
        failed(main_written == FileWrite::not_created ? WriteResult::cannot_create : WriteResult::write_failed);
    o.cause = cause;
    return o;
  }
  for (size_t i = 0; i < revisions.size(); ++i) {
    const RevisionSource& r = source.revisions[i];
    const std::string name = written_name(revisions[i].second);
    Written w;
    const FileWrite written =
        write_new_file(change.files(), name, disk, r.offset, r.length, {}, nullptr, &cause, true, &w);
    if (written != FileWrite::not_created) undo.made(name);
    if (written != FileWrite::ok) {
      undo_change(change, session, index, plan, &undo);
      WriteOutcome o = failed(WriteResult::write_failed);
      o.cause = cause;
      return o;
    }
    revision_info.emplace_back(r.number, w);
  }

  const HostError appended = append_lines(change, {written_event(replacing, model, main_info, revision_info)});
  const bool lines = appended == HostError::ok;
  if (replacing) {
    // Past this mark a crash finishes the replace instead of undoing it: the
    // new files, bytes and names, and its line are durable before it (note 4).
    if (!lines || change.files().sync_names() != HostError::ok || change.commit() != Status::ok) {
      undo_change(change, session, index, plan, &undo);
      return lines ? failed(WriteResult::write_failed) : failed_because(WriteResult::write_failed, history_cause(appended));
    }
    plan.commit();  // made now, or by the next lock holder
    if (change.finish() != Status::ok) return failed(WriteResult::write_failed);
    index.file.settle();
  } else if (!lines || change.files().sync_names() != HostError::ok || !index.file.flush()) {
    // The files' names (and the line) are durable before the entry that
    // lists them is written (note 4).
    undo_change(change, session, index, plan, &undo);
    return lines ? failed(WriteResult::index_failed) : failed_because(WriteResult::index_failed, history_cause(appended));
  } else {
    plan.commit();
    change.done();  // the header written is its commit point (note 5)
  }

  WriteOutcome o;
  o.result = WriteResult::stored;
  o.replaced = replacing;
  o.model = model;
  return o;
}

DeleteOutcome remove_model(GroupSession& session, OpenIndex& index, const ModelEntry& model) {
  DeleteOutcome o;
  o.count = static_cast<int16_t>(index.header.entry_count);
  if (Status s = check_model_access(model, ACCESS_WRITE); s != Status::ok) {
    o.result = DeleteResult::refused;
    o.status = s;
    return o;
  }
  if (session.broken()) return o;
  GroupFolder& folder = session.folder();
  IndexPlan plan(index);
  if (!plan.start()) return o;
  uint16_t n = 0;
  IndexEntry stored;
  uint16_t a = 0, b = 0;
  if (find_index_entry(model, index.file, index.header, &n) != Status::ok || n == 0 ||
      read_index_record(index.file, n, &a, &b, &stored) != Status::ok)
    return o;
  // The files are those of the stored entry's key.
  char key[7] = {};
  std::memcpy(key, stored.bytes + kIndexEntryKey, 6);
  const std::string main_name = model_file_name(key);
  const GroupFolder::Entry* main = folder.find(main_name);
  const bool main_there = main != nullptr;
  // A model file that may not be written keeps its model.
  if (main_there && model_file_writable(folder, main_name) != Status::ok) return o;
  const std::vector<std::pair<int, std::string>> revisions = folder.revision_files(key);
  if (unlink_index_entry(index.file, n, index.header) != Status::ok) return o;
  JournalRecord record;
  describe_index_undo(index, record);
  if (guard_history(folder, record) != HostError::ok) return o;
  const std::vector<uint8_t> h = header_bytes(index.header);
  record.commit_when(index.name, 0, h.data(), h.size());
  if (main_there) record.then_remove(main->name);
  for (const auto& r : revisions) record.then_remove(r.second);
  record.known_start(index.name, index.file.image(), index.file.image_length());
  GroupChange change = session.begin(record);
  if (!change.begun()) return o;
  ModelEntry gone = model;
  std::memcpy(gone.key, key, sizeof gone.key);
  gone.location = index.user.location();
  HistoryEvent event = model_event("delete", gone);
  event.revisions = static_cast<int64_t>(revisions.size());
  // Its line, then the entry gone (the point of no return).
  if (append_lines(change, {std::move(event)}) != HostError::ok || !index.file.flush()) {
    undo_change(change, session, index, plan);
    return o;
  }
  plan.commit();
  o.count = static_cast<int16_t>(index.header.entry_count);
  // The entry is gone: its files go now, or with the next lock holder (note
  // 5). A model whose file stays is not reported deleted.
  if (change.finish() != Status::ok) {
    o.result = DeleteResult::files_left;
    o.cause = session.folder().removal_failure();
    if (o.cause.empty()) o.cause = "its files could not be removed";
    return o;
  }
  o.status = main_there ? Status::ok : Status::failed;
  o.result = main_there ? DeleteResult::deleted : DeleteResult::denied;
  return o;
}

}  // namespace zarn
