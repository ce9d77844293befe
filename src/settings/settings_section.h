// The part of the settings file that holds its keys: from the header
// "[qv_defaults]" to the end of the file (a later header does not end it).
// The reader and the single-key fetch walk it alike.
#pragma once

#include "settings/ini_scanner.h"

namespace zarn {

class SettingsSection {
 public:
  // Opens the settings file `path`; false, with a line on the error stream,
  // when it cannot be opened.
  [[nodiscard]] bool open(const char* path);

  // Moves to the next token of the section (the header itself is the first);
  // false at the end of the file.
  [[nodiscard]] bool next_token();

  // Moves to the token after the current one, which is a key's value
  // whatever ended it; TOK_EOF (and empty texts) when the file has no more.
  IniTokenKind next_value();

  // The current token, raised to upper case and as written.
  const char* upper() const { return upper_; }
  const char* raw() const { return raw_; }

 private:
  IniScanner scanner_;
  bool in_section_ = false;
  char upper_[INI_TOKEN_SIZE] = {};
  char raw_[INI_TOKEN_SIZE] = {};
};

}  // namespace zarn
