#include "charset/name_characters.h"

#include <cstring>

#include "charset/code_page.h"
#include "platform/host.h"

namespace zarn {
namespace {

// The blank, the printable codes up to lower-case z and the letters of the
// store set; no braces, bar or tilde, no control code and no sign or
// box-drawing code.
bool allowed_in_name(unsigned char c) {
  return (c >= 0x20 && c <= 0x7A) || (c >= 0x80 && c <= 0x9A) || (c >= 0xA0 && c <= 0xA8) ||
         (c >= 0xBB && c <= 0xBE) || (c >= 0xC1 && c <= 0xD8);
}

}  // namespace

NameCheck check_name_characters(const char* text) {
  size_t size = std::strlen(text) + 1;
  Memory copy = host().allocate(size);
  if (!copy) return NameCheck::no_memory;
  std::memcpy(copy.get(), text, size);

  // Whether the conversion did anything does not matter: an empty text has
  // no character to refuse.
  convert_code_page(working_code_page, CP_STORE, reinterpret_cast<char*>(copy.get()), 0);

  for (const uint8_t* c = copy.get(); *c != 0; ++c) {
    if (!allowed_in_name(*c)) return NameCheck::refused;
  }
  return NameCheck::allowed;
}

}  // namespace zarn
