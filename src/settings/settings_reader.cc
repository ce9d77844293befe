#include "settings/settings_reader.h"

#include <cstring>
#include <string>

#include "settings/ini_scanner.h"
#include "settings/product_paths.h"
#include "settings/settings_text.h"

namespace zarn {

int16_t settings_load(char drive, char* path, SettingsRecord* record) {
  settings_defaults(record);
  return settings_read_file(0, drive, path, record);
}

int16_t settings_read_file(int mode, char drive, char* path, SettingsRecord* record) {
  if (settings_find_file(mode, drive, path) != 0) return -1;
  IniScanner scanner;
  if (!scanner.open(path)) {
    write_settings_error(format_text("Can't open ini file %s\n", path));
    return -1;
  }
  char upper[INI_TOKEN_SIZE];
  char raw[INI_TOKEN_SIZE];
  IniPosition position;
  bool in_section = false;  // once begun, later headers do not end it
  for (;;) {
    if (scanner.next(&position, upper, raw, nullptr, nullptr) == TOK_EOF) break;
    if (std::strcmp(upper, "[QV_DEFAULTS]") == 0) in_section = true;
    if (!in_section || settings_apply(0, upper, nullptr, nullptr) != 0) continue;
    // The value is whatever token comes next.
    std::string key = upper;
    if (scanner.next(&position, upper, raw, nullptr, nullptr) == TOK_EOF) break;
    settings_apply(1, key.c_str(), raw, record);
  }
  return 0;
}

}  // namespace zarn
