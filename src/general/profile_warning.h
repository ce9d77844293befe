// The one line that sense and RALDEX add on the error stream when their
// profile change did not happen. Their exit status stays 0 either way.
#pragma once

#include <string>
#include <string_view>

#include "platform/profile_host.h"

namespace zarn {

inline void warn_if_profile_unchanged(ProfileHost& host, std::string_view program, const ProfileChange& change) {
  if (change.error == HostError::ok) return;
  std::string line = std::string(program) + ": profile " + change.path +
                     (change.not_regular ? " was not changed: " : " could not be written: ") + change.reason + "\n";
  host.write_error(line);
}

}  // namespace zarn
