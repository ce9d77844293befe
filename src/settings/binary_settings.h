// The older binary settings file "pfpfpfpf.pfp" under the product root: the
// first part of a SettingsRecord, little-endian, field by field.
#pragma once

#include "settings/settings_record.h"

namespace zarn {

// Reads the binary settings file into `record` as far as the file goes and
// fills what its extension word says is missing with defaults. `path` (80
// bytes) receives the file's path. True when read, false when the file
// cannot be opened or its path does not fit.
[[nodiscard]] bool settings_read_binary(char drive, char* path, SettingsRecord* record);

// Moves the file `path` aside to the name with its first ".pfp" replaced by
// ".bak" (copy, then delete). True when moved; false whenever the .pfp file
// was not moved.
[[nodiscard]] bool settings_retire_binary(const char* path);

}  // namespace zarn
