/*
 * Loads settings over defaults: settings_load fills the record first, so a failed read leaves it
 * usable, and settings_read_file then pairs each known key with the token after it.
 */
#include "settings/settings_reader.h"

#include <optional>

#include "settings/product_paths.h"
#include "settings/settings_section.h"

namespace zarn {

bool settings_load(char drive, char* path, SettingsRecord* record) {
  settings_defaults(record);
  return settings_read_file(0, drive, path, record);
}

bool settings_read_file(int mode, char drive, char* path, SettingsRecord* record) {
  if (!settings_find_file(mode, drive, path)) return false;
  SettingsSection section;
  if (!section.open(path)) return false;
  while (section.next_token()) {
    const std::optional<SettingsKey> key = find_settings_key(section.upper());
    // Drops this token alone, so the one after it is looked up as a key in turn.
    if (!key) continue;
    // The value is whatever token comes next.
    if (section.next_value() == TOK_EOF) break;
    key->apply(section.raw(), *record);
  }
  return true;
}

}  // namespace zarn
