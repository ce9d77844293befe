// RALDEX: removes the product's profile section "qel-zarn" with every key
// in it, and nothing else. Takes no parameters; always ends with 0.
#include <optional>
#include <string_view>

#include "general/profile_warning.h"
#include "platform/host.h"

namespace zarn {

int WinMain(void*, void*, const char*, int) {
  // A null key deletes the whole section; a missing section is no error. A
  // removal that did not happen is only reported on the error stream.
  warn_if_profile_unchanged("raldex", host().write_profile_string("qel-zarn", std::nullopt, std::nullopt));
  return 0;
}

}  // namespace zarn

int main() {
  const int kShowNormal = 1;
  return zarn::WinMain(nullptr, nullptr, "", kShowNormal);
}
