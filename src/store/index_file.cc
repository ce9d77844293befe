#include "store/index_file.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace zarn {
namespace {

// The most of a file an image holds: records 0 to 9999. Nothing beyond can
// be reached through a record number.
constexpr size_t kIndexFileRoom = (static_cast<size_t>(kMaxIndexRecord) + 1) * kIndexRecordSize;
// Room an image keeps beyond the file, so that the records an import adds
// do not make it be copied each time.
constexpr size_t kImageSlack = 64 * kIndexRecordSize;

size_t room_for(size_t length) {
  size_t room = length + kImageSlack;
  return room < kIndexFileRoom ? room : (length > kIndexFileRoom ? length : kIndexFileRoom);
}

const uint8_t* name_of_record(const uint8_t* image, uint16_t r) { return image + r * kIndexRecordSize + 4; }

uint32_t hash_of(std::string_view key) {
  uint32_t h = 2166136261u;
  for (char c : key) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

}  // namespace

std::string_view index_name_key(const uint8_t* name20) {
  const char* text = reinterpret_cast<const char*>(name20);
  return std::string_view(text, strnlen(text, 20));
}

// ------------------------------------------------------------ NameTable

bool NameTable::start() {
  known_ = false;
  if (!slots_) slots_ = host().allocate(kSlots * 4);
  if (!slots_) return false;
  std::memset(slots_.get(), 0, kSlots * 4);
  known_ = true;
  return true;
}

// The slot that holds key (*found) or where it would go.
uint32_t NameTable::slot_of(std::string_view key, const uint8_t* image, bool* found) const {
  uint32_t free_slot = kSlots;
  for (uint32_t i = hash_of(key) & (kSlots - 1), probes = 0; probes < kSlots; i = (i + 1) & (kSlots - 1), ++probes) {
    uint16_t r = get_u16le(slots_.get(), i * 4);
    if (r == 0) {
      *found = false;
      return free_slot < kSlots ? free_slot : i;
    }
    if (r == kTombstone) {
      if (free_slot == kSlots) free_slot = i;
      continue;
    }
    if (index_name_key(name_of_record(image, r)) == key) {
      *found = true;
      return i;
    }
  }
  *found = false;
  return free_slot;
}

uint16_t NameTable::first(std::string_view key, const uint8_t* image) const {
  bool found = false;
  uint32_t i = slot_of(key, image, &found);
  return found ? get_u16le(slots_.get(), i * 4) : 0;
}

void NameTable::appended(std::string_view key, uint16_t r, const uint8_t* image) {
  if (!known_) return;
  bool found = false;
  uint32_t i = slot_of(key, image, &found);
  if (i >= kSlots) {
    known_ = false;
    return;
  }
  if (found) {
    put_u16le(slots_.get(), i * 4 + 2, static_cast<uint16_t>(get_u16le(slots_.get(), i * 4 + 2) + 1));
  } else {
    put_u16le(slots_.get(), i * 4, r);
    put_u16le(slots_.get(), i * 4 + 2, 1);
  }
}

void NameTable::removed(std::string_view key, uint16_t r, const uint8_t* image) {
  if (!known_) return;
  bool found = false;
  uint32_t i = slot_of(key, image, &found);
  uint16_t first = found ? get_u16le(slots_.get(), i * 4) : 0;
  uint16_t count = found ? get_u16le(slots_.get(), i * 4 + 2) : 0;
  if (!found || (count == 1 && first != r) || (count > 1 && first == r)) {
    known_ = false;  // the next record of that name is not known here
    return;
  }
  if (count == 1) {
    put_u16le(slots_.get(), i * 4, kTombstone);
  } else {
    put_u16le(slots_.get(), i * 4 + 2, static_cast<uint16_t>(count - 1));
  }
}

// ------------------------------------------------------------ IndexFile

// The file just opened: its length, where a change starts from.
HostError IndexFile::opened(HostError e, const FileInfo* seen) {
  if (e != HostError::ok) return e;
  length_ = seen ? seen->size : file_.length();
  if (length_ < 0) {
    file_.close();
    return HostError::io_error;
  }
  length_before_ = length_;
  furthest_write_ = length_;
  return HostError::ok;
}

HostError IndexFile::open(const std::string& path, unsigned flags) {
  // By path only to read: an index is written under its group's lock, in a
  // session (open_in).
  if (flags & (kOpenWrite | kOpenCreate | kOpenTruncate | kOpenAppend)) return HostError::access_denied;
  path_ = path;
  if (HostError e = opened(host().open(path, flags | kOpenInSharedFolder, &file_)); e != HostError::ok) return e;
  load_image();
  return HostError::ok;
}

HostError IndexFile::open_in(FolderChanges folder, const std::string& name, unsigned flags, bool need_image) {
  path_ = folder.folder().path() + "\\" + name;
  folder_.emplace(folder);
  name_ = name;
  // The open that judges the file's names says its length too.
  FileInfo seen;
  if (HostError e = opened(folder.open_file(name, flags, &file_, &seen), &seen); e != HostError::ok) return e;
  load_image();
  if (!image_ && need_image) {
    file_.close();
    return HostError::no_memory;
  }
  return HostError::ok;
}

bool IndexFile::reload() {
  if (!folder_) return false;
  image_.reset();
  image_length_ = 0;
  image_room_ = 0;
  names_.forget();
  write_failed_ = false;
  deferred_ = false;
  undo_count_ = 0;
  file_.close();
  return open_in(*folder_, name_, kOpenRead | kOpenWrite) == HostError::ok;
}

bool IndexFile::defer_writes() {
  if (!image_ || write_failed_) return false;
  deferred_ = true;
  undo_on_ = true;
  undo_count_ = 0;
  length_before_ = length_;
  furthest_write_ = length_;
  return true;
}

std::vector<IndexFile::Range> IndexFile::pending() const {
  // The changed byte ranges, joined where they touch or lie within a record
  // of each other: one write for the records an insert links together.
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (int i = 0; i < undo_count_; ++i) spans.emplace_back(saved_[i].offset, saved_[i].offset + static_cast<int64_t>(saved_[i].written));
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<int64_t, int64_t>> joined;
  for (const auto& s : spans) {
    // Record 0 (the header) is written alone and last: it says that the
    // change is whole, and a write that stops short must not have written it.
    const int64_t record = static_cast<int64_t>(kIndexRecordSize);
    const bool both_in_header = !joined.empty() && s.first < record && joined.back().first < record;
    const bool both_past_header = !joined.empty() && s.first >= record && joined.back().first >= record;
    if (both_in_header || (both_past_header && s.first <= joined.back().second + record)) {
      joined.back().second = std::max(joined.back().second, s.second);
    } else {
      joined.push_back(s);
    }
  }
  std::vector<Range> out;
  for (const auto& j : joined) {
    Range r;
    r.offset = j.first;
    r.bytes.assign(image_.get() + j.first, image_.get() + j.second);
    out.push_back(std::move(r));
  }
  // The header's range last: an update is whole once its header is written.
  if (!out.empty() && out.front().offset == 0) std::rotate(out.begin(), out.begin() + 1, out.end());
  return out;
}

bool IndexFile::flush() {
  const std::vector<Range> ranges = pending();
  deferred_ = false;
  bool ok = file_.is_open();
  const bool durable = folder_ && folder_->durable();
  for (const Range& r : ranges) {
    if (!ok) break;
    // Durable: the records are on the disk before the header that counts
    // them is written (the kernel may write a page of the header back at
    // any time once it is written).
    if (durable && r.offset == 0 && ranges.size() > 1 && folder_->settle(file_) != HostError::ok) {
      ok = false;
      break;
    }
    ok = file_.write_at(r.offset, r.bytes.data(), r.bytes.size()) == static_cast<int64_t>(r.bytes.size());
  }
  // The change counts as written only once a close would have taken it;
  // made durable, the sync reports what the close would.
  if (ok && (durable ? folder_->settle(file_) : file_.checkpoint()) != HostError::ok) ok = false;
  if (!ok) {
    write_failed_ = true;
    image_length_ = 0;
    names_.forget();
    return false;
  }
  undo_count_ = 0;
  length_before_ = length_;
  return true;
}

void IndexFile::discard_to(const Mark& m) {
  for (int i = undo_count_ - 1; i >= m.saved; --i) {
    const Saved& s = saved_[static_cast<size_t>(i)];
    if (s.count > 0) std::memcpy(image_.get() + s.offset, s.bytes, s.count);
  }
  if (m.saved < undo_count_) undo_count_ = m.saved;
  length_ = m.length;
  if (image_length_ > static_cast<size_t>(length_)) image_length_ = static_cast<size_t>(length_);
  names_.forget();
}

void IndexFile::discard() {
  for (int i = undo_count_ - 1; i >= 0; --i) {
    const Saved& s = saved_[i];
    if (s.count > 0) std::memcpy(image_.get() + s.offset, s.bytes, s.count);
  }
  undo_count_ = 0;
  deferred_ = false;
  length_ = length_before_;
  if (image_length_ > static_cast<size_t>(length_)) image_length_ = static_cast<size_t>(length_);
  names_.forget();
}

// One read of the whole file (up to record 9999) into memory. Without
// memory, or when the read fails, records are read from the file instead.
void IndexFile::load_image() {
  size_t want = static_cast<size_t>(length_) < kIndexFileRoom ? static_cast<size_t>(length_) : kIndexFileRoom;
  size_t room = room_for(want);
  Memory block = host().allocate(room);
  if (!block) return;
  if (want > 0 && !read_from_file(0, block.get(), want)) return;
  image_ = std::move(block);
  image_room_ = room;
  image_length_ = want;
}

// At least `needed` bytes of room, growing with slack; false without memory.
bool IndexFile::make_room(size_t needed) {
  if (image_room_ >= needed) return true;
  size_t room = room_for(image_length_);
  if (room < needed) return false;
  Memory block = host().allocate(room);
  if (!block) return false;
  std::memcpy(block.get(), image_.get(), image_length_);
  image_ = std::move(block);
  image_room_ = room;
  return true;
}

bool IndexFile::read_from_file(int64_t offset, uint8_t* out, size_t count) {
  if (file_.seek(offset) != offset) return false;
  size_t done = 0;
  while (done < count) {
    int64_t n = file_.read(out + done, count - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool IndexFile::read_bytes(int64_t offset, uint8_t* out, size_t count) {
  if (offset < 0) return false;
  if (image_ && static_cast<size_t>(offset) + count <= image_length_) {
    std::memcpy(out, image_.get() + offset, count);
    return true;
  }
  return read_from_file(offset, out, count);
}

bool IndexFile::write_to_file(int64_t offset, const uint8_t* data, size_t count) {
  if (!names_kept_) names_.forget();
  if (offset + static_cast<int64_t>(count) > furthest_write_) furthest_write_ = offset + static_cast<int64_t>(count);
  if (file_.seek(offset) != offset || file_.write(data, count) != static_cast<int64_t>(count)) {
    // What the file holds now is not known: read nothing more from the image.
    write_failed_ = true;
    image_length_ = 0;
    names_.forget();
    return false;
  }
  size_t end = static_cast<size_t>(offset) + count;
  if (image_ && static_cast<size_t>(offset) <= image_length_ && end <= image_room_) {
    std::memcpy(image_.get() + offset, data, count);
    if (end > image_length_) image_length_ = end;
  } else {
    // The image keeps only what it can hold from the start of the file on;
    // the names of records it does not hold cannot be looked up.
    if (static_cast<size_t>(offset) < image_length_) image_length_ = static_cast<size_t>(offset);
    names_.forget();
  }
  if (static_cast<int64_t>(end) > length_) length_ = static_cast<int64_t>(end);
  return true;
}

bool IndexFile::remember(int64_t offset, size_t count) {
  if (undo_count_ >= (deferred_ ? kPlannedSlots : kUndoSlots) || count > kIndexRecordSize) return false;
  if (saved_.size() <= static_cast<size_t>(undo_count_)) saved_.resize(static_cast<size_t>(undo_count_) + 1);
  Saved& s = saved_[static_cast<size_t>(undo_count_)];
  s.offset = offset;
  s.written = count;
  int64_t existing = length_ - offset;
  s.count = existing <= 0 ? 0 : (existing < static_cast<int64_t>(count) ? static_cast<size_t>(existing) : count);
  if (s.count > 0 && !read_bytes(offset, s.bytes, s.count)) return false;
  ++undo_count_;
  return true;
}

bool IndexFile::write_bytes(int64_t offset, const uint8_t* data, size_t count) {
  if (offset < 0 || write_failed_) return false;
  if (undo_on_ && !remember(offset, count)) {
    write_failed_ = true;  // nothing more is written; what was written is put back
    return false;
  }
  if (deferred_) return write_to_image(offset, data, count);
  return write_to_file(offset, data, count);
}

bool IndexFile::write_to_image(int64_t offset, const uint8_t* data, size_t count) {
  if (!names_kept_) names_.forget();
  const size_t end = static_cast<size_t>(offset) + count;
  if (static_cast<size_t>(offset) > image_length_ || !make_room(end)) {
    write_failed_ = true;
    return false;
  }
  std::memcpy(image_.get() + offset, data, count);
  if (end > image_length_) image_length_ = end;
  if (static_cast<int64_t>(end) > length_) length_ = static_cast<int64_t>(end);
  return true;
}

bool IndexFile::undo() {
  image_.reset();
  image_length_ = 0;
  names_.forget();
  if (!file_.is_open()) {
    // Only a file opened in a session is written, so only such a file has
    // anything to put back.
    if (!folder_) return false;
    const HostError reopened = folder_->open_file(name_, kOpenRead | kOpenWrite, &file_);
    if (reopened != HostError::ok) return false;
  }
  bool ok = true;
  for (int i = undo_count_ - 1; i >= 0; --i) {
    const Saved& s = saved_[i];
    if (s.count == 0) continue;
    if (file_.seek(s.offset) != s.offset || file_.write(s.bytes, s.count) != static_cast<int64_t>(s.count)) ok = false;
  }
  if (furthest_write_ > length_before_ && file_.truncate(length_before_) != HostError::ok) ok = false;
  if (file_.close() != HostError::ok) ok = false;
  undo_count_ = 0;
  return ok;
}

}  // namespace zarn
