// The profile face on this host. The profile is a WIN.INI-style text file:
// ZARN_WININI when set, else ${XDG_CONFIG_HOME:-$HOME/.config}/zarn/win.ini.
// The environment (those variables, ZARN_WINVER, what env() answers) and the
// error stream are the file-system host's, handed in.
#pragma once

#include "platform/host.h"
#include "platform/profile_host.h"

namespace zarn {

class PosixProfileHost : public ProfileHost {
 public:
  explicit PosixProfileHost(Host& system) : system_(system) {}

  std::string profile_string(std::string_view section, std::string_view key, std::string_view fallback) override;
  ProfileChange write_profile_string(std::string_view section, std::optional<std::string_view> key,
                                     std::optional<std::string_view> value) override;
  // "major.minor" in decimal from ZARN_WINVER ("3.95": major 3, minor 95);
  // 3.10 otherwise.
  uint16_t windows_version() override;
  // "title: text" on the output stream; waits for Enter, like the box's OK
  // button, but only when someone at a terminal can press it.
  void message_box(std::string_view title, std::string_view text) override;
  std::optional<std::string> env(std::string_view name) override { return system_.env(name); }
  void write_error(std::string_view text) override { system_.write_console(ConsoleStream::err, text); }

 private:
  std::string profile_path();

  Host& system_;
};

}  // namespace zarn
