// The profile face: what the profile utilities (sense, RALDEX) reach of
// their system, as a Windows program reaches it: the user profile
// (WIN.INI), the Windows version word, the message box, the environment and
// the error stream. Programs hand it in from their main; the file-system
// face (platform/host.h) knows nothing of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace zarn {

// What a change of the user profile came to. A profile that exists and is
// not a regular file (after symbolic links) is never read, written or
// replaced: it may be a device or a named pipe that a user pointed it at.
struct ProfileChange {
  HostError error = HostError::ok;
  bool not_regular = false;  // left alone because of what it is
  std::string path;          // the profile's host path
  std::string reason;        // on failure: why, in words
};

class ProfileHost {
 public:
  virtual ~ProfileHost() = default;

  // The value of a key; a missing key (or profile) gives `fallback`.
  virtual std::string profile_string(std::string_view section, std::string_view key,
                                     std::string_view fallback) = 0;
  // No key: removes the whole section. No value: removes the key.
  virtual ProfileChange write_profile_string(std::string_view section, std::optional<std::string_view> key,
                                             std::optional<std::string_view> value) = 0;
  // Windows version word: major version in the low byte, minor in the high.
  virtual uint16_t windows_version() = 0;
  virtual void message_box(std::string_view title, std::string_view text) = 0;
  virtual std::optional<std::string> env(std::string_view name) = 0;
  // Text on the error stream, after everything written before it.
  virtual void write_error(std::string_view text) = 0;
};

}  // namespace zarn
