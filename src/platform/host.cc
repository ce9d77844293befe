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
