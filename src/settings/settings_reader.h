// Reading the product settings file zarn.ini into a SettingsRecord.
#pragma once

#include <cstdint>

#include "settings/settings_record.h"

namespace zarn {

// Start-up entry: gives `record` its defaults, then reads the settings file
// (searched for from `drive`; `path` is the caller's 80-byte buffer and
// receives the file's path). 0 when a file was read, -1 otherwise; the
// record keeps its defaults when there is no file.
int16_t settings_load(char drive, char* path, SettingsRecord* record);

}  // namespace zarn
