#include "store/group_journal.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "store/group_session.h"
#include "store/store_target.h"
#include "store/user_index.h"

namespace zarn {
namespace {

constexpr size_t kHeadSize = 16;
constexpr size_t kCheckSize = 4;
constexpr uint8_t kStateWritten = 1;
constexpr uint8_t kStateCommitted = 2;
constexpr size_t kStateOffset = 12;
// A journal file larger than this is not one of ours.
constexpr int64_t kLargestJournal = 4 * 1024 * 1024;

uint32_t check_of(const uint8_t* bytes, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = i == kStateOffset ? 0 : bytes[i];
    h = (h ^ b) * 16777619u;
  }
  return h;
}

void put_name(std::vector<uint8_t>& out, const std::string& name) {
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  put_u32le(b, 0, v);
  out.insert(out.end(), b, b + 4);
}

void put_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  uint8_t b[2];
  put_u16le(b, 0, static_cast<uint16_t>(bytes.size()));
  out.insert(out.end(), b, b + 2);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

bool has_bytes(JournalRecord::Kind k) {
  return k == JournalRecord::Kind::restore || k == JournalRecord::Kind::commit_when ||
         k == JournalRecord::Kind::then_write;
}

bool has_offset(JournalRecord::Kind k) { return has_bytes(k) || k == JournalRecord::Kind::restore_length; }

// A reader over the actions that refuses to run past their end.
struct Reader {
  const uint8_t* p;
  size_t left;
  bool take(size_t n) { return n <= left; }
  bool name(std::string* out) {
    if (!take(1)) return false;
    const size_t n = p[0];
    if (!take(1 + n) || n == 0) return false;
    out->assign(reinterpret_cast<const char*>(p + 1), n);
    p += 1 + n;
    left -= 1 + n;
    return true;
  }
  bool u32(uint32_t* out) {
    if (!take(4)) return false;
    *out = get_u32le(p, 0);
    p += 4;
    left -= 4;
    return true;
  }
  bool bytes(std::vector<uint8_t>* out) {
    if (!take(2)) return false;
    const size_t n = get_u16le(p, 0);
    if (!take(2 + n)) return false;
    out->assign(p + 2, p + 2 + n);
    p += 2 + n;
    left -= 2 + n;
    return true;
  }
};

// The whole of a file, or nothing when it cannot be read.
std::optional<std::vector<uint8_t>> read_whole(File& file, int64_t limit) {
  const int64_t length = file.length();
  if (length < 0 || length > limit) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (length > 0 && file.read_at(0, bytes.data(), bytes.size()) != length) return std::nullopt;
  return bytes;
}

bool write_range(GroupFolder& folder, const std::string& name, uint32_t offset, const std::vector<uint8_t>& bytes) {
  File file;
  const HostError e = folder.open_file(name, kOpenRead | kOpenWrite, &file);
  if (e == HostError::not_found) return true;  // nothing of it left to put right
  if (e != HostError::ok) return false;
  if (!bytes.empty() && file.write_at(offset, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()))
    return false;
  return file.close() == HostError::ok;
}

bool truncate_to(GroupFolder& folder, const std::string& name, uint32_t length) {
  File file;
  const HostError e = folder.open_file(name, kOpenRead | kOpenWrite, &file);
  if (e == HostError::not_found) return true;
  if (e != HostError::ok) return false;
  const int64_t now = file.length();
  if (now < 0) return false;
  if (now > static_cast<int64_t>(length) && file.truncate(length) != HostError::ok) return false;
  return file.close() == HostError::ok;
}

bool remove_if_there(GroupFolder& folder, const std::string& name) {
  if (!folder.has(name)) return true;
  const HostError e = folder.remove(name);
  return e == HostError::ok || e == HostError::not_found;
}

// The undo of an unfinished append to an index, told from the index: its
// header on disk is that of the last finished change.
bool undo_append(GroupFolder& folder, const std::string& index_name) {
  File file;
  const HostError e = folder.open_file(index_name, kOpenRead | kOpenWrite, &file);
  if (e == HostError::not_found) return true;
  if (e != HostError::ok) return false;
  uint8_t h[kIndexHeaderSize];
  if (file.read_at(0, h, sizeof h) != static_cast<int64_t>(sizeof h)) return false;
  IndexHeader header;
  decode_index_header(h, &header);
  if (header.next_record == 0 || header.next_record > kMaxIndexRecord || header.user_number > 99) return false;
  // The files of the record the header does not count yet.
  const std::string key = format_model_key(header.user_number, header.next_record);
  bool ok = remove_if_there(folder, model_file_name(key.c_str()));
  for (const auto& r : folder.revision_files(key)) ok = remove_if_there(folder, r.second) && ok;
  // The last entry links to nothing, and the file ends at that record.
  if (header.last != 0) {
    const uint8_t none[2] = {0, 0};
    if (file.write_at(static_cast<int64_t>(header.last) * kIndexRecordSize, none, 2) != 2) ok = false;
  }
  const int64_t end = std::max<int64_t>(static_cast<int64_t>(header.next_record) * kIndexRecordSize, kNewIndexFileSize);
  const int64_t length = file.length();
  if (length < 0 || (length > end && file.truncate(end) != HostError::ok)) ok = false;
  return file.close() == HostError::ok && ok;
}

}  // namespace

