/*
 * Checks the DOS path helpers on plain strings, with no drive or host involved: a table of names
 * goes through the mask matcher, and single calls pin drive letters, path splitting and drive
 * lists.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

struct MaskCase {
  const char* name;
  const char* mask;
  bool match;
};

const MaskCase kMasks[] = {
    {"grp1", "????.", true},      {"GRP", "????.", true},        {"group", "????.", false},
    {"grp1.x", "????.", false},   {"anything.abc", "*.*", true}, {"noext", "*.*", true},
    {"qv000001.r01", "qv000001.r*", true},                      {"QV000001.R07", "qv000001.r*", true},
    {"qv000001.xxx", "qv000001.r*", false},                     {"qv050001.xxx", "qv05*.xxx", true},
    {"qv060001.xxx", "qv05*.xxx", false},                       {"smith00.xxx", "*.xxx", true},
    {"smith00.xx", "*.xxx", false},                              {"ab", "a?", true},
    {"a", "a?", true},            {"abc", "a?", false},          {".", "????.", true},
};

TEST(DosMask, MatchesInEightThreeFashion) {
  for (const MaskCase& c : kMasks) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
    EXPECT_EQ(dos_mask_match(c.name, c.mask), c.match);
  }
}

TEST(DosPath, DriveLetterAndComponents) {
  EXPECT_EQ(path_drive_letter("c:\\dravik"), 'C');
  EXPECT_EQ(path_drive_letter("Z:"), 'Z');
  EXPECT_EQ(path_drive_letter("1:\\x"), 0);
  EXPECT_EQ(path_drive_letter("/srv/x"), 0);
  // Either slash separates, and the empty pieces around leading or doubled ones are dropped.
  EXPECT_EQ(split_path_components("\\dravik//grp1\\x.xxx"),
            (std::vector<std::string>{"dravik", "grp1", "x.xxx"}));
  EXPECT_TRUE(drive_listed("nm", 'N'));
  EXPECT_FALSE(drive_listed("NM", 'C'));
}

}  // namespace
}  // namespace zarn
