// The drawing identifier: the 20-character model name made of the fixed-width
// fields of the settings' field table (by default PN of 16 and FN of 4).
// Users write names and patterns field by field, separated by commas; these
// operations turn those forms into the 20-character form and back.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zarn {

inline constexpr int kDrawingIdLength = 20;
// Longest comma-separated input a pattern is made from.
inline constexpr int kDrawingIdInputLimit = 26;
// Room for a comma-separated form: 20 characters, a comma between each two
// of at most 8 fields, and a terminator.
inline constexpr int kDrawingIdTextRoom = kDrawingIdLength + 7 + 1;

// Makes the 20-character name pattern of a comma-separated input. An empty
// text is replaced in place by the all-fields pattern, so `text` must have
// room for kDrawingIdInputLimit + 1 bytes. `pattern` gets 20 characters and
// a terminator, only on success. 0, or -132 when the text is rejected.
Status parse_drawing_id_pattern(char* text, char* pattern);

// Changes the fields of the 20-character name `base` named in the
// comma-separated `text`; empty fields keep base's characters. On success
// the new name (20 characters and a terminator) replaces `text`, which must
// have room for 21 bytes. 0, or -131 when the input is rejected.
Status apply_drawing_id_edit(const char* base, char* text);

// The fields of a 20-character name separated by commas; `out` needs
// kDrawingIdTextRoom bytes.
void format_drawing_id(const char* name, char* out);

// Copies the text without its commas; returns the length of the input.
int16_t strip_commas(const char* text, char* out);

// Writes ? over every field but the set field.
void wildcard_other_fields(char* name);

// "*" for the first field and ",*" for each further one ("*,*" by default).
void all_fields_pattern(char* out);

}  // namespace zarn
