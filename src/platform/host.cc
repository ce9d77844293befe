/*
 * Holds the process-wide choice of host and the fallback behaviour of the host interfaces. Calls
 * made through host() reach the installed host, or the POSIX one when none is set. The default
 * clocks read the standard library's, and the default positioned transfers combine a seek with a
 * plain read or write.
 */
#include "platform/host.h"

#include "platform/posix_host.h"

namespace zarn {
namespace {

Host& posix_host() {
  // Built on the first call that needs it, then shared until the process ends.
  static PosixHost h;
  return h;
}

// Not owned: an installed host must outlive its use here.
Host* current = nullptr;

}  // namespace

Host& host() { return current ? *current : posix_host(); }

void set_host(Host* h) { current = h; }

const char* host_error_text(HostError error) {
  switch (error) {
    case HostError::ok: return "Success";
    case HostError::not_found: return "No such file or directory";
    case HostError::exists: return "File exists";
    case HostError::access_denied: return "Permission denied";
    case HostError::locked: return "Resource temporarily unavailable";
    case HostError::is_directory: return "Is a directory";
    case HostError::not_empty: return "Directory not empty";
    case HostError::no_space: return "No space left on device";
    case HostError::no_memory: return "Cannot allocate memory";
    case HostError::io_error: return "Input/output error";
    case HostError::invalid: return "Invalid argument";
    case HostError::not_regular: return "Not a regular file";
    case HostError::is_link: return "Is a symbolic link";
    case HostError::many_names: return "Has more than one name (hard links)";
    case HostError::no_locks: return "No locks available";
    // Same words as io_error, so the text alone cannot tell the two apart.
    case HostError::io_fault: return "Input/output error";
    case HostError::stale_handle: return "Stale file handle";
    case HostError::cross_device: return "Invalid cross-device link";
    case HostError::too_many_open: return "Too many open files";
    case HostError::too_large: return "File too large";
    case HostError::busy: return "Device or resource busy";
    case HostError::timed_out: return "Connection timed out";
  }
  // Reached only by a value outside the enumerators, such as 99 cast to HostError.
  return "Unknown error";
}

}  // namespace zarn

namespace zarn {

std::chrono::system_clock::time_point Host::time_now() { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point Host::steady_now() { return std::chrono::steady_clock::now(); }

int64_t FileImpl::read_at(int64_t offset, void* buffer, size_t count) {
  // Any other position, -1 included, ends the call before a byte moves.
  if (seek(offset, Whence::set) != offset) return -1;
  return read(buffer, count);
}

int64_t FileImpl::write_at(int64_t offset, const void* buffer, size_t count) {
  if (seek(offset, Whence::set) != offset) return -1;
  // A short count is passed on as it is, without a retry.
  return write(buffer, count);
}

}  // namespace zarn
