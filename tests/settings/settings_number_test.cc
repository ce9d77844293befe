/*
 * Checks how setting texts become numbers: the longest decimal prefix is read as a double, then
 * cut down to 16 bits or to one byte by wrapping, not by clamping.
 */
#include "settings/settings_number.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zarn {
namespace {

TEST(SettingsNumber, LongestDecimalPrefix) {
  struct Case {
    const char* text;
    double want;
  };
  // An exponent without digits is dropped, so "2e+" is 2. Hexadecimal, "inf" and "nan" are not
  // understood: "0x10" stops at the x and gives 0.
  const Case cases[] = {
      {"25.4", 25.4},   {"  -3.5mm", -3.5}, {"+7", 7},     {"1.", 1},      {".5", 0.5},
      {"-.25e1", -2.5}, {"2e", 2},          {"2e+", 2},    {"1e3x", 1000}, {"", 0},
      {".", 0},         {"-", 0},           {"abc", 0},    {"0x10", 0},    {"inf", 0},
      {"nan", 0},       {"\t4", 4},         {"1,5", 1},    {"1e999", HUGE_VAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_number(c.text), c.want);
  }
}

TEST(SettingsNumber, SixteenBitIntegers) {
  struct Case {
    double number;
    int16_t want;
  };
  // The fraction is cut towards zero first, then the value wraps: 66536 less 65536 is 1000, and
  // 32768 becomes -32768.
  const Case cases[] = {
      {65535, -1},  {65536 + 1000, 1000}, {-2.7, -2},   {6.9, 6},   {-65537, -1},
      // Far beyond 16 bits still gives a defined value (1e30 is a multiple
      // of 65536).
      {3 * 65536.0 + 5, 5}, {1e30, 0}, {1099511627776.0 + 9, 9}, {HUGE_VAL, 0}, {32768, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(number_to_int16(c.number), c.want);
  }
}

TEST(SettingsNumber, ByteWidths) {
  EXPECT_EQ(read_byte_integer(" 16"), 16);
  // 276 less 256 is 20; below, -56 plus 256 is 200.
  EXPECT_EQ(read_byte_integer("276"), 20);
  EXPECT_EQ(read_byte_integer("-56"), 200);
  EXPECT_EQ(read_byte_integer("4x"), 4);
  EXPECT_EQ(read_byte_integer("x4"), 0);
  EXPECT_EQ(read_byte_integer("99999999999999999999"), 255);  // 10^20 - 1 modulo 256
}

}  // namespace
}  // namespace zarn
