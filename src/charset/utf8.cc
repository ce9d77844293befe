/*
 * Turns names held as PC code page bytes into text for display, and typed text back into such
 * bytes. On the way out, control bytes are escaped first and the result is then mapped through a
 * page table to UTF-8. On the way in the steps run in reverse: UTF-8 is decoded, each character is
 * looked up in the page, and the escapes are undone last. The escaping and unescaping rules must
 * change together, or a name copied from a listing no longer leads back to the same bytes.
 */
#include "charset/utf8.h"

#include <cstdio>

namespace zarn {

namespace {

// The upper halves (0x80 to 0xFF); the lower halves are ASCII in both pages.
constexpr char16_t kPc437Upper[128] = {
    /* 80 */ 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    /* 88 */ 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    /* 90 */ 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    /* 98 */ 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    /* A0 */ 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    /* A8 */ 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    /* B0 */ 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    /* B8 */ 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    /* C0 */ 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    /* C8 */ 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    /* D0 */ 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    /* D8 */ 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    /* E0 */ 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    /* E8 */ 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    /* F0 */ 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    /* F8 */ 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The index is the byte less 0x80, so the order of entries is the mapping itself. The pages differ
// in places: 0x9B is U+00A2 in page 437 but U+00F8 here, where U+00A2 sits at 0xBD.
constexpr char16_t kPc850Upper[128] = {
    /* 80 */ 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    /* 88 */ 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    /* 90 */ 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    /* 98 */ 0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    /* A0 */ 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    /* A8 */ 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    /* B0 */ 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    /* B8 */ 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    /* C0 */ 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    /* C8 */ 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    /* D0 */ 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    /* D8 */ 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    /* E0 */ 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    /* E8 */ 0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    /* F0 */ 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    /* F8 */ 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Every character of both pages lies below U+10000: one to three bytes; a
// character typed may need four.
void append_utf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // For example U+20A7 becomes E2 82 A7: the top 4 bits, then two groups of 6.
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_control_byte(uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

// The characters of a UTF-8 text, or nothing when it is not valid UTF-8:
// a sequence cut short, a continuation byte out of place, a longer form
// than the character needs, a surrogate or a value above U+10FFFF.
std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length = 0;
    char32_t c = 0;
    // The smallest value that needs a sequence of this length; anything below it was written in a
    // longer form than necessary.
    char32_t least = 0;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      c = lead & 0x1F;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      c = lead & 0x0F;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      c = lead & 0x07;
      least = 0x10000;
    } else {
      return std::nullopt;
    }
    // Checked before the continuation bytes are read, so the loop below stays inside the text.
    if (text.size() - i < length) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      // C3 A9 gives 3 from the lead byte, then 3 * 64 + 0x29 = 0xE9.
      c = (c << 6) | (next & 0x3F);
    }
    // C0 80 would decode to 0, which is below 0x80, and is refused here.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += length;
  }
  return out;
}

// The byte of the page that stands for `c`, if the page has one.
std::optional<uint8_t> unicode_to_pc_byte(char32_t c, CodePageId code_page) {
  if (c < 0x80) return static_cast<uint8_t>(c);
  // The page must already be resolved: CP_ACTIVE would silently pick the 437 table.
  // read_typed_name resolves it before calling.
  const char16_t* upper = code_page == CP_850 ? kPc850Upper : kPc437Upper;
  for (int i = 0; i < 128; ++i) {
    if (upper[i] == c) return static_cast<uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes escape_name_bytes.
std::string unescape_name_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The doubled backslash is tested first and both characters are consumed, so an x after the
    // pair is plain text and does not start an escape.
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (c == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex_digit(text[i + 2]) >= 0 &&
               hex_digit(text[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3])));
      i += 3;
    } else {
      // A backslash that starts neither form stands for itself, as escape_name_bytes leaves it
      // single in that case.
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

char32_t pc_byte_to_unicode(uint8_t byte, CodePageId code_page) {
  if (byte < 0x80) return byte;
  // Only bytes from 0x80 up depend on the page, so the host is not asked for an ASCII byte.
  if (code_page == CP_ACTIVE) code_page = query_active_code_page();
  const char16_t* upper = code_page == CP_850 ? kPc850Upper : kPc437Upper;
  return upper[byte - 0x80];
}

std::string convert_to_utf8(std::string_view text, CodePageId code_page) {
  // Resolved once here; otherwise pc_byte_to_unicode would ask the host again for each upper byte.
  if (code_page == CP_ACTIVE) code_page = query_active_code_page();
  std::string out;
  out.reserve(text.size());
  for (const char c : text) append_utf8(pc_byte_to_unicode(static_cast<uint8_t>(c), code_page), &out);
  return out;
}

// Backslashes pass through unchanged, so a control byte and a literal \x01 look alike in the
// result. Where the text must be read back, escape_name_bytes is the one to use.
std::string escape_control_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string escape_name_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (is_control_byte(byte)) {
      // Four characters and the terminator.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
      continue;
    }
    out.push_back(text[i]);
    // A backslash is doubled only where the output after it could be misread as part of an escape:
    // before another backslash, an x, or a control byte, whose own escape begins with a backslash.
    // So A\x41 is written A\\x41 and reads back as typed, while A\B stays as it is.
    if (text[i] == '\\' && i + 1 < text.size()) {
      const auto next = static_cast<uint8_t>(text[i + 1]);
      if (next == '\\' || next == 'x' || is_control_byte(next)) out.push_back('\\');
    }
  }
  return out;
}

std::string shown_name(std::string_view text, CodePageId code_page, bool utf8) {
  const std::string escaped = escape_name_bytes(text);
  // Escaping works on page bytes and adds only ASCII, which the conversion to UTF-8 leaves alone.
  return utf8 ? convert_to_utf8(escaped, code_page) : escaped;
}

// Counts page bytes after escaping, one column each. The length of the UTF-8 form would be too
// large, since an upper character takes two or three bytes there.
size_t shown_width(std::string_view text) { return escape_name_bytes(text).size(); }

// The result is still unescaped; only its padding allows for the escapes. With width 16, an A
// followed by byte 0x01 shows as 5 characters, so 11 blanks are added and 13 bytes returned. A
// field that already shows wider than the width is not cut.
std::string pad_to_shown_width(std::string_view field, size_t width) {
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  std::string out(field);
  const size_t shown = shown_width(field);
  if (shown < width) out.append(width - shown, ' ');
  return out;
}

TypedName read_typed_name(std::string_view typed, CodePageId code_page, bool utf8) {
  if (code_page == CP_ACTIVE) code_page = query_active_code_page();
  TypedName result;
  // Input that is not to be read as UTF-8, or is not valid UTF-8, keeps these bytes and is taken
  // as text of the page.
  std::string bytes(typed);
  if (utf8) {
    if (const std::optional<std::u32string> characters = decode_utf8(typed)) {
      bytes.clear();
      for (const char32_t c : *characters) {
        const std::optional<uint8_t> byte = unicode_to_pc_byte(c, code_page);
        if (!byte) {
          // The first character the page lacks ends the reading; it is reported in unheld and
          // bytes is not filled in.
          result.unheld = c;
          return result;
        }
        bytes.push_back(static_cast<char>(*byte));
      }
    }
  }
  // Undone only after the page lookup, because an escape may name any byte value, such as \xe1,
  // which would not be valid UTF-8 by itself.
  result.bytes = unescape_name_bytes(bytes);
  return result;
}

std::string utf8_character(char32_t c) {
  std::string out;
  append_utf8(c, &out);
  return out;
}

}  // namespace zarn
