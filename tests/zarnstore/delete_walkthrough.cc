/*
 * Runs zarnstore delete step by step until the standard group is gone, comparing status, output
 * and remaining files after each step. The steps depend on their order: JONES has to go before
 * SMITH's last model, so that WASHER ends both the user and the group. The caller's expect_sound
 * runs only while GRP1 still exists.
 */
#include "delete_walkthrough.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "program_runs.h"

namespace zarn::testing {

namespace fs = std::filesystem;

void expect_models_deleted_in_turn(const StoreTree& tree, const std::function<void()>& expect_sound,
                                   const std::string& jones, const std::string& plate) {
  ProgramRun one = run_zarnstore({"delete", "c:grp1,smith", "nut"});
  EXPECT_EQ(one.exit_status, 0) << one.err;
  EXPECT_EQ(one.out, "    R/W C  GRP1 SMITH  NUT             ,     DELETE SUCCESSFUL.\n1 model: 1 deleted, 0 failed\n");
  EXPECT_FALSE(fs::exists(tree.model_path("GRP1", "000002")));
  EXPECT_EQ(run_zarnstore({"users", "c:grp1"}).out, "JONES  01     1\nSMITH  00     2\n");
  expect_sound();

  // A user's last model goes, and the user with it.
  ProgramRun last = run_zarnstore({"delete", jones, plate});
  EXPECT_EQ(last.exit_status, 0) << last.err;
  // Only the end of the output is compared, from the line break after the model's row onwards, so
  // the row itself is left open.
  EXPECT_NE(last.out.find("\nuser C:GRP1,JONES removed with its last model\n1 model: 1 deleted, 0 failed\n"),
            std::string::npos)
      << last.out;
  EXPECT_FALSE(fs::exists(tree.index_path("GRP1", "JONES")));
  EXPECT_FALSE(fs::exists(tree.model_path("GRP1", "010001")));
  EXPECT_EQ(run_zarnstore({"users", "c:grp1"}).out, "SMITH  00     2\n");
  expect_sound();

  // NUT went in the first step; a name that matches nothing prints no summary, only the error.
  ProgramRun missing = run_zarnstore({"delete", "c:grp1,smith", "nut"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "zarnstore: no model nut in C:GRP1,SMITH\n");
  EXPECT_EQ(missing.out, "");

  // A pattern deletes what it matches, here one model.
  ProgramRun pattern = run_zarnstore({"delete", "c:grp1,smith", "b*"});
  EXPECT_EQ(pattern.exit_status, 0) << pattern.err;
  EXPECT_EQ(pattern.out, "    R/W C  GRP1 SMITH  BOLT            ,     DELETE SUCCESSFUL.\n1 model: 1 deleted, 0 failed\n");
  EXPECT_FALSE(fs::exists(tree.group_dir("GRP1") + "/qv000001.r01"));  // its revision file went too

  // The group's last model goes, and the group with it.
  ProgramRun group = run_zarnstore({"delete", "c:grp1,smith", "washer"});
  EXPECT_EQ(group.exit_status, 0) << group.err;
  EXPECT_EQ(group.out,
            "    R/W C  GRP1 SMITH  WASHER          ,     DELETE SUCCESSFUL.\n"
            "user C:GRP1,SMITH removed with its last model\n"
            "group C:GRP1 removed with its last user\n"
            "1 model: 1 deleted, 0 failed\n");
  EXPECT_FALSE(fs::exists(tree.group_dir("GRP1")));
  EXPECT_EQ(run_zarnstore({"groups", "c:"}).out, "");
  // With the folder gone the error names the missing group, not the model, and the last check
  // makes sure the failed delete didn't create the folder again.
  ProgramRun gone = run_zarnstore({"delete", "c:grp1,smith", "bolt"});
  EXPECT_EQ(gone.exit_status, 1);
  EXPECT_EQ(gone.err, "zarnstore: no group C:GRP1: there is no folder " + tree.group_dir("GRP1") + "\n");
  EXPECT_FALSE(fs::exists(tree.group_dir("GRP1")));
}

}  // namespace zarn::testing
