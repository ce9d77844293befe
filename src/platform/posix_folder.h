// An open folder on a POSIX directory descriptor: names inside it are used
// as given, one *at call each.
#pragma once

#include <sys/types.h>

#include "platform/host.h"

namespace zarn {

// Takes over `fd`, an open directory; `umask` is the process's creation
// mask, for the files it makes with attributes.
Folder posix_folder(int fd, mode_t umask);

}  // namespace zarn
