// The surroundings of a settings test: drive C in a temporary folder, the
// product's environment variables unset, a fresh current folder, and the
// error stream captured.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "settings/settings_record.h"
#include "support/temp_drive.h"

namespace zarn::testing {

class SettingsTestEnv {
 public:
  SettingsTestEnv()
      : zarnenv_("ZARNENV", std::nullopt),
        zarnmsg_("ZARNMSG", std::nullopt),
        zarnhelp_("ZARNHELP", std::nullopt),
        previous_folder_(std::filesystem::current_path()),
        faulty_(host()),
        scoped_(&faulty_) {
    std::filesystem::current_path(current_.path());
    faulty_.capture_console(true);
  }
  ~SettingsTestEnv() { std::filesystem::current_path(previous_folder_); }

  TempDrive& drive_c() { return drive_c_; }
  FaultyHost& faulty() { return faulty_; }
  const std::string& errors() const { return faulty_.console_err(); }
  // Host paths of the two places the settings file is looked for.
  std::string current_ini() const { return current_.path() + "/zarn.ini"; }
  std::string system_ini() const { return drive_c_.path("dravik/sysDOS/zarn.ini"); }
  const std::string& current_folder() const { return current_.path(); }

 private:
  TempDrive drive_c_{'C'};
  ScopedEnv zarnenv_;
  ScopedEnv zarnmsg_;
  ScopedEnv zarnhelp_;
  TempDir current_;
  std::filesystem::path previous_folder_;
  FaultyHost faulty_;
  ScopedHost scoped_;
};

// A record with the inch defaults.
inline SettingsRecord default_settings() {
  SettingsRecord r{};
  settings_defaults(&r);
  return r;
}

}  // namespace zarn::testing
