// Code page bytes as UTF-8, checked against the published code pages with a
// decoder of the test's own, and the escaping of control bytes.
#include "charset/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "charset/data/published_code_pages.h"
#include "code_page_host.h"

namespace zarn {
namespace {

using testing::kPublished437;
using testing::kPublished850;

// The one character of a UTF-8 sequence, or -1 when it is not exactly one
// well-formed shortest sequence.
long decode_one(const std::string& s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1 && b(0) < 0x80) return b(0);
  if (s.size() == 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) {
    const long c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return c >= 0x80 ? c : -1;
  }
  if (s.size() == 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    const long c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return c >= 0x800 ? c : -1;
  }
  return -1;
}

TEST(ConvertToUtf8, EveryByteOfBothPagesIsItsPublishedCharacter) {
  struct Page {
    CodePageId id;
    const uint16_t* published;
  };
  for (const Page& page : {Page{CP_437, kPublished437}, Page{CP_850, kPublished850}}) {
    for (int byte = 0; byte < 0x100; ++byte) {
      SCOPED_TRACE(std::to_string(page.id) + " byte " + std::to_string(byte));
      const std::string one(1, static_cast<char>(byte));
      EXPECT_EQ(decode_one(convert_to_utf8(one, page.id)), page.published[byte]);
      EXPECT_EQ(pc_byte_to_unicode(static_cast<uint8_t>(byte), page.id), page.published[byte]);
    }
  }
}

TEST(ConvertToUtf8, TextsKeepTheirOrderAndAsciiPassesUnchanged) {
  struct Case {
    const char* in;
    CodePageId page;
    const char* want;
  };
  const Case kCases[] = {
      {"BOLT\x8E", CP_437, "BOLT\xC3\x84"},           // A with diaeresis
      {"\xE1" "X\x9D", CP_437, "\xC3\x9FX\xC2\xA5"},  // sharp s, yen
      {"\x9D", CP_850, "\xC3\x98"},                   // O with stroke in 850
      {"\xB0\x1B", CP_437, "\xE2\x96\x91\x1B"},       // shade, ESC left to the escaping
      {"", CP_437, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(convert_to_utf8(c.in, c.page), c.want);
  }
}

class ActivePageUtf8 : public testing::CodePageTest {};

TEST_F(ActivePageUtf8, TheActivePageIsTheOneTheHostReports) {
  host_.set_code_page(850);
  EXPECT_EQ(convert_to_utf8("\x9D", CP_ACTIVE), "\xC3\x98");
  host_.set_code_page(std::nullopt);
  EXPECT_EQ(convert_to_utf8("\x9D", CP_ACTIVE), "\xC2\xA5");
}

TEST(EscapeControlBytes, ControlBytesAreShownAsHex) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case kCases[] = {
      {"A\x1B[2J", "A\\x1b[2J"},
      {std::string("\x00\x0E\x1F\x7F", 4), "\\x00\\x0e\\x1f\\x7f"},
      {" ~\x80\xFF", " ~\x80\xFF"},  // space, tilde and high bytes pass
      {"a\\b", "a\\b"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(escape_control_bytes(c.in), c.want);
  }
}

}  // namespace
}  // namespace zarn
