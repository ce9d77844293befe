#include "store/store_target.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zarn {
namespace {

struct Case {
  StoreLocation where;
  const char* group;  // as held
  const char* user;   // as held
  const char* folder;
  const char* index_name;
  const char* index_path;
  const char* second_path;
};

const Case kTargets[] = {
    {{"C", "GRP1", "SMITH"}, "GRP1", "SMITH", "c:\\dravik\\grp1", "smith00.xxx", "c:/dravik/grp1/smith00.xxx",
     "c:/dravik/grp1/smith11.xxx"},
    // The user is held upper-cased; the group keeps the case it came in.
    {{"n", "grp1", "jones"}, "grp1", "JONES", "n:\\dravik\\grp1", "jones00.xxx", "n:/dravik/grp1/jones00.xxx",
     "n:/dravik/grp1/jones11.xxx"},
    // The user's files end the group and user at their first blank; the
    // folder takes the group whole.
    {{"C", "G 1", "AB CD"}, "G 1", "AB CD", "c:\\dravik\\g 1", "ab00.xxx", "c:/dravik/g/ab00.xxx",
     "c:/dravik/g/ab11.xxx"},
    // No user: the group's paths alone count.
    {{"D", "PRTS", ""}, "PRTS", "", "d:\\dravik\\prts", "00.xxx", "d:/dravik/prts/00.xxx", "d:/dravik/prts/11.xxx"},
};

TEST(StoreTarget, ResolvesALocationIntoItsPaths) {
  for (const Case& c : kTargets) {
    SCOPED_TRACE(c.folder);
    const StoreTarget t = resolve_target(c.where);
    EXPECT_STREQ(t.drive(), c.where.drive);
    EXPECT_STREQ(t.group(), c.group);
    EXPECT_STREQ(t.user(), c.user);
    EXPECT_EQ(t.has_user(), c.user[0] != '\0');
    EXPECT_EQ(t.folder(), c.folder);
    EXPECT_EQ(t.control(), std::string(c.folder) + "\\groupctl.xxx");
    EXPECT_EQ(t.lock(), std::string(c.folder) + "\\lock.xxx");
    EXPECT_EQ(t.root(), std::string(c.folder).substr(0, 9));
    EXPECT_EQ(t.index_name(), c.index_name);
    EXPECT_EQ(t.index_path(), c.index_path);
    EXPECT_EQ(t.second_path(), c.second_path);
  }
}

TEST(StoreTarget, FormsModelFilesByKey) {
  const StoreTarget t = resolve_target(StoreLocation{"C", "Grp1", "SMITH"});
  EXPECT_EQ(t.model_file("050017"), "c:\\dravik\\grp1\\qv050017.xxx");
  EXPECT_EQ(t.revision_file("050017", 7), "c:\\dravik\\grp1\\qv050017.r07");
  EXPECT_EQ(t.revision_search("050017"), "c:\\dravik\\grp1\\qv050017.r*");
}

// The searches keep the case they are given; a file found in the folder is
// named in lower case, as every path of the group.
TEST(StoreTarget, SearchesKeepTheirCaseFoundFilesAreLowered) {
  struct Search {
    StoreTarget group;
    const char* groups;
    const char* files;
    const char* found;
  };
  const Search kSearches[] = {
      {resolve_group("C", "GRP1"), "C:\\DRAVIK\\????.", "C:\\DRAVIK\\GRP1\\*.*", "c:\\dravik\\grp1\\qv000001.r07"},
      {resolve_group("n", "Grp1"), "n:\\DRAVIK\\????.", "n:\\DRAVIK\\Grp1\\*.*", "n:\\dravik\\grp1\\qv000001.r07"},
      // Texts longer than their room are ended in it, as a location's fields.
      {resolve_group("CD", "GROUPS"), "C:\\DRAVIK\\????.", "C:\\DRAVIK\\GROU\\*.*", "c:\\dravik\\grou\\qv000001.r07"},
  };
  for (const Search& c : kSearches) {
    SCOPED_TRACE(c.files);
    EXPECT_EQ(c.group.groups_search(), c.groups);
    EXPECT_EQ(c.group.files_search(), c.files);
    EXPECT_EQ(c.group.file("QV000001.R07"), c.found);
    EXPECT_FALSE(c.group.has_user());
  }
}

TEST(StoreTarget, FieldsThatFillTheirRoomAreEndedInIt) {
  StoreLocation full;
  std::memset(full.drive, 'C', sizeof full.drive);
  std::memset(full.group, 'G', sizeof full.group);
  std::memset(full.user, 'u', sizeof full.user);
  const StoreTarget t = resolve_target(full);
  EXPECT_STREQ(t.drive(), "C");
  EXPECT_STREQ(t.group(), "GGGG");
  EXPECT_STREQ(t.user(), "UUUUUU");
  EXPECT_EQ(t.folder(), "c:\\dravik\\gggg");
  EXPECT_EQ(t.index_name(), "uuuuuu00.xxx");
}

TEST(StoreTarget, AnotherUserOfTheSameGroup) {
  const StoreTarget group = resolve_target(StoreLocation{"C", "GRP1", ""});
  const StoreTarget smith = group.with_user("smith");
  EXPECT_STREQ(smith.group(), "GRP1");
  EXPECT_STREQ(smith.user(), "SMITH");
  EXPECT_EQ(smith.index_path(), "c:/dravik/grp1/smith00.xxx");
  EXPECT_FALSE(group.with_user(nullptr).has_user());
  EXPECT_FALSE(group.with_user("  ").has_user());
}

}  // namespace
}  // namespace zarn
