#include "base/text_helpers.h"

#include <cstring>

namespace zarn {

int16_t has_nonblank(const char* text, int n) {
  for (int i = 0; i < n && text[i] != '\0'; ++i) {
    if (text[i] != ' ') return 1;
  }
  return 0;
}

int16_t has_no_blank(const char* text, int n) {
  for (int i = 0; i < n && text[i] != '\0'; ++i) {
    if (text[i] == ' ') return 0;
  }
  return 1;
}

int16_t cut_at_blank(char* text) {
  char* blank = std::strchr(text, ' ');
  if (blank == nullptr) return 1;
  *blank = '\0';
  return 0;
}

int16_t trim_trailing_blanks(char* text) {
  size_t length = std::strlen(text);
  if (length == 0 || text[length - 1] != ' ') return 1;
  size_t end = length;
  while (end > 0 && text[end - 1] == ' ') --end;
  if (end == 0) return 1;  // all blanks: left as it is
  text[end] = '\0';
  return 0;
}

char upper_case_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void upper_case_text(char* text) {
  for (; *text != '\0'; ++text) *text = upper_case_char(*text);
}

void lower_case_text(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  }
}

}  // namespace zarn
