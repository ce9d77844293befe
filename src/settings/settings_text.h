// Small text helpers of the settings subsystem: fixed-width text fields,
// comma lists, and the error stream its messages go to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Copies `text` into a field of `width` bytes: at most width - 1 characters
// and a terminator, the rest of the field cleared. A longer text is cut to
// the field's capacity.
void set_text_field(char* field, size_t width, std::string_view text);

// The text of a field of `width` bytes: up to its terminator, at most
// `width` characters.
std::string field_text(const char* field, size_t width);

// The pieces of a text split at commas, as the reader takes a list: empty
// pieces are passed over.
std::vector<std::string> comma_pieces(const std::string& text);

// printf-style formatting into a string of any length.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes a message of the settings subsystem to the error stream.
void write_settings_error(std::string_view text);

}  // namespace zarn
