// The names things are set aside under: a base of their own, with the time
// in it ("journal-20260314T101500Z.zjd"), and when that is taken the same
// with "-2", "-3" ... "-99" before its ending.
#pragma once

#include <string>

#include "platform/host.h"

namespace zarn {

// Calls `attempt(name)` with each form in turn until one is not taken
// (anything but exists) and gives what that attempt gave, *name the form it
// was given; exists when all 99 are taken.
template <typename Try>
HostError with_free_name(const std::string& base, const std::string& ending, Try&& attempt, std::string* name) {
  for (int n = 1; n < 100; ++n) {
    *name = base;
    if (n > 1) name->append("-").append(std::to_string(n));
    name->append(ending);
    const HostError e = attempt(*name);
    if (e != HostError::exists) return e;
  }
  return HostError::exists;
}

}  // namespace zarn
