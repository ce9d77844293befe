// The older binary settings file "pfpfpfpf.pfp" under the product root: the
// first part of a SettingsRecord, little-endian, field by field.
#pragma once

#include <cstdint>

#include "settings/settings_record.h"

namespace zarn {

// Reads the binary settings file into `record` as far as the file goes and
// fills what its extension word says is missing with defaults. `path` (80
// bytes) receives the file's path. 0 when read, -1 when the file cannot be
// opened or its path does not fit.
int16_t settings_read_binary(char drive, char* path, SettingsRecord* record);

// Moves the file `path` aside to the name with its first ".pfp" replaced by
// ".bak" (copy, then delete). 0 when moved; -1 whenever the .pfp file was
// not moved.
int16_t settings_retire_binary(const char* path);

}  // namespace zarn
