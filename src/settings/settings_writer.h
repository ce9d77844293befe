// Writing the product settings file zarn.ini from a SettingsRecord, and
// changing or fetching single keys of it.
#pragma once

#include "settings/settings_record.h"

namespace zarn {

// Writes every field as a key=value line (text, CR LF line ends), replacing
// the whole file. `mode`, `drive` and `path` (80 bytes) as for
// settings_find_file; a missing file is created first. True when written,
// false when the file cannot be opened or written.
[[nodiscard]] bool settings_write_file(int mode, char drive, char* path, SettingsRecord* record);

// Reads the settings file over the inch defaults, sets `key` (an upper-case
// key of the table) to the raw `value` and writes the file again. True when
// written, false when there is no file, the key is unknown, or reading or
// writing fails. `path` (80 bytes) receives the file's path.
[[nodiscard]] bool settings_update_key(char drive, char* path, const char* key, const char* value);

// What settings_read_key found.
enum class [[nodiscard]] SettingsKeyRead {
  found,        // the key's value is in `value`
  not_in_file,  // the file was searched; `value` is unchanged
  no_file,      // the file is missing or cannot be opened (or no key or buffer is given)
};

// Copies the raw text of the first `key` after the section header into
// `value` (INI_TOKEN_SIZE bytes) and, when `record` is given and the key is
// in the table, applies it.
SettingsKeyRead settings_read_key(char drive, const char* key, char* value, SettingsRecord* record);

}  // namespace zarn
