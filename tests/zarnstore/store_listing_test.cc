// groups and users on groups written file by file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "drello_store.h"
#include "program_runs.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

// The steps share one store and run in order: the full listings come first, because removing an
// index file later changes what users prints for GRP1.
TEST(StoreListing, GroupsAndUsersOfAStoreWrittenFileByFile) {
  TempDrive drive;
  StoreTree tree(drive);
  build_standard_group_files(tree);
  tree.put_control("G2", control_file_with_users({}));
  tree.make_group("NOCTL");  // no control file: not a group to list
  ProgramRun groups = run_zarnstore({"groups", "c:"});
  EXPECT_EQ(groups.exit_status, 0) << groups.err;
  EXPECT_EQ(groups.out, "G2\nGRP1\n");

  ProgramRun users = run_zarnstore({"users", "c:grp1"});
  EXPECT_EQ(users.exit_status, 0) << users.err;
  // JONES has number 01 and one model, SMITH number 00 and three, so the lines are not in order of
  // number.
  EXPECT_EQ(users.out, "JONES  01     1\nSMITH  00     3\n");
  EXPECT_EQ(run_zarnstore({"users", "c:g2"}).out, "");  // a group without users

  // JONES is still listed without this file, with a message in place of number and count, and
  // SMITH after it must still be counted.
  std::filesystem::remove(tree.index_path("GRP1", "JONES"));
  ProgramRun broken = run_zarnstore({"users", "c:grp1"});
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_EQ(broken.out, "JONES  -- INDEX FILE CANNOT BE READ.\nSMITH  00     3\n");

  ProgramRun missing = run_zarnstore({"users", "c:none"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "zarnstore: no group C:NONE: there is no folder " + drive.path("dravik/none") + "\n");
  EXPECT_EQ(run_zarnstore({"groups", "d:"}).out, "");  // a drive without a store
  // In turn: no drive, a group where groups takes a drive alone, no group, and a user where users
  // takes a group.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"groups"}, {"groups", "c:grp1"},
                                              {"users", "c:"}, {"users", "c:grp1,smith"}}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    EXPECT_EQ(run_zarnstore(bad).exit_status, 64);
  }
}

}  // namespace
}  // namespace zarn::testing
