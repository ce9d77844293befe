// The user profile (the WIN.INI of the profile utilities), as a file of
// sections and keys on this host. The POSIX host reaches it through these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace zarn {

std::string win_profile_string(std::string_view section, std::string_view key, std::string_view fallback);
ProfileChange win_write_profile_string(std::string_view section, std::optional<std::string_view> key,
                                       std::optional<std::string_view> value);
uint16_t win_version();
void win_message_box(std::string_view title, std::string_view text);

}  // namespace zarn
