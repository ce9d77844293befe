// The operands of the subcommands go through DRELLO's parsers: what they
// accept, what they refuse, and the names that could leave the store; names
// and patterns typed in the locale's character set.
#include <gtest/gtest.h>

#include <string>

#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "zarnstore/store_arguments.h"

namespace zarn {
namespace {

TEST(StoreArguments, UserLocations) {
  struct Case {
    const char* text;
    bool ok;
    const char* drive;
    const char* group;
    const char* user;
  };
  const Case cases[] = {
      {"c:grp1,smith", true, "C", "GRP1", "SMITH"},
      {"D:G,ABCDEF", true, "D", "G", "ABCDEF"},
      {"c:grp1", false, "", "", ""},          // no user
      {"c:grp1,", false, "", "", ""},         // an empty user names no user
      {"c:group,u", false, "", "", ""},       // group of 5
      {"c:g,abcdefg", false, "", "", ""},     // user of 7
      {"c:,smith", false, "", "", ""},        // empty group
      {"cgrp1,smith", false, "", "", ""},     // no colon
      {"1:grp1,smith", false, "", "", ""},    // not a drive letter
      {"c:..,smith", false, "", "", ""},      // would leave the store
      {"c:g/h,smith", false, "", "", ""},
      {"c:grp1,a\\b", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StoreLocation l;
    ASSERT_EQ(parse_user_location(c.text, &l), c.ok);
    if (!c.ok) continue;
    EXPECT_STREQ(l.drive, c.drive);
    EXPECT_STREQ(l.group, c.group);
    EXPECT_STREQ(l.user, c.user);
    EXPECT_EQ(location_text(l), std::string(c.drive) + ":" + c.group + "," + c.user);
  }
}

TEST(StoreArguments, GroupAndDriveLocations) {
  StoreLocation l;
  ASSERT_TRUE(parse_group_location("c:grp1", &l));
  EXPECT_STREQ(l.drive, "C");
  EXPECT_STREQ(l.group, "GRP1");
  EXPECT_STREQ(l.user, "");
  EXPECT_EQ(location_text(l), "C:GRP1");
  for (const char* bad : {"c:", "c:grp1,smith", "c:group", "grp1", "c:..", "c:a*"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_group_location(bad, &l));
  }
  StoreLocation d;
  ASSERT_TRUE(parse_drive_location("e:", &d));
  EXPECT_STREQ(d.drive, "E");
  EXPECT_STREQ(d.group, "");
  for (const char* bad : {"e", "e:grp1", "ee:", "1:", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_drive_location(bad, &d));
  }
}

TEST(StoreArguments, NamesAndPatternsTakeTheDrawingIdentifierForm) {
  // The default field table, as the program has it without a settings file.
  const DrawingIdLayout layout;
  char pattern[21];
  std::string why;
  ASSERT_TRUE(parse_model_pattern(layout, "bolt*", pattern, &why));
  EXPECT_STREQ(pattern, "BOLT????????????????");
  ASSERT_TRUE(parse_model_pattern(layout, "*,0002", pattern, &why));
  EXPECT_STREQ(pattern, "????????????????0002");
  for (const char* bad : {"", "a*b", "abc,12,x", ",", "abcdefghijklmnopqrstuvwxyz1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_model_pattern(layout, bad, pattern, &why));
    EXPECT_EQ(why, std::string("not a model name pattern: '") + bad + "'");
  }
  char name[21];
  ASSERT_TRUE(parse_model_name(layout, "part-a,0001", name, &why));
  EXPECT_STREQ(name, "PART-A          0001");
  ASSERT_TRUE(parse_model_name(layout, "bolt", name, &why));
  EXPECT_STREQ(name, "BOLT                ");
  EXPECT_FALSE(parse_model_name(layout, "bolt*", name, &why));
  EXPECT_FALSE(parse_model_name(layout, "b?lt", name, &why));
}

// The locale and the code page as a test sets them.
class TypingHost : public FaultyHost {
 public:
  TypingHost() : FaultyHost(host()) {}
  bool locale_is_utf8() override { return utf8; }
  bool utf8 = true;
};

// Names are typed as the listings show them: in the locale's character set
// and with their escapes, into the bytes of the code page in use; whatever
// the page holds may stand in them, what it cannot hold is refused by name.
TEST(StoreArguments, NamesAreTypedInTheLocalesCharacterSet) {
  struct Case {
    const char* typed;
    int code_page;
    bool utf8;
    const char* name;  // the 20 bytes, or null when refused
    const char* why;   // the start of the refusal
  };
  const Case kCases[] = {
      {"b\xc3\xbclt-m6", 437, true, "B\x81LT-M6             ", nullptr},            // u-umlaut
      {"w\xc3\x9fsher-6,2", 437, true, "W\xe1SHER-6        2   ", nullptr},         // sharp s
      {"w\xc3\x9fsher-6,2", 850, true, "W\xe1SHER-6        2   ", nullptr},
      {"caf\xc3\xa9", 437, true, "CAF\x82                ", nullptr},               // e-acute
      {"\xc3\xb8", 850, true, "\x9b                   ", nullptr},                 // o-stroke: 850 only
      {"\xc3\xb8", 437, true, nullptr, "'\xc3\xb8' (U+00F8) in '\xc3\xb8' is no character of code page 437"},
      {"b\xe2\x82\xac", 437, true, nullptr, "'\xe2\x82\xac' (U+20AC) in 'b\xe2\x82\xac' is no character of code page 437"},
      // Not UTF-8: the bytes as they are, as they always were.
      {"w\xe1sher-6,2", 437, true, "W\xe1SHER-6        2   ", nullptr},
      // Another locale: every text is the page's bytes.
      {"b\xc3\xbc", 437, false, "B\xc3\xbc                 ", nullptr},
      // The escapes of the listings, and a backslash that stands for itself.
      {"b\\x1blt-m8", 437, true, "B\x1bLT-M8             ", nullptr},
      {"del\\x7f", 437, true, "DEL\x7f                ", nullptr},
      {"a\\\\x1b", 437, true, "A\\X1B               ", nullptr},
      {"back\\sl", 437, true, "BACK\\SL             ", nullptr},
  };
  const DrawingIdLayout layout;
  TypingHost typing;
  ScopedHost scoped(&typing);
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.typed)) + " code page " + std::to_string(c.code_page));
    typing.set_code_page(c.code_page);
    typing.utf8 = c.utf8;
    char name[21] = {};
    std::string why;
    ASSERT_EQ(parse_model_name(layout, c.typed, name, &why), c.name != nullptr) << why;
    if (c.name != nullptr) {
      EXPECT_EQ(std::string(name, 20), std::string(c.name, 20));
    } else {
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
  }
}

TEST(StoreArguments, DiskPathsFitTheirRoom) {
  EXPECT_TRUE(fits_transfer_path("parts.dat"));
  EXPECT_TRUE(fits_transfer_path(std::string(79, 'a')));
  EXPECT_FALSE(fits_transfer_path(std::string(80, 'a')));
  EXPECT_FALSE(fits_transfer_path(""));
}

}  // namespace
}  // namespace zarn
