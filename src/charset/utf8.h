// Names shown to a person on a UTF-8 terminal: the bytes of a PC code page
// as UTF-8, and control bytes made visible.
#pragma once

#include <cstdint>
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

}  // namespace zarn
