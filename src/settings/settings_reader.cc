#include "settings/settings_reader.h"

namespace zarn {

// The settings file itself is not read yet: the record gets its defaults.
int16_t settings_load(char /*drive*/, char* /*path*/, SettingsRecord* record) {
  settings_defaults(record);
  return -1;
}

}  // namespace zarn
