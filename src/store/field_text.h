// Texts in fields of fixed room (group 5, user 7, name 21 bytes): terminated,
// but a field read from a file may fill its room without a terminator, so
// every helper here stops at the room as well.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text_helpers.h"

namespace zarn {

// The field's text up to its first blank, its terminator or its room.
inline std::string_view text_before_blank(const char* field, size_t room) {
  std::string_view text(field, strnlen(field, room));
  return text.substr(0, text.find(' '));
}

// Ends the field at its first blank, in place (the base helper cut_at_blank
// knows no room).
inline void cut_at_first_blank(char* field, size_t room) {
  const size_t kept = text_before_blank(field, room).size();
  if (kept < room && field[kept] == ' ') field[kept] = '\0';
}

// ASCII upper case in place, within the room.
inline void upper_case_field(char* field, size_t room) {
  for (size_t i = 0; i < room && field[i] != '\0'; ++i) field[i] = upper_case_char(field[i]);
}

// "%-W.Ws": at most width characters of the text, blank-padded to width,
// and a terminator (out has width + 1 bytes).
inline void format_fixed(const char* text, size_t width, char* out) {
  const size_t n = strnlen(text, width);
  std::memcpy(out, text, n);
  std::memset(out + n, ' ', width - n);
  out[width] = '\0';
}

inline std::string fixed_text(const char* text, size_t width) {
  std::string s(text, strnlen(text, width));
  s.resize(width, ' ');
  return s;
}

}  // namespace zarn
