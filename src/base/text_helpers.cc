/*
 * Scans, trims and changes the case of texts, either in place on terminated buffers or as new
 * strings. The in-place functions only ever shorten a text or swap characters, so the caller's
 * buffer needs no spare room. The case changes for whole texts go through the two single-character
 * functions.
 */
#include "base/text_helpers.h"

#include <cstring>

namespace zarn {

bool has_nonblank(const char* text, int n) {
  // The bound is tested before the character is read, so a full field of n characters needs no
  // terminator.
  for (int i = 0; i < n && text[i] != '\0'; ++i) {
    if (text[i] != ' ') return true;
  }
  return false;
}

bool has_blank(const char* text, int n) {
  for (int i = 0; i < n && text[i] != '\0'; ++i) {
    if (text[i] == ' ') return true;
  }
  return false;
}

bool cut_at_blank(char* text) {
  char* blank = std::strchr(text, ' ');
  if (blank == nullptr) return false;
  *blank = '\0';
  return true;
}

bool trim_trailing_blanks(char* text) {
  size_t length = std::strlen(text);
  if (length == 0 || text[length - 1] != ' ') return false;
  size_t end = length;
  while (end > 0 && text[end - 1] == ' ') --end;
  if (end == 0) return false;  // all blanks: left as it is
  text[end] = '\0';
  return true;
}

char upper_case_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void upper_case_text(char* text) {
  for (; *text != '\0'; ++text) *text = upper_case_char(*text);
}

char lower_case_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void lower_case_text(char* text) {
  for (; *text != '\0'; ++text) *text = lower_case_char(*text);
}

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_case_char(c);
  return out;
}

std::string field_without_trailing_blanks(const char* field, size_t room) {
  // Unlike trim_trailing_blanks, a field of nothing but blanks comes out empty here.
  std::string text(field, strnlen(field, room));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_case_char(c);
  return out;
}

}  // namespace zarn
