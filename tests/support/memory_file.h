// An open File whose bytes live in memory: for readers that are tested (or
// fuzzed) on byte strings without touching a drive. Behaves like a regular
// file: reads past the end give 0 bytes, seeks past the end are allowed,
// writes past the end fill the gap with zeros.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/host.h"

namespace zarn::testing {

class MemoryFileImpl : public FileImpl {
 public:
  explicit MemoryFileImpl(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  int64_t read(void* buffer, size_t count) override {
    if (pos_ >= static_cast<int64_t>(bytes_.size())) return 0;
    size_t n = std::min(count, bytes_.size() - static_cast<size_t>(pos_));
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
  }
  int64_t write(const void* buffer, size_t count) override {
    size_t end = static_cast<size_t>(pos_) + count;
    if (end > bytes_.size()) bytes_.resize(end, 0);
    std::memcpy(bytes_.data() + pos_, buffer, count);
    pos_ = static_cast<int64_t>(end);
    return static_cast<int64_t>(count);
  }
  int64_t seek(int64_t offset, Whence whence) override {
    int64_t base = whence == Whence::set ? 0 : whence == Whence::current ? pos_ : static_cast<int64_t>(bytes_.size());
    if (base + offset < 0) return -1;
    pos_ = base + offset;
    return pos_;
  }
  int64_t tell() override { return pos_; }
  int64_t length() override { return static_cast<int64_t>(bytes_.size()); }
  HostError truncate(int64_t length) override {
    bytes_.resize(static_cast<size_t>(length), 0);
    return HostError::ok;
  }
  HostError close() override { return HostError::ok; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
};

inline File memory_file(std::vector<uint8_t> bytes) {
  return File(std::make_unique<MemoryFileImpl>(std::move(bytes)));
}

// A memory file on a medium that cannot read `bad_length` bytes from byte
// `bad` on (by default all the rest): a read that starts among them fails,
// one that reaches them gives the bytes before them.
class FailingMemoryFileImpl : public MemoryFileImpl {
 public:
  FailingMemoryFileImpl(std::vector<uint8_t> bytes, int64_t bad, int64_t bad_length)
      : MemoryFileImpl(std::move(bytes)), bad_(bad), bad_end_(bad_length < 0 ? INT64_MAX : bad + bad_length) {}

  int64_t read(void* buffer, size_t count) override {
    int64_t pos = tell();
    if (pos >= bad_ && pos < bad_end_) return -1;
    if (pos < bad_) count = std::min(count, static_cast<size_t>(bad_ - pos));
    return MemoryFileImpl::read(buffer, count);
  }

 private:
  int64_t bad_;
  int64_t bad_end_;
};

inline File memory_file_failing_at(std::vector<uint8_t> bytes, int64_t bad, int64_t bad_length = -1) {
  return File(std::make_unique<FailingMemoryFileImpl>(std::move(bytes), bad, bad_length));
}

}  // namespace zarn::testing
