/*
 * Holds the text helpers that the settings code shares; they keep no state between calls.
 */
#include "settings/settings_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/host.h"

namespace zarn {

void set_text_field(char* field, size_t width, std::string_view text) {
  std::memset(field, 0, width);
  // The width must be at least 1, since width - 1 would wrap at 0.
  size_t n = text.size() < width - 1 ? text.size() : width - 1;
  std::memcpy(field, text.data(), n);
}

// "a,,b" gives "a" and "b". After a closing comma, start equals the size, so one more pass runs
// and adds nothing.
std::vector<std::string> comma_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return pieces;
}

std::string field_text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring uses up the first argument list, so the second pass needs its own copy. The extra
  // byte for the terminator is trimmed afterwards.
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

void write_settings_error(std::string_view text) { host().write_console(ConsoleStream::err, text); }

}  // namespace zarn
