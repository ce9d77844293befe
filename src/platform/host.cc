#include "platform/host.h"

#include "platform/posix_host.h"

namespace zarn {
namespace {

Host& posix_host() {
  static PosixHost h;
  return h;
}

Host* current = nullptr;

}  // namespace

Host& host() { return current ? *current : posix_host(); }

void set_host(Host* h) { current = h; }

}  // namespace zarn

namespace zarn {

int64_t FileImpl::read_at(int64_t offset, void* buffer, size_t count) {
  if (seek(offset, Whence::set) != offset) return -1;
  return read(buffer, count);
}

int64_t FileImpl::write_at(int64_t offset, const void* buffer, size_t count) {
  if (seek(offset, Whence::set) != offset) return -1;
  return write(buffer, count);
}

}  // namespace zarn
