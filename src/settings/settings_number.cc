#include "settings/settings_number.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace zarn {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Passes over leading blanks and an optional sign; `negative` tells which.
const char* skip_blanks_and_sign(const char* p, bool* negative) {
  while (is_blank(*p)) ++p;
  *negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  return p;
}

}  // namespace

double read_number(const char* text) {
  bool negative = false;
  const char* p = skip_blanks_and_sign(text, &negative);
  const char* start = p;
  size_t digits = 0;
  while (is_digit(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (is_digit(*p)) ++p, ++digits;
  }
  if (digits == 0) return 0.0;
  // An exponent counts only when digits follow its sign.
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (is_digit(*q)) {
      while (is_digit(*q)) ++q;
      p = q;
    }
  }
  double value = 0.0;
  std::from_chars_result r = std::from_chars(start, p, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: strtod gives HUGE_VAL or 0 here.
    std::string digits_only(start, p);
    value = std::strtod(digits_only.c_str(), nullptr);
  }
  return negative ? -value : value;
}

int16_t number_to_int16(double number) {
  if (!std::isfinite(number)) return 0;
  double kept = std::fmod(std::trunc(number), 65536.0);  // exact, in (-65536, 65536)
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(kept)));
}

uint8_t read_byte_integer(const char* text) {
  bool negative = false;
  const char* p = skip_blanks_and_sign(text, &negative);
  unsigned value = 0;
  while (is_digit(*p)) value = (value * 10 + static_cast<unsigned>(*p++ - '0')) & 0xFFu;
  return static_cast<uint8_t>(negative ? (0u - value) & 0xFFu : value);
}

}  // namespace zarn
