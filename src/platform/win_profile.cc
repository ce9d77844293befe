// Placeholder until the profile file lands: no profile is kept.
#include "platform/win_profile.h"

namespace zarn {

std::string win_profile_string(std::string_view, std::string_view, std::string_view fallback) {
  return std::string(fallback);
}
HostError win_write_profile_string(std::string_view, std::optional<std::string_view>,
                                   std::optional<std::string_view>) {
  return HostError::invalid;
}
uint16_t win_version() { return 0x0A03; }
void win_message_box(std::string_view, std::string_view) {}

}  // namespace zarn
