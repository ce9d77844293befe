// A file that forwards every call to the file it wraps. Test doubles of an
// open file derive from it and override only the calls they change, so that
// a call added to FileImpl reaches the real file through every double. (A
// copy inside the kernel is not forwarded: it needs both real files, and the
// callers fall back to copying through the program.)
#pragma once

#include <utility>

#include "platform/host.h"

namespace zarn {

class FileWrapper : public FileImpl {
 public:
  explicit FileWrapper(File inner) : inner_(std::move(inner)) {}

  int64_t read(void* b, size_t n) override { return inner_.read(b, n); }
  int64_t write(const void* b, size_t n) override { return inner_.write(b, n); }
  int64_t seek(int64_t o, Whence w) override { return inner_.seek(o, w); }
  int64_t tell() override { return inner_.tell(); }
  int64_t length() override { return inner_.length(); }
  HostError truncate(int64_t l) override { return inner_.truncate(l); }
  HostError close() override { return inner_.close(); }
  std::string write_error_text() override { return inner_.write_error_text(); }
  int64_t read_at(int64_t o, void* b, size_t n) override { return inner_.read_at(o, b, n); }
  int64_t write_at(int64_t o, const void* b, size_t n) override { return inner_.write_at(o, b, n); }
  HostError sync() override { return inner_.sync(); }
  HostError sync_data() override { return inner_.sync_data(); }
  HostError checkpoint() override { return inner_.checkpoint(); }
  HostError set_attributes(uint8_t a) override { return inner_.set_attributes(a); }
  HostError hold_again() override { return inner_.hold_again(); }
  HostError info(FileInfo* out) override { return inner_.info(out); }
  HostError set_permissions(unsigned bits) override { return inner_.set_permissions(bits); }

 private:
  File inner_;
};

}  // namespace zarn
