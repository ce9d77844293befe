/*
 * Sorts errno values into the host layer's coarser errors with one switch, working only from its
 * argument and keeping no state.
 */
#include "platform/posix_error.h"

#include <errno.h>

namespace zarn {

HostError from_errno(int e) {
  switch (e) {
    case 0: return HostError::ok;
    case ENOENT:
    case ENOTDIR: return HostError::not_found;
    case EEXIST: return HostError::exists;
    // A lock refused with EACCES would come out as access_denied here, so PosixFile::hold_again
    // tests for it before calling.
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return HostError::access_denied;
    case EISDIR: return HostError::is_directory;
    case ENOTEMPTY: return HostError::not_empty;
    case ENOSPC:
    case EDQUOT: return HostError::no_space;
    case ENOMEM: return HostError::no_memory;
    case ENAMETOOLONG:
    case EINVAL: return HostError::invalid;
    case EAGAIN: return HostError::locked;
    case EIO: return HostError::io_fault;
    case ESTALE: return HostError::stale_handle;
    case EXDEV: return HostError::cross_device;
    case EMFILE:
    case ENFILE: return HostError::too_many_open;
    case EFBIG: return HostError::too_large;
    case EBUSY: return HostError::busy;
    case ETIMEDOUT: return HostError::timed_out;
    // ELOOP and ENOLCK end up here too: open_errno and hold_again pick them out first where they
    // mean something more exact.
    default: return HostError::io_error;
  }
}

}  // namespace zarn
