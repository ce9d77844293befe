/*
 * Answers small reads from one window, refilled at the offset of any read it cannot serve whole.
 * The position is kept here in pos_, and read and write go through the positional calls, so the
 * inner file's own position plays no part. Writes and truncation empty the window first, or a
 * later read could return old bytes.
 */
#include "platform/read_ahead_file.h"

#include <algorithm>
#include <cstring>

namespace zarn {

int64_t ReadAheadFile::read_at(int64_t offset, void* buffer, size_t count) {
  if (offset < 0) return -1;
  if (count == 0) return 0;
  // With start_ 1000 and have_ 500, 100 bytes at 1400 come from memory; at 1401 they end one byte
  // too far and the window is refilled from 1401.
  const bool inside = have_ > 0 && offset >= start_ && offset + static_cast<int64_t>(count) <= start_ + static_cast<int64_t>(have_);
  if (!inside) {
    // A read larger than the window bypasses it.
    if (count >= kWindow) return inner_.read_at(offset, buffer, count);
    window_.resize(kWindow);
    const int64_t got = inner_.read_at(offset, window_.data(), window_.size());
    if (got < 0) {
      // The failed call may have overwritten part of the buffer, so the old start_ and have_ no
      // longer describe it.
      drop();
      return -1;
    }
    start_ = offset;
    have_ = static_cast<size_t>(got);
  }
  const size_t from = static_cast<size_t>(offset - start_);
  const size_t n = std::min(count, have_ > from ? have_ - from : 0);
  std::memcpy(buffer, window_.data() + from, n);
  return static_cast<int64_t>(n);
}

int64_t ReadAheadFile::read(void* buffer, size_t count) {
  const int64_t got = read_at(pos_, buffer, count);
  if (got > 0) pos_ += got;
  return got;
}

int64_t ReadAheadFile::seek(int64_t offset, Whence whence) {
  int64_t base = 0;
  if (whence == Whence::current) base = pos_;
  if (whence == Whence::end) {
    base = inner_.length();
    if (base < 0) return -1;
  }
  if (base + offset < 0) return -1;
  pos_ = base + offset;
  return pos_;
}

int64_t ReadAheadFile::write(const void* buffer, size_t count) {
  const int64_t n = write_at(pos_, buffer, count);
  if (n > 0) pos_ += n;
  return n;
}

int64_t ReadAheadFile::write_at(int64_t offset, const void* buffer, size_t count) {
  drop();
  return inner_.write_at(offset, buffer, count);
}

HostError ReadAheadFile::truncate(int64_t length) {
  drop();
  return inner_.truncate(length);
}

int64_t ReadAheadFile::copy_range_to(FileImpl& target, int64_t from_offset, int64_t to_offset, size_t count) {
  return inner_.impl() ? inner_.impl()->copy_range_to(target, from_offset, to_offset, count) : -1;
}

File read_ahead(File file) {
  if (!file.is_open()) return file;
  return File(std::make_unique<ReadAheadFile>(std::move(file)));
}

}  // namespace zarn
