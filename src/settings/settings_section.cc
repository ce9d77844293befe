/*
 * Hides all tokens before the section header; once the header is seen, in_section_ stays set until
 * the next open.
 */
#include "settings/settings_section.h"

#include <cstring>

#include "settings/settings_text.h"

namespace zarn {

bool SettingsSection::open(const char* path) {
  in_section_ = false;
  if (scanner_.open(path)) return true;
  write_settings_error(format_text("Can't open ini file %s\n", path));
  return false;
}

bool SettingsSection::next_token() {
  while (scanner_.next(nullptr, upper_, raw_, nullptr, nullptr) != TOK_EOF) {
    if (std::strcmp(upper_, "[QV_DEFAULTS]") == 0) in_section_ = true;
    if (in_section_) return true;
  }
  return false;
}

// Does not look at in_section_, so call it only after next_token has returned true.
IniTokenKind SettingsSection::next_value() { return scanner_.next(nullptr, upper_, raw_, nullptr, nullptr); }

}  // namespace zarn
