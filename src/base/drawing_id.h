// The drawing identifier: the 20-character model name made of the fixed-width
// fields of a layout (by default PN of 16 and FN of 4; a program makes its
// layout from its settings). Users write names and patterns field by field,
// separated by commas; these operations turn those forms into the
// 20-character form and back.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

namespace zarn {

// One field of the 20-character drawing identifier.
struct DrawingIdField {
  char name[3];   // up to 2 characters, upper case, terminated
  uint8_t width;  // characters in the identifier; 0 ends the list
};

inline constexpr int DRAWING_ID_FIELD_COUNT = 8;

// The field table and the set field (the one field wildcard_other_fields
// keeps). A table whose widths add up to more than 20 is cut at position 20.
struct DrawingIdLayout {
  DrawingIdField fields[DRAWING_ID_FIELD_COUNT] = {{"PN", 16}, {"FN", 4}};
  char set_field[3] = "PN";
};

inline constexpr int kDrawingIdLength = 20;
// Longest comma-separated input a pattern is made from.
inline constexpr int kDrawingIdInputLimit = 26;
// Room for a comma-separated form: 20 characters, a comma between each two
// of at most 8 fields, and a terminator.
inline constexpr int kDrawingIdTextRoom = kDrawingIdLength + 7 + 1;
// The 20-character name pattern that every model matches.
inline constexpr char kEveryModel[] = "????????????????????";

// Which characters a pattern may hold: those allowed in a store name
// (check_name_characters), or any, for a pattern that only looks for names
// the store holds already, whatever they hold.
enum class PatternCharacters { name_characters, any };

// Makes the 20-character name pattern of a comma-separated input. An empty
// text is replaced in place by the all-fields pattern, so `text` must have
// room for kDrawingIdInputLimit + 1 bytes. `pattern` gets 20 characters and
// a terminator, only on success. 0, or -132 when the text is rejected.
[[nodiscard]] Status parse_drawing_id_pattern(const DrawingIdLayout& layout, char* text, char* pattern,
                                              PatternCharacters characters = PatternCharacters::name_characters);

// Changes the fields of the 20-character name `base` named in the
// comma-separated `text`; empty fields keep base's characters. On success
// the new name (20 characters and a terminator) replaces `text`, which must
// have room for 21 bytes. 0, or -131 when the input is rejected.
[[nodiscard]] Status apply_drawing_id_edit(const DrawingIdLayout& layout, const char* base, char* text);

// The fields of a 20-character name separated by commas; `out` needs
// kDrawingIdTextRoom bytes.
void format_drawing_id(const DrawingIdLayout& layout, const char* name, char* out);

// As format_drawing_id, for a line that shows names escaped (see
// pad_to_shown_width): each field padded to its width as shown, so that
// the fields and columns after an escaped byte stay where they are.
std::string format_drawing_id_shown(const DrawingIdLayout& layout, const char* name);

// Copies the text without its commas; returns the length of the input.
int16_t strip_commas(const char* text, char* out);

// Writes ? over every field but the set field.
void wildcard_other_fields(const DrawingIdLayout& layout, char* name);

// "*" for the first field and ",*" for each further one ("*,*" by default).
void all_fields_pattern(const DrawingIdLayout& layout, char* out);

}  // namespace zarn
