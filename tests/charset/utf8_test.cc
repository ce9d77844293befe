#include "charset/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "charset/code_page.h"
#include "charset/data/published_code_pages.h"

namespace zarn {
namespace {

// The one character of a UTF-8 text, or -1 when it is not exactly one
// well-formed character of at most three bytes.
int decode_one(const std::string& t) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
  if (t.size() == 1 && b(0) < 0x80) return b(0);
  if (t.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) {
    const int u = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return u >= 0x80 ? u : -1;
  }
  if (t.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    const int u = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return u >= 0x800 ? u : -1;
  }
  return -1;
}

TEST(ConvertToUtf8, EveryByteBecomesThePublishedCharacterOfItsCodePage) {
  struct Case {
    int16_t code_page;
    const uint16_t* published;
  };
  const Case cases[] = {{CP_437, testing::kPublished437}, {CP_850, testing::kPublished850}};
  for (const Case& c : cases) {
    for (int byte = 0; byte < 0x100; ++byte) {
      SCOPED_TRACE(std::to_string(c.code_page) + " byte " + std::to_string(byte));
      const std::string one(1, static_cast<char>(byte));
      EXPECT_EQ(decode_one(convert_to_utf8(one, c.code_page)), c.published[byte]);
    }
  }
}

TEST(ConvertToUtf8, ATextIsConvertedByteByByte) {
  EXPECT_EQ(convert_to_utf8("B\x8E" "\x1b" "9\xB0", CP_437), "B\xC3\x84\x1b" "9\xE2\x96\x91");
  EXPECT_EQ(convert_to_utf8("", CP_850), "");
}

}  // namespace
}  // namespace zarn
