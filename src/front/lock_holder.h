// The line that tells who holds a group's lock, for a program whose lock
// attempt failed; each program puts its own name before it on the error
// stream.
#pragma once

#include <string>

#include "store/store_target.h"

namespace zarn {

// "group C:GRP1 is locked by SMITH since 2026-12-22 09:10:04", without a
// line end. Without an identity in the file: "... is locked since ...";
// without a time: no " since" part. Empty when no lock file can be read.
// Control characters of the identity are shown escaped ("\x1b").
std::string lock_holder_text(const StoreTarget& group);

}  // namespace zarn
