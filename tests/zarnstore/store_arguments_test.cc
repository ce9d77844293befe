// The operands of the subcommands go through DRELLO's parsers: what they
// accept, what they refuse, and the names that could leave the store.
#include <gtest/gtest.h>

#include <string>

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
  ASSERT_TRUE(parse_model_pattern(layout, "bolt*", pattern));
  EXPECT_STREQ(pattern, "BOLT????????????????");
  ASSERT_TRUE(parse_model_pattern(layout, "*,0002", pattern));
  EXPECT_STREQ(pattern, "????????????????0002");
  for (const char* bad : {"", "a*b", "abc,12,x", ",", "abcdefghijklmnopqrstuvwxyz1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_model_pattern(layout, bad, pattern));
  }
  char name[21];
  ASSERT_TRUE(parse_model_name(layout, "part-a,0001", name));
  EXPECT_STREQ(name, "PART-A          0001");
  ASSERT_TRUE(parse_model_name(layout, "bolt", name));
  EXPECT_STREQ(name, "BOLT                ");
  EXPECT_FALSE(parse_model_name(layout, "bolt*", name));
  EXPECT_FALSE(parse_model_name(layout, "b?lt", name));
}

TEST(StoreArguments, DiskPathsFitTheirRoom) {
  EXPECT_TRUE(fits_transfer_path("parts.dat"));
  EXPECT_TRUE(fits_transfer_path(std::string(79, 'a')));
  EXPECT_FALSE(fits_transfer_path(std::string(80, 'a')));
  EXPECT_FALSE(fits_transfer_path(""));
}

}  // namespace
}  // namespace zarn
