#include "general/raldex/raldex.h"

#include <optional>

#include "general/profile_warning.h"

namespace zarn {

int WinMain(ProfileHost& host, void*, void*, const char*, int) {
  // A null key deletes the whole section; a missing section is no error. A
  // removal that did not happen is only reported on the error stream.
  warn_if_profile_unchanged(host, "raldex", host.write_profile_string("qel-zarn", std::nullopt, std::nullopt));
  return 0;
}

}  // namespace zarn
