// rebuild on a group written file by file: lost control and index files come
// back so that check passes; the lock of another program stops it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "drello_store.h"
#include "platform/host.h"
#include "program_runs.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// Each test starts with its own temporary drive holding the standard group files, which the
// programs reach as drive C. drive_ must stay declared before tree_: members are initialised in
// declaration order, and tree_ is built on the drive.
class RebuildCommand : public ::testing::Test {
 protected:
  void SetUp() override { build_standard_group_files(tree_); }
  TempDrive drive_;
  StoreTree tree_{drive_};
};

TEST_F(RebuildCommand, LostControlAndIndexFilesComeBack) {
  // The listings taken before the damage are the yardstick: after the rebuild both must come out
  // the same again.
  const std::string users = run_zarnstore({"users", "c:grp1"}).out;
  const std::string smith = run_zarnstore({"models", "c:grp1,smith"}).out;
  fs::remove(tree_.control_path("GRP1"));
  fs::remove(tree_.index_path("GRP1", "SMITH"));
  fs::remove(tree_.index_path("GRP1", "JONES"));
  // Shows that check notices the loss; otherwise the OK after the rebuild would prove nothing.
  ASSERT_EQ(run_zarnstore({"check", "c:grp1"}).exit_status, 1);

  ProgramRun r = run_zarnstore({"rebuild", "c:grp1"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("FOUND 2 USER(S) IN GROUP GRP1."), std::string::npos) << r.out;
  ProgramRun checked = run_zarnstore({"check", "c:grp1"});
  EXPECT_EQ(checked.out, "OK\n");
  EXPECT_EQ(checked.exit_status, 0);
  EXPECT_EQ(run_zarnstore({"users", "c:grp1"}).out, users);
  EXPECT_EQ(run_zarnstore({"models", "c:grp1,smith"}).out, smith);
}

TEST_F(RebuildCommand, EveryGroupOfADriveAndTheArguments) {
  // G2 has a control file naming BROWN and one model of BROWN, but no index file, so the run over
  // the drive meets a damaged group beside GRP1.
  tree_.put_control("G2", control_file_with_users({"BROWN"}));
  tree_.put_model("G2", "000001", image_model("GEAR", "000001", "BROWN"));  // its index is lost
  ProgramRun r = run_zarnstore({"rebuild", "c:"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("FOUND 1 USER(S) IN GROUP G2."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FOUND 2 USER(S) IN GROUP GRP1."), std::string::npos);
  // Needs the check on GRP1 above: a missing text gives npos, the largest value, and the
  // comparison would still hold.
  EXPECT_LT(r.out.find("GROUP G2."), r.out.find("GROUP GRP1."));  // in the list's order
  EXPECT_EQ(run_zarnstore({"check", "c:g2"}).out, "OK\n");
  EXPECT_EQ(run_zarnstore({"check", "c:grp1"}).out, "OK\n");

  ProgramRun missing = run_zarnstore({"rebuild", "c:grp9"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "zarnstore: no group C:GRP9: there is no folder " + tree_.group_dir("GRP9") + "\n");
  EXPECT_FALSE(fs::exists(tree_.group_dir("GRP9")));  // nothing made
  // These operands are refused with 64, before any group is looked for: a user after the group, no
  // colon, dots as the group name, a digit as the drive. A well-formed group that is not there
  // gives 1 instead.
  for (const char* bad : {"c:grp1,smith", "c", "c:..", "1:"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(run_zarnstore({"rebuild", bad}).exit_status, 64);
  }
}

TEST_F(RebuildCommand, TakesTheLockOnEveryDriveAndLeavesAHeldGroupAlone) {
  const Environment local = {{"ZARN_NETWORK_DRIVES", std::nullopt}};
  const Environment network = {{"ZARN_NETWORK_DRIVES", "C"}};
  // This missing index is the probe: it would come back if rebuild worked on the group in spite of
  // the lock.
  fs::remove(tree_.index_path("GRP1", "JONES"));
  for (const Environment& drives : {local, network}) {
    SCOPED_TRACE(drives[0].second ? "network drive" : "local drive");
    // Another program holds the group.
    File held;
    // The handle stays open during the runs below, and the assertion stops the test if the lock
    // was not obtained.
    ASSERT_EQ(host().open("C:\\DRAVIK\\GRP1\\lock.xxx",
                          kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDenyReadWrite, &held),
              HostError::ok);
    const std::string lock_line = "CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\n\n";
    ProgramRun one = run_zarnstore({"rebuild", "c:grp1"}, drives);
    EXPECT_EQ(one.exit_status, 2);
    EXPECT_EQ(one.out, lock_line);
    ProgramRun all = run_zarnstore({"rebuild", "c:"}, drives);
    EXPECT_EQ(all.exit_status, 2);
    EXPECT_EQ(all.out, lock_line);
    EXPECT_FALSE(fs::exists(tree_.index_path("GRP1", "JONES")));  // untouched
    // The lock file belongs to the holder, so a refused run must not delete it.
    EXPECT_TRUE(fs::exists(tree_.group_dir("GRP1") + "/lock.xxx"));
    // check takes no lock, and checks nothing while a change may be under way.
    EXPECT_EQ(run_zarnstore({"check", "c:grp1"}, drives).exit_status, 2);
    // The lock is closed and removed inside the loop because the next round opens the same file
    // again.
    held.close();
    ASSERT_EQ(host().remove("C:\\DRAVIK\\GRP1\\lock.xxx"), HostError::ok);
  }
  // The same damage is now repaired, so the refusals above came from the lock and not from the
  // state of the group.
  ProgramRun r = run_zarnstore({"rebuild", "c:grp1"}, local);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_FALSE(fs::exists(tree_.group_dir("GRP1") + "/lock.xxx"));  // released
  EXPECT_EQ(run_zarnstore({"check", "c:grp1"}).out, "OK\n");
}

}  // namespace
}  // namespace zarn::testing
