#include "base/drawing_id.h"

#include <algorithm>
#include <cstring>

#include "charset/name_characters.h"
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

}  // namespace

Status parse_drawing_id_pattern(const DrawingIdLayout& layout, char* text, char* pattern) {
  if (std::strlen(text) > kDrawingIdInputLimit || check_name_characters(text) == NameCheck::refused) return Status::bad_name_pattern;
  if (text[0] == '\0') all_fields_pattern(layout, text);

  char made[kDrawingIdLength + 1];
  std::memset(made, ' ', kDrawingIdLength);
  made[kDrawingIdLength] = '\0';

  const int fields = field_count(layout);
  const char* cursor = text;
  int position = 0;
  for (int field = 0; field < fields && position < kDrawingIdLength; ++field) {
    const int width = field_width(layout, field);
    const int end = field_end(layout, position, field);
    int count = 0;
    for (; *cursor != '\0' && *cursor != ','; ++cursor) {
      if (count >= width || position > kDrawingIdLength - 1) return Status::bad_name_pattern;
      if (*cursor == '*') {
        // The asterisk closes its field; as the text's last character it
        // also opens every field after it.
        const int fill_to = cursor[1] == '\0' ? kDrawingIdLength : end;
        for (int p = position; p < fill_to; ++p) made[p] = '?';
        position = end;
        count = width;
      } else {
        made[position++] = upper_case_char(*cursor);
        ++count;
      }
    }
    position = end;  // an empty field stays blank; a short one is blank-padded
    if (*cursor == ',') {
      if (field + 1 >= fields) return Status::bad_name_pattern;
      ++cursor;
    }
  }
  // Input left over reaches beyond the 20 characters.
  if (*cursor != '\0') return Status::bad_name_pattern;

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

  const int fields = field_count(layout);
  const char* cursor = text;
  int position = 0;
  for (int field = 0; field < fields && position < kDrawingIdLength; ++field) {
    const int width = field_width(layout, field);
    const int end = field_end(layout, position, field);
    int count = 0;
    for (; *cursor != '\0' && *cursor != ','; ++cursor) {
      if (count >= width || position > kDrawingIdLength - 1) return Status::bad_name_input;
      made[position++] = upper_case_char(*cursor);
      ++count;
    }
    if (count > 0) {
      for (int p = position; p < end; ++p) made[p] = ' ';
    }
    position = end;  // an empty field keeps base's characters
    if (*cursor == ',') {
      if (field + 1 >= fields) return Status::bad_name_input;
      if (cursor[1] == '\0') {
        // A trailing comma clears the field after it.
        for (int p = position; p < field_end(layout, position, field + 1); ++p) made[p] = ' ';
      }
      ++cursor;
    }
  }
  if (*cursor != '\0') return Status::bad_name_input;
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
