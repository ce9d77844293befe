// Reading numbers out of settings values, as the C library's "%lf" and
// atoi would read them, but without their locale and their hexadecimal,
// infinity and not-a-number forms.
#pragma once

#include <cstdint>

namespace zarn {

// Leading blanks passed over, then the longest prefix that forms a decimal
// number (sign, digits, decimal point and digits, exponent); 0 when there is
// none.
double read_number(const char* text);

// The number truncated toward zero and kept in 16 bits (modulo 65536).
int16_t number_to_int16(double number);

// Leading blanks passed over, an optional sign, then decimal digits; kept
// modulo 256 (the width of a drawing identifier field).
uint8_t read_byte_integer(const char* text);

}  // namespace zarn
