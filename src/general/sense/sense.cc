#include "general/sense/sense.h"

#include <cstdint>
#include <optional>
#include <string>

#include "general/profile_warning.h"

namespace zarn {
namespace {

constexpr const char* kSection = "qel-zarn";
constexpr const char* kKey = "os-version";
// The room the value is read back into, terminator included.
constexpr size_t kValueRoom = 8;

const char* sensed_os_version(ProfileHost& host) {
  uint16_t version = host.windows_version();
  std::optional<std::string> os = host.env("OS");
  if (os && *os == "Windows_NT") return "WNT";
  // A 16-bit program on Windows 95 is told version 3.95.
  if (((version >> 8) & 0xFF) == 95) return "W95";
  return "W31";
}

}  // namespace

int WINMAIN(ProfileHost& host, void*, void*, const char* command_line, int) {
  // The program always ends with 0; a change that did not happen is only
  // reported on the error stream.
  warn_if_profile_unchanged(host, "sense", host.write_profile_string(kSection, kKey, sensed_os_version(host)));
  if (command_line && command_line[0] == 'D') {
    std::string value = host.profile_string(kSection, kKey, "WNT");
    if (value.size() > kValueRoom - 1) value.resize(kValueRoom - 1);
    host.message_box("OS Version", value);
  }
  return 0;
}

}  // namespace zarn
