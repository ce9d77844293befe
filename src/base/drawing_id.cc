#include "base/drawing_id.h"

#include <algorithm>
#include <cstring>

#include "charset/name_characters.h"
#include "charset/utf8.h"
#include "base/text_helpers.h"

namespace zarn {

namespace {

// Fields of the table in use: up to the first of width 0, at most eight.
int field_count(const DrawingIdLayout& layout) {
  int n = 0;
  while (n < DRAWING_ID_FIELD_COUNT && layout.fields[n].width != 0) ++n;
  return n;
}

int field_width(const DrawingIdLayout& layout, int field) { return layout.fields[field].width; }

// A table whose widths add up to more than 20 is cut at position 20.
int field_end(const DrawingIdLayout& layout, int start, int field) {
  return std::min(start + field_width(layout, field), kDrawingIdLength);
}

// One field of a comma-separated input: where it goes in the 20-character
// name and the text given for it.
struct FieldText {
  int start;          // its first position in the name
  int end;            // one past its last position
  const char* begin;  // its text, up to `stop` (a comma or the end of the input)
  const char* stop;
  bool after_comma;   // a comma stood just before it
};

// Walks the comma-separated `text` field by field of the layout (every
// field of the table, the ones past the input with empty texts); `place`
// puts one field's text into the name and answers false when it refuses it.
// False when a field is refused, or the input has more fields than the
// table or reaches beyond the 20 characters.
template <typename Place>
bool walk_fields(const DrawingIdLayout& layout, const char* text, Place place) {
  const int fields = field_count(layout);
  const char* cursor = text;
  bool after_comma = false;
  int position = 0;
  for (int field = 0; field < fields && position < kDrawingIdLength; ++field) {
    const int end = field_end(layout, position, field);
    const char* stop = cursor + std::strcspn(cursor, ",");
    if (!place(FieldText{position, end, cursor, stop, after_comma})) return false;
    position = end;
    cursor = stop;
    after_comma = *cursor == ',';
    if (after_comma) {
      if (field + 1 >= fields) return false;
      ++cursor;
    }
  }
  return *cursor == '\0';  // input left over reaches beyond the 20 characters
}

}  // namespace

Status parse_drawing_id_pattern(const DrawingIdLayout& layout, char* text, char* pattern,
                                PatternCharacters characters) {
  if (std::strlen(text) > kDrawingIdInputLimit) return Status::bad_name_pattern;
  if (characters == PatternCharacters::name_characters && check_name_characters(text) == NameCheck::refused) {
    return Status::bad_name_pattern;
  }
  if (text[0] == '\0') all_fields_pattern(layout, text);

  char made[kDrawingIdLength + 1];
  std::memset(made, ' ', kDrawingIdLength);
  made[kDrawingIdLength] = '\0';
  // An empty field stays blank; a short one is blank-padded.
  const bool placed = walk_fields(layout, text, [&made](const FieldText& f) {
    int position = f.start;
    for (const char* c = f.begin; c != f.stop; ++c) {
      if (position >= f.end) return false;
      if (*c == '*') {
        // The asterisk closes its field; as the text's last character it
        // also opens every field after it.
        const int fill_to = c[1] == '\0' ? kDrawingIdLength : f.end;
        for (int p = position; p < fill_to; ++p) made[p] = '?';
        position = f.end;
      } else {
        made[position++] = upper_case_char(*c);
      }
    }
    return true;
  });
  if (!placed) return Status::bad_name_pattern;

  std::memcpy(pattern, made, kDrawingIdLength + 1);
  return Status::ok;
}

Status apply_drawing_id_edit(const DrawingIdLayout& layout, const char* base, char* text) {
  char made[kDrawingIdLength + 1];
  size_t base_length = strnlen(base, kDrawingIdLength);
  std::memset(made, ' ', kDrawingIdLength);
  std::memcpy(made, base, base_length);
  made[kDrawingIdLength] = '\0';
  trim_trailing_blanks(text);

  const bool placed = walk_fields(layout, text, [&made](const FieldText& f) {
    int position = f.start;
    for (const char* c = f.begin; c != f.stop; ++c) {
      if (position >= f.end) return false;
      made[position++] = upper_case_char(*c);
    }
    // A field given is replaced whole. An empty one keeps base's characters,
    // but a trailing comma clears the field after it.
    const bool given = f.begin != f.stop;
    if (given || (f.after_comma && *f.stop == '\0')) {
      for (int p = position; p < f.end; ++p) made[p] = ' ';
    }
    return true;
  });
  if (!placed) return Status::bad_name_input;
  if (check_name_characters(made) == NameCheck::refused || !has_nonblank(made, kDrawingIdLength)) return Status::bad_name_input;

  std::memcpy(text, made, kDrawingIdLength + 1);
  return Status::ok;
}

void format_drawing_id(const DrawingIdLayout& layout, const char* name, char* out) {
  const int fields = field_count(layout);
  const size_t name_length = strnlen(name, kDrawingIdLength);
  int position = 0;
  int written = 0;
  for (int field = 0; field < fields; ++field) {
    const int end = field_end(layout, position, field);
    for (; position < end; ++position) {
      out[written++] = static_cast<size_t>(position) < name_length ? name[position] : ' ';
    }
    out[written++] = ',';
  }
  // The last comma gives way to the terminator.
  out[written > 0 ? written - 1 : 0] = '\0';
}

std::string format_drawing_id_shown(const DrawingIdLayout& layout, const char* name) {
  const int fields = field_count(layout);
  const size_t name_length = strnlen(name, kDrawingIdLength);
  std::string out;
  int position = 0;
  for (int field = 0; field < fields; ++field) {
    const int end = field_end(layout, position, field);
    std::string text;
    for (; position < end; ++position) {
      text += static_cast<size_t>(position) < name_length ? name[position] : ' ';
    }
    if (field > 0) out += ',';
    out += pad_to_shown_width(text, text.size());
  }
  return out;
}

int16_t strip_commas(const char* text, char* out) {
  const char* p = text;
  for (; *p != '\0'; ++p) {
    if (*p != ',') *out++ = *p;
  }
  *out = '\0';
  return static_cast<int16_t>(p - text);
}

void wildcard_other_fields(const DrawingIdLayout& layout, char* name) {
  const int fields = field_count(layout);
  int position = 0;
  for (int field = 0; field < fields; ++field) {
    const int end = field_end(layout, position, field);
    if (std::strncmp(layout.fields[field].name, layout.set_field, 2) != 0) {
      for (int p = position; p < end; ++p) name[p] = '?';
    }
    position = end;
  }
}

void all_fields_pattern(const DrawingIdLayout& layout, char* out) {
  const int fields = field_count(layout);
  for (int field = 0; field < fields; ++field) {
    if (field > 0) *out++ = ',';
    *out++ = '*';
  }
  *out = '\0';
}

}  // namespace zarn
