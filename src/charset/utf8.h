// Names shown to a person on a UTF-8 terminal: the bytes of a PC code page
// as UTF-8, and control bytes made visible; and the way back, for names a
// person types as they were shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "charset/code_page.h"

namespace zarn {

// The Unicode character of one byte of PC code page 437 or 850. CP_ACTIVE
// stands for the page the host reports (as convert_code_page takes it); any
// other set is read as 437.
char32_t pc_byte_to_unicode(uint8_t byte, CodePageId code_page);

// A text in a PC code page as UTF-8, byte by byte. Bytes below 0x80 (the
// control bytes among them) pass unchanged; see escape_control_bytes.
std::string convert_to_utf8(std::string_view text, CodePageId code_page);

// The bytes below 0x20 and 0x7F as \x1b (two lower-case hex digits); every
// other byte unchanged. A damaged field can hold ESC or SO, which a terminal
// would obey instead of showing.
std::string escape_control_bytes(std::string_view text);

// The form in which a name can be typed back: the control bytes as
// escape_control_bytes shows them, and a backslash doubled where it would
// otherwise be read as the start of an escape (before "x", another
// backslash or a control byte), so that read_typed_name gives every text
// back byte for byte. A name without control bytes or such a backslash is
// shown as it is.
std::string escape_name_bytes(std::string_view text);

// A name as zarnstore's lines show it: escape_name_bytes, then converted
// from the code page to UTF-8 when `utf8`, else the bytes as they are.
std::string shown_name(std::string_view text, CodePageId code_page, bool utf8);

// How many characters the shown form of `text` takes on a line (the same
// under either form of shown_name: each byte of the code page is one
// character, an escape as many as it has).
size_t shown_width(std::string_view text);

// A field of fixed room for a column: its text without its trailing blanks,
// then blanks until its shown width is `width` (none when it is wider), so
// that an escaped byte takes room from the padding instead of pushing the
// columns after it to the right.
std::string pad_to_shown_width(std::string_view field, size_t width);

// What read_typed_name made of a typed text.
struct TypedName {
  std::string bytes;               // the text in the code page
  std::optional<char32_t> unheld;  // a character the code page has no byte for
};

// A name or pattern typed by a person, back into the bytes of the code page:
// with `utf8` (the locale's character set is UTF-8) a text that is valid
// UTF-8 is converted character by character, and the first character the
// page cannot hold is given in `unheld` (bytes then empty); a text that is
// not valid UTF-8, or any text without `utf8`, is taken as the page's bytes
// as they are. Then the escapes of escape_name_bytes are undone: "\x" and
// two hexadecimal digits give that byte, "\\" one backslash; any other
// backslash stands for itself.
TypedName read_typed_name(std::string_view typed, CodePageId code_page, bool utf8);

// One character as UTF-8 (U+0000 to U+10FFFF).
std::string utf8_character(char32_t c);

}  // namespace zarn
