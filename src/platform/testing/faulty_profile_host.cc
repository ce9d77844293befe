/*
 * Hands back the refusal set beforehand, if there is one, without calling the wrapped host, and
 * gathers message boxes as text instead of passing them on.
 */
#include "platform/testing/faulty_profile_host.h"

namespace zarn {

ProfileChange FaultyProfileHost::write_profile_string(std::string_view section, std::optional<std::string_view> key,
                                                      std::optional<std::string_view> value) {
  if (failure_) return *failure_;
  return ProfileHostWrapper::write_profile_string(section, key, value);
}

void FaultyProfileHost::message_box(std::string_view title, std::string_view text) {
  boxes_.append(title).append(": ").append(text).append("\n");
}

}  // namespace zarn
