#include "platform/testing/faulty_host.h"

#include "platform/dos_path.h"

namespace zarn {
namespace {

// A file of the faulty host: every call is counted and may be made to fail.
class FaultyFile : public FileImpl {
 public:
  FaultyFile(FaultyHost& owner, File inner, bool short_writes)
      : owner_(owner), inner_(std::move(inner)), short_writes_(short_writes) {}

  int64_t read(void* buffer, size_t count) override {
    if (owner_.next_call_fails()) return -1;
    return inner_.read(buffer, count);
  }
  int64_t write(const void* buffer, size_t count) override {
    // A failing write writes one byte fewer than asked, like a full disk.
    if (owner_.next_call_fails() || short_writes_) {
      if (count == 0) return -1;
      int64_t n = inner_.write(buffer, count - 1);
      return n < 0 ? -1 : n;
    }
    return inner_.write(buffer, count);
  }
  int64_t seek(int64_t offset, Whence whence) override {
    if (owner_.next_call_fails()) return -1;
    return inner_.seek(offset, whence);
  }
  int64_t tell() override {
    if (owner_.next_call_fails()) return -1;
    return inner_.tell();
  }
  int64_t length() override {
    if (owner_.next_call_fails()) return -1;
    return inner_.length();
  }
  HostError truncate(int64_t length) override {
    if (owner_.next_call_fails()) return HostError::io_error;
    return inner_.truncate(length);
  }
  HostError close() override {
    // The file is closed either way; a failure is only reported.
    bool fail = owner_.next_call_fails();
    HostError e = inner_.close();
    return fail ? HostError::io_error : e;
  }

 private:
  FaultyHost& owner_;
  File inner_;
  bool short_writes_;
};

bool contains(std::string_view text, const std::string& part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

}  // namespace

FaultyHost::FaultyHost(Host& target) : HostWrapper(target) {}
FaultyHost::~FaultyHost() = default;

void FaultyHost::fail_call(int64_t n) {
  calls_ = 0;
  fail_at_ = n;
  failed_ = false;
}

bool FaultyHost::next_call_fails() {
  ++calls_;
  if (fail_at_ > 0 && calls_ == fail_at_) {
    failed_ = true;
    return true;
  }
  return false;
}

HostError FaultyHost::open(std::string_view path, unsigned flags, File* out) {
  if (next_call_fails() || contains(path, fail_open_part_)) return HostError::access_denied;
  File inner;
  HostError e = target_.open(path, flags, &inner);
  if (e != HostError::ok) return e;
  *out = File(std::make_unique<FaultyFile>(*this, std::move(inner), contains(path, short_write_part_)));
  return HostError::ok;
}

HostError FaultyHost::stat(std::string_view path, FileInfo* out) {
  if (next_call_fails()) return HostError::io_error;
  return target_.stat(path, out);
}

HostError FaultyHost::set_attributes(std::string_view path, uint8_t a) {
  if (next_call_fails()) return HostError::io_error;
  return target_.set_attributes(path, a);
}

HostError FaultyHost::remove(std::string_view path) {
  if (next_call_fails()) return HostError::io_error;
  return target_.remove(path);
}

HostError FaultyHost::rename(std::string_view from, std::string_view to) {
  if (next_call_fails()) return HostError::io_error;
  return target_.rename(from, to);
}

HostError FaultyHost::make_dir(std::string_view path) {
  if (next_call_fails()) return HostError::io_error;
  return target_.make_dir(path);
}

HostError FaultyHost::remove_dir(std::string_view path) {
  if (next_call_fails()) return HostError::io_error;
  return target_.remove_dir(path);
}

HostError FaultyHost::find(std::string_view pattern, uint8_t mask, std::vector<DirEntry>* out) {
  if (next_call_fails()) {
    out->clear();
    return HostError::io_error;
  }
  return target_.find(pattern, mask, out);
}

HostError FaultyHost::unique_name(std::string_view dir, std::string_view templ, std::string* name) {
  if (next_call_fails()) return HostError::io_error;
  return target_.unique_name(dir, templ, name);
}

DriveKind FaultyHost::drive_kind(char letter) {
  if (drive_listed(network_drives_, letter)) return DriveKind::network;
  return target_.drive_kind(letter);
}

bool FaultyHost::global_code_page(int* cp) {
  if (!code_page_set_) return target_.global_code_page(cp);
  if (!code_page_) return false;
  *cp = *code_page_;
  return true;
}

void FaultyHost::write_console(ConsoleStream s, std::string_view text) {
  if (!capture_) return target_.write_console(s, text);
  (s == ConsoleStream::out ? out_ : err_).append(text);
}

Memory FaultyHost::allocate(size_t bytes) {
  if (next_call_fails() || fail_allocations_) return Memory();
  return target_.allocate(bytes);
}

}  // namespace zarn
