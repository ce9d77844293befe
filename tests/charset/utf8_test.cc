// Code page bytes as UTF-8, checked against the published code pages with a
// decoder of the test's own, the escaping of control bytes, and the way
// back from what was shown to the bytes.
#include "charset/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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

TEST(EscapeNameBytes, ABackslashIsDoubledOnlyWhereItWouldReadAsAnEscape) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case kCases[] = {
      {"A\x1B[2J", "A\\x1b[2J"},
      {"BACK\\SL", "BACK\\SL"},       // stands for itself
      {"A\\x1b", "A\\\\x1b"},          // the text \x1b, not ESC
      {"A\\\\", "A\\\\\\"},            // two backslashes: the first doubled
      {"A\\\x1B", "A\\\\\\x1b"},       // a backslash before an escape
      {"END\\", "END\\"},
      {" ~\x80\xFF", " ~\x80\xFF"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(escape_name_bytes(c.in), c.want);
  }
}

// Whatever bytes a name holds, what is shown of it is read back as those
// bytes, under either locale form and with either page: every byte alone,
// every pair of bytes among those that meet an escape, and longer names.
TEST(ReadTypedName, EveryNameShownIsReadBackByteForByte) {
  std::vector<std::string> names;
  for (int b = 0; b < 0x100; ++b) names.emplace_back(1, static_cast<char>(b));
  const std::string tricky = std::string("\\x1bX0f\x1B\x7F\x00\x8E\xE1 ", 13);
  for (const char a : tricky) {
    for (const char b : tricky) names.push_back(std::string{a, b});
  }
  names.push_back("\\\\x1b\\");
  names.push_back("B\x81LT-M6 \\xzz \\x4");
  for (const CodePageId page : {CP_437, CP_850}) {
    for (const bool utf8 : {true, false}) {
      for (const std::string& name : names) {
        SCOPED_TRACE(::testing::PrintToString(name) + " page " + std::to_string(page) + (utf8 ? " UTF-8" : " C"));
        const TypedName read = read_typed_name(shown_name(name, page, utf8), page, utf8);
        EXPECT_FALSE(read.unheld.has_value());
        EXPECT_EQ(read.bytes, name);
      }
    }
  }
}

TEST(ReadTypedName, UnicodeBecomesThePagesBytesAndWhatItCannotHoldIsNamed) {
  struct Case {
    std::string typed;
    CodePageId page;
    bool utf8;
    std::string bytes;
    char32_t unheld;  // 0: none
  };
  const Case kCases[] = {
      {"b\xC3\xBC*", CP_437, true, "b\x81*", 0},                   // u-umlaut
      {"\xC3\x9F\xC3\xA9", CP_437, true, "\xE1\x82", 0},           // sharp s, e-acute
      {"\xC3\xB8", CP_850, true, "\x9B", 0},                       // o with stroke
      {"\xC3\xB8", CP_437, true, "", 0xF8},                        // ... not in 437
      {"A\xE2\x82\xAC", CP_850, true, "", 0x20AC},                 // euro sign
      {"\xF0\x9F\x94\xA9", CP_437, true, "", 0x1F529},             // four bytes
      {"\xE2\x94\x82", CP_437, true, "\xB3", 0},                   // box drawing
      {"W\xE1SHER", CP_437, true, "W\xE1SHER", 0},                 // no UTF-8: the bytes
      {"\xC3", CP_437, true, "\xC3", 0},                           // cut short
      {"\xC0\x81", CP_437, true, "\xC0\x81", 0},                   // a longer form
      {"\xED\xA0\x80", CP_437, true, "\xED\xA0\x80", 0},           // a surrogate
      {"b\xC3\xBC", CP_437, false, "b\xC3\xBC", 0},                // another locale
      {"A\\x1B\\X1b", CP_437, true, "A\x1B\\X1b", 0},              // upper-case digits; \X is no escape
      {"\\xc3\\xbc", CP_437, true, "\xC3\xBC", 0},                 // an escape gives the byte itself
      {"A\\x4", CP_437, true, "A\\x4", 0},                         // too few digits
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed) + " page " + std::to_string(c.page));
    const TypedName read = read_typed_name(c.typed, c.page, c.utf8);
    if (c.unheld != 0) {
      ASSERT_TRUE(read.unheld.has_value());
      EXPECT_EQ(static_cast<long>(*read.unheld), static_cast<long>(c.unheld));
      EXPECT_EQ(read.bytes, "");
    } else {
      EXPECT_FALSE(read.unheld.has_value());
      EXPECT_EQ(read.bytes, c.bytes);
    }
  }
  EXPECT_EQ(utf8_character(0x20AC), "\xE2\x82\xAC");
  EXPECT_EQ(utf8_character(0x1F529), "\xF0\x9F\x94\xA9");
}

TEST(PadToShownWidth, AnEscapeTakesItsRoomFromThePadding) {
  struct Case {
    std::string field;
    size_t width;
    std::string want;
    size_t shown;  // its width as shown
  };
  const Case kCases[] = {
      {"NUT\x1B            ", 16, "NUT\x1B         ", 16},      // 7 shown + 9 blanks
      {"BOLT\x8E           ", 16, "BOLT\x8E           ", 16},  // one byte, one character
      {"A\x1B\x1B\x1B\x1B", 4, "A\x1B\x1B\x1B\x1B", 17},       // wider than its room: no blank
      {"    ", 4, "    ", 4},
      {"A\\x ", 4, "A\\x", 4},                                 // \x shown as \\x
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.field));
    const std::string padded = pad_to_shown_width(c.field, c.width);
    EXPECT_EQ(padded, c.want);
    EXPECT_EQ(shown_width(padded), c.shown);
  }
}

}  // namespace
}  // namespace zarn