// ------------------------------------------------------------ the record

void JournalRecord::restore(std::string_view name, uint32_t offset, const uint8_t* old_bytes, size_t count) {
  actions_.push_back({Kind::restore, std::string(name), {}, offset, {old_bytes, old_bytes + count}});
}

void JournalRecord::restore_length(std::string_view name, uint32_t length) {
  actions_.push_back({Kind::restore_length, std::string(name), {}, length, {}});
}

void JournalRecord::made(std::string_view name) { actions_.push_back({Kind::made, std::string(name), {}, 0, {}}); }

void JournalRecord::commit_when(std::string_view name, uint32_t offset, const uint8_t* new_bytes, size_t count) {
  actions_.push_back({Kind::commit_when, std::string(name), {}, offset, {new_bytes, new_bytes + count}});
}

void JournalRecord::then_rename(std::string_view from, std::string_view to) {
  actions_.push_back({Kind::then_rename, std::string(from), std::string(to), 0, {}});
}

void JournalRecord::appends(std::string_view index_name) {
  actions_.push_back({Kind::appends, std::string(index_name), {}, 0, {}});
}

bool JournalRecord::is_appends(std::string_view index_name) const {
  return actions_.size() == 1 && actions_[0].kind == Kind::appends && actions_[0].name == index_name;
}

void JournalRecord::then_remove(std::string_view name) {
  actions_.push_back({Kind::then_remove, std::string(name), {}, 0, {}});
}

void JournalRecord::then_write(std::string_view name, uint32_t offset, const uint8_t* bytes, size_t count) {
  actions_.push_back({Kind::then_write, std::string(name), {}, offset, {bytes, bytes + count}});
}

std::vector<uint8_t> JournalRecord::encode(uint32_t sequence) const {
  std::vector<uint8_t> out(kHeadSize, 0);
  std::memcpy(out.data(), "ZJ01", 4);
  for (const Action& a : actions_) {
    out.push_back(static_cast<uint8_t>(a.kind));
    put_name(out, a.name);
    if (a.kind == Kind::then_rename) put_name(out, a.to);
    if (has_offset(a.kind)) put_u32(out, a.offset);
    if (has_bytes(a.kind)) put_bytes(out, a.bytes);
  }
  put_u32le(out.data(), 4, static_cast<uint32_t>(out.size() - kHeadSize));
  put_u32le(out.data(), 8, sequence);
  out[kStateOffset] = kStateWritten;
  put_u32(out, check_of(out.data(), out.size()));
  return out;
}

std::optional<JournalRecord> JournalRecord::decode(const uint8_t* bytes, size_t size, bool* committed) {
  *committed = false;
  if (size < kHeadSize + kCheckSize || std::memcmp(bytes, "ZJ01", 4) != 0) return std::nullopt;
  const size_t length = get_u32le(bytes, 4);
  if (length > size - kHeadSize - kCheckSize) return std::nullopt;
  if (get_u32le(bytes, kHeadSize + length) != check_of(bytes, kHeadSize + length)) return std::nullopt;
  const uint8_t state = bytes[kStateOffset];
  if (state != kStateWritten && state != kStateCommitted) return std::nullopt;
  *committed = state == kStateCommitted;
  JournalRecord record;
  Reader r{bytes + kHeadSize, length};
  while (r.left > 0) {
    Action a{};
    const uint8_t kind = r.p[0];
    ++r.p;
    --r.left;
    if (kind < 1 || kind > 8) return std::nullopt;
    a.kind = static_cast<Kind>(kind);
    if (!r.name(&a.name)) return std::nullopt;
    if (a.kind == Kind::then_rename && !r.name(&a.to)) return std::nullopt;
    if (has_offset(a.kind) && !r.u32(&a.offset)) return std::nullopt;
    if (has_bytes(a.kind) && !r.bytes(&a.bytes)) return std::nullopt;
    record.actions_.push_back(std::move(a));
  }
  return record;
}

// ------------------------------------------------------------ play back

std::optional<bool> record_is_committed(GroupFolder& folder, const JournalRecord& record) {
  bool any = false;
  for (const JournalRecord::Action& a : record.actions()) {
    if (a.kind != JournalRecord::Kind::commit_when) continue;
    any = true;
    File file;
    const HostError e = folder.open_file(a.name, kOpenRead, &file);
    if (e == HostError::not_found) return false;
    if (e != HostError::ok) return std::nullopt;
    std::vector<uint8_t> now(a.bytes.size());
    const int64_t got = now.empty() ? 0 : file.read_at(a.offset, now.data(), now.size());
    if (got < 0) return std::nullopt;
    if (static_cast<size_t>(got) != now.size() || now != a.bytes) return false;
  }
  return any;
}

