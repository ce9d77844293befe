// Writing the product settings file zarn.ini from a SettingsRecord, and
// changing or fetching single keys of it.
#pragma once

#include <cstdint>

#include "settings/settings_record.h"

namespace zarn {

// Writes every field as a key=value line (text, CR LF line ends), replacing
// the whole file. `mode`, `drive` and `path` (80 bytes) as for
// settings_find_file; a missing file is created first. 0 when written, -1
// when the file cannot be opened or written.
int16_t settings_write_file(int mode, char drive, char* path, SettingsRecord* record);

// Reads the settings file over the inch defaults, sets `key` (an upper-case
// key of the table) to the raw `value` and writes the file again. 0 when
// written, -1 when there is no file, the key is unknown, or reading or
// writing fails. `path` (80 bytes) receives the file's path.
int16_t settings_update_key(char drive, char* path, const char* key, const char* value);

// Copies the raw text of the first `key` after the section header into
// `value` (INI_TOKEN_SIZE bytes; unchanged when the key does not occur) and,
// when `record` is given and the key is in the table, applies it. 0 after
// the search, -1 when the file is missing or cannot be opened.
int16_t settings_read_key(char drive, const char* key, char* value, SettingsRecord* record);

}  // namespace zarn
