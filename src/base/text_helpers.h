// Small text helpers shared by the parameter parsers, the settings and the
// report writers. Texts are terminated character strings; "blank" is the
// space character. Case changes are ASCII only: where a store name is
// concerned the code-page rules of charset/ apply instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn {

// Whether a character other than a blank occurs among the first n
// characters before the terminator (never for an empty text).
[[nodiscard]] bool has_nonblank(const char* text, int n);

// Whether a blank occurs among the first n characters before the terminator.
[[nodiscard]] bool has_blank(const char* text, int n);

// Ends the text at its first blank; false when it holds none (left as it is).
bool cut_at_blank(char* text);

// When the text ends with a blank, ends it just after its last non-blank
// character; false when the last character is not a blank, when the text is
// all blanks (left as it is) and for an empty text.
bool trim_trailing_blanks(char* text);

// The text of a fixed field of `room` bytes (ended by its terminator or its
// room), without its trailing blanks.
std::string field_without_trailing_blanks(const char* field, size_t room);

// ASCII case changes: only a-z (or A-Z) change.
char upper_case_char(char c);
char lower_case_char(char c);
void upper_case_text(char* text);
void lower_case_text(char* text);
std::string upper_case(std::string_view text);
std::string lower_case(std::string_view text);

}  // namespace zarn