Status play_back(GroupFolder& folder, const JournalRecord& record, bool committed) {
  using Kind = JournalRecord::Kind;
  const auto& actions = record.actions();
  bool ok = true;
  if (committed) {
    for (const JournalRecord::Action& a : actions) {
      switch (a.kind) {
        case Kind::then_rename:
          if (folder.has(a.name)) ok = folder.rename(a.name, a.to) == HostError::ok && ok;
          break;
        case Kind::then_remove: ok = remove_if_there(folder, a.name) && ok; break;
        case Kind::then_write: ok = write_range(folder, a.name, a.offset, a.bytes) && ok; break;
        default: break;
      }
    }
    return ok ? Status::ok : Status::open_failed;
  }
  // Undone last-first: the oldest bytes of a range written twice win.
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
    switch (it->kind) {
      case Kind::restore: ok = write_range(folder, it->name, it->offset, it->bytes) && ok; break;
      case Kind::restore_length: ok = truncate_to(folder, it->name, it->offset) && ok; break;
      case Kind::made: ok = remove_if_there(folder, it->name) && ok; break;
      case Kind::appends: ok = undo_append(folder, it->name) && ok; break;
      default: break;
    }
  }
  return ok ? Status::ok : Status::open_failed;
}

Status recover_group(GroupFolder& folder, bool* mended) {
  if (mended) *mended = false;
  if (folder.has(kJournalName)) {
    if (mended) *mended = true;
    File file;
    if (folder.open_file(kJournalName, kOpenRead, &file) != HostError::ok) return Status::open_failed;
    const std::optional<std::vector<uint8_t>> bytes = read_whole(file, kLargestJournal);
    file.close();
    if (!bytes) return Status::open_failed;
    bool marked = false;
    // A record that is not whole was being written: its change had not started.
    if (std::optional<JournalRecord> record = JournalRecord::decode(bytes->data(), bytes->size(), &marked)) {
      bool committed = marked;
      if (!committed) {
        const std::optional<bool> done = record_is_committed(folder, *record);
        if (!done) return Status::open_failed;
        committed = *done;
      }
      if (play_back(folder, *record, committed) != Status::ok) return Status::open_failed;
    }
  }
  // What is still under an in-progress name was never put in place.
  for (const GroupFolder::Entry* e : folder.entries()) {
    if (!e->is_regular || !is_in_progress_name(e->name) || e->name == kJournalName) continue;
    if (mended) *mended = true;
    // A program making a group before it takes the lock writes its control
    // file under such a name and renames it: one that is gone meanwhile, or
    // still open for writing, is that program's.
    const std::string name = e->name;
    const HostError removed = folder.remove(name);
    if (removed != HostError::ok && removed != HostError::not_found && removed != HostError::locked)
      return Status::open_failed;
  }
  if (folder.has(kJournalName) && folder.remove(kJournalName) != HostError::ok) return Status::open_failed;
  return Status::ok;
}

// ------------------------------------------------------------ the journal

Status GroupJournal::begin(const JournalRecord& record) {
  if (!file_.is_open()) {
    const HostError e = folder_.open_file(kJournalName, kOpenRead | kOpenWrite | kOpenCreate, &file_);
    if (e != HostError::ok) return Status::failed;
  }
  const std::vector<uint8_t> bytes = record.encode(++sequence_);
  written_ = true;
  current_ = record;
  if (file_.write_at(0, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size())) return Status::failed;
  return Status::ok;
}

Status GroupJournal::mark_committed() {
  const uint8_t state = kStateCommitted;
  return file_.write_at(kStateOffset, &state, 1) == 1 ? Status::ok : Status::failed;
}

Status GroupJournal::roll_back() { return roll_back(current_); }

Status GroupJournal::roll_back(const JournalRecord& undo) {
  if (play_back(folder_, undo, false) != Status::ok) return Status::failed;
  current_.clear();
  // The record is void now: a later play-back must not undo it again.
  const uint8_t none[4] = {0, 0, 0, 0};
  if (file_.is_open() && file_.write_at(0, none, sizeof none) != 4) return Status::failed;
  return Status::ok;
}

Status GroupJournal::roll_forward() { return play_back(folder_, current_, true) == Status::ok ? Status::ok : Status::failed; }

Status GroupJournal::finish() {
  if (!written_) return Status::ok;
  file_.close();
  const HostError e = folder_.remove(kJournalName);
  if (e != HostError::ok && e != HostError::not_found) return Status::failed;
  written_ = false;
  return Status::ok;
}

}  // namespace zarn
