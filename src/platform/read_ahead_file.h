// A file read through a window of its bytes: reads and seeks that fall
// inside the window are served from memory, so that a reader walking a file
// header by header makes one host call per window instead of two per header.
// Writes go to the file and drop the window.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/host.h"

namespace zarn {

class ReadAheadFile : public FileImpl {
 public:
  static constexpr size_t kWindow = 64 * 1024;

  explicit ReadAheadFile(File inner) : inner_(std::move(inner)) {}

  int64_t read(void* buffer, size_t count) override;
  int64_t write(const void* buffer, size_t count) override;
  int64_t seek(int64_t offset, Whence whence) override;
  int64_t tell() override { return pos_; }
  int64_t length() override { return inner_.length(); }
  HostError truncate(int64_t length) override;
  HostError close() override { return inner_.close(); }
  int64_t read_at(int64_t offset, void* buffer, size_t count) override;
  int64_t write_at(int64_t offset, const void* buffer, size_t count) override;
  HostError sync() override { return inner_.sync(); }
  HostError checkpoint() override { return inner_.checkpoint(); }
  int64_t copy_range_to(FileImpl& target, int64_t from_offset, int64_t to_offset, size_t count) override;

 private:
  void drop() { have_ = 0; }

  File inner_;
  std::vector<uint8_t> window_;
  int64_t start_ = 0;  // file offset of window_[0]
  size_t have_ = 0;    // bytes of the window that hold file bytes
  int64_t pos_ = 0;
};

// Wraps an open file so that it is read through a window.
File read_ahead(File file);

}  // namespace zarn
