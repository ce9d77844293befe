// errno as a host error: the one reading of the C library's error numbers
// for every POSIX part of the host layer (files, folders, locks, the
// profile file).
#pragma once

#include "platform/host.h"

namespace zarn {

HostError from_errno(int e);

}  // namespace zarn
