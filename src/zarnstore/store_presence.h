// Whether the store a read-only subcommand looks at is there at all, told
// apart from a store that is there but lacks what was asked for.
#pragma once

#include <string>

#include "store/model_entry.h"

namespace zarn {

// kExitSuccess when the root folder of the location's drive exists; else
// writes "drive D: has no store at <host path>" (or the host's reason when
// the root cannot be examined) on the error stream and gives kExitFailure.
int require_drive_store(const StoreLocation& location);

}  // namespace zarn
