// Names as a person reads them: the bytes of a PC code page (the program's
// working code page) as UTF-8 text, for output to a terminal whose locale
// is UTF-8. Files and the message file keep the code page bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

// The text of code page `code_page` (CP_437, CP_850, or CP_ACTIVE: the one
// the host reports) as UTF-8. Bytes below 0x80 stay as they are (control
// characters too: what to show for them is the printer's choice); every
// other byte becomes the character the code page gives it. Any other set is
// taken as code page 437.
std::string convert_to_utf8(std::string_view text, int16_t code_page);

}  // namespace zarn
