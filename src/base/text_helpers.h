// Small text helpers shared by the parameter parsers and the report writers.
// Texts are terminated character strings; "blank" is the space character.
#pragma once

#include <cstdint>

namespace zarn {

// 1 when a character other than a blank occurs among the first n characters
// before the terminator; 0 otherwise (also for an empty text).
int16_t has_nonblank(const char* text, int n);

// 0 when a blank occurs among the first n characters before the terminator;
// 1 otherwise.
int16_t has_no_blank(const char* text, int n);

// Replaces the first blank by a terminator and returns 0; 1 when the text
// holds no blank.
int16_t cut_at_blank(char* text);

// When the text ends with a blank, ends it just after its last non-blank
// character and returns 0. Returns 1 when the last character is not a blank,
// when the text is all blanks (left as it is) and for an empty text.
int16_t trim_trailing_blanks(char* text);

// ASCII case changes in place: only a-z (or A-Z) change.
void upper_case_text(char* text);
void lower_case_text(char* text);
char upper_case_char(char c);

}  // namespace zarn
