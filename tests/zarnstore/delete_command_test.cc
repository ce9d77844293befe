// delete on a group written file by file: the model with its files, a user's
// last model with the user, the group's last with the group; refusals; the
// lock of another program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "delete_walkthrough.h"
#include "drello_store.h"
#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "store/group_lock.h"
#include "support/child_process.h"
#include "program_runs.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "zarnstore/cli.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// Every test starts from a freshly written standard group on a drive of its own. tree_ is built
// from drive_, so drive_ has to stay declared first: members are constructed in the order of their
// declaration.
class DeleteCommand : public ::testing::Test {
 protected:
  void SetUp() override { build_standard_group_files(tree_); }
  // The check covers the whole group and its output must be exactly OK, so this is for use only
  // while the group still exists.
  void expect_sound() { EXPECT_EQ(run_zarnstore({"check", "c:grp1"}).out, "OK\n"); }
  TempDrive drive_;
  StoreTree tree_{drive_};
};

// The walkthrough is a free function and can't reach the fixture, so the soundness check goes in
// as a lambda that holds this. The capitals stand in for the small letters used by the other
// tests.
TEST_F(DeleteCommand, ModelUserAndGroupGoInTurn) {
  expect_models_deleted_in_turn(tree_, [this] { expect_sound(); }, "C:GRP1,JONES", "PLATE");
}

// Several names and patterns in one run: each model once, in index order;
// an operand that matches nothing is told and gives 1, the others still go.
// A dry run tells the same and changes nothing.
// The group goes with its last user; a history that cannot be moved beside
// the store goes with it, and the error stream says why (the host's error).
TEST_F(DeleteCommand, AHistoryThatCannotBeKeptIsToldWithItsCause) {
  write_host_file(tree_.group_dir("GRP1") + "/history.zh", std::string("kept\n"));
  // PLATE is the only model of JONES, so this run takes that user away. SMITH is then the last
  // user, and deleting his three models below takes the group as well.
  ASSERT_EQ(run_zarnstore({"delete", "c:grp1,jones", "plate"}).exit_status, 0);
  FaultyHost faulty(host());
  faulty.capture_console(true);
  faulty.fail_calls_named("move_up_new");
  int status = -1;
  {
    // The command runs inside this process, because a program started by run_zarnstore would not
    // see the faulty host. The block ends before the results are examined.
    ScopedHost use(&faulty);
    std::vector<std::string> args = {"zarnstore", "delete", "c:grp1,smith", "bolt", "nut", "washer"};
    // argv points into the strings of args, so args must not change once the pointers are taken.
    // The closing null pointer is not counted: argc is 6 while argv has 7 entries.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    status = zarnstore_main(static_cast<int>(args.size()), argv.data());
  }
  // Losing the history does not make the delete fail: the models went, so the status is still 0.
  EXPECT_EQ(status, 0) << faulty.console_err();
  EXPECT_NE(faulty.console_out().find("group C:GRP1 removed with its last user"), std::string::npos)
      << faulty.console_out();
  const std::string& err = faulty.console_err();
  // The message is matched in two pieces, since the part of the file name between them is left
  // open.
  EXPECT_NE(err.find("zarnstore: the history of C:GRP1 could not be kept beside the store (it cannot be moved into "
                     "the store folder as grp1-removed-"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(".zh: Input/output error); it went with the group\n"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(tree_.group_dir("GRP1")));
}

TEST_F(DeleteCommand, SeveralNamesAndPatternsGoInOneRun) {
  // Output is compared whole, so the padding of these columns counts.
  const std::string bolt = "    R/W C  GRP1 SMITH  BOLT            ,    ";
  const std::string nut = "    R/W C  GRP1 SMITH  NUT             ,    ";
  const std::string washer = "    R/W C  GRP1 SMITH  WASHER          ,    ";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Expected only where a run would take all three models. The group is not mentioned, because
  // JONES still has PLATE.
  const std::string smith_goes = "user C:GRP1,SMITH would be removed with its last model\n";
  // In the first case w* comes before nut, yet NUT is listed first, and n?t finds NUT again
  // without raising the count above 2. A pattern and a plain name without a match get different
  // messages. When nothing matches at all, even the summary line is absent.
  const Case dry_runs[] = {
      {{"w*", "nut", "n?t"}, 0,
       nut + " WOULD BE DELETED.\n" + washer + " WOULD BE DELETED.\n" +
           "2 models (dry run, nothing was deleted): 2 would be deleted, 0 would fail\n",
       ""},
      {{"bolt", "zz*", "nut", "gear"}, 1,
       bolt + " WOULD BE DELETED.\n" + nut + " WOULD BE DELETED.\n" +
           "2 models (dry run, nothing was deleted): 2 would be deleted, 0 would fail\n",
       "zarnstore: no model of C:GRP1,SMITH matches zz*\nzarnstore: no model gear in C:GRP1,SMITH\n"},
      {{"*"}, 0,
       bolt + " WOULD BE DELETED.\n" + nut + " WOULD BE DELETED.\n" + washer + " WOULD BE DELETED.\n" + smith_goes +
           "3 models (dry run, nothing was deleted): 3 would be deleted, 0 would fail\n",
       ""},
      {{"zz*"}, 1, "", "zarnstore: no model of C:GRP1,SMITH matches zz*\n"},
  };
  for (const Case& c : dry_runs) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"delete", "c:grp1,smith"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--dry-run");
    const ProgramRun r = run_zarnstore(args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  for (const char* key : {"000001", "000002", "000003"}) EXPECT_TRUE(fs::exists(tree_.model_path("GRP1", key)));
  expect_sound();

  // Names alone, one of them twice and one not there; then the rest by pattern.
  ProgramRun names = run_zarnstore({"delete", "c:grp1,smith", "washer", "gear", "nut", "washer"});
  EXPECT_EQ(names.exit_status, 1);
  // With plain names only, the order typed is kept: WASHER comes before NUT, though NUT has the
  // lower key. The second washer is neither deleted again nor reported.
  EXPECT_EQ(names.out, washer + " DELETE SUCCESSFUL.\n" + nut + " DELETE SUCCESSFUL.\n2 models: 2 deleted, 0 failed\n");
  EXPECT_EQ(names.err, "zarnstore: no model gear in C:GRP1,SMITH\n");
  expect_sound();
  // BOLT is the only model left and both patterns match it. It is deleted once, and b* does not
  // count as unmatched, which would give status 1.
  ProgramRun rest = run_zarnstore({"delete", "c:grp1,smith", "*", "b*"});
  EXPECT_EQ(rest.exit_status, 0) << rest.err;
  EXPECT_EQ(rest.out, bolt + " DELETE SUCCESSFUL.\nuser C:GRP1,SMITH removed with its last model\n1 model: 1 deleted, 0 failed\n");
  EXPECT_FALSE(fs::exists(tree_.index_path("GRP1", "SMITH")));
  // BOLT's revision file has to go along with its model.
  EXPECT_FALSE(fs::exists(tree_.group_dir("GRP1") + "/qv000001.r01"));
  // JONES keeps number 01 after user 00 is gone; users are not renumbered.
  EXPECT_EQ(run_zarnstore({"users", "c:grp1"}).out, "JONES  01     1\n");
  expect_sound();
}

TEST_F(DeleteCommand, AReadOnlyModelIsRefusedAndNamesAreChecked) {
  const Bytes index = read_host_file(tree_.index_path("GRP1", "SMITH"));
  std::vector<IndexRecordDesc> records;
  // Record numbers start at 1 but the vector at 0, so records[2] is WASHER, record 3. The index is
  // written back with its own header and only that access code changed.
  for (uint16_t n = 1; n <= 3; ++n) records.push_back(index_record_of(index, n));
  records[2].access = '3';
  tree_.put_index("GRP1", "SMITH", index_file_bytes(index_header_of(index), records));
  ProgramRun r = run_zarnstore({"delete", "c:grp1,smith", "washer"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out,
            "    RO  C  GRP1 SMITH  WASHER          ,    \n"
            "           MODEL COULDN'T BE DELETED BECAUSE IT HAS A PASSWORD OR IS READ ONLY.\n"
            "1 model: 0 deleted, 1 failed\n");
  EXPECT_TRUE(fs::exists(tree_.model_path("GRP1", "000003")));
  // The bad forms are a missing name, a location without a user, too many commas, a good name
  // followed by a bad pattern, and an overlong pattern.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"delete", "c:grp1,smith"}, {"delete", "c:grp1", "nut"},
        {"delete", "c:grp1,smith", "a,b,c"}, {"delete", "c:grp1,smith", "nut", "n*,1,2"},
        {"delete", "c:grp1,smith", "aaaaaaaaaaaaaaaaa*"}}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    EXPECT_EQ(run_zarnstore(bad).exit_status, 64);
  }
  // NUT was a valid operand in the fourth command. That it survives shows that all operands are
  // checked before anything is deleted.
  EXPECT_TRUE(fs::exists(tree_.model_path("GRP1", "000002")));
}

TEST_F(DeleteCommand, TheHolderOfTheLockIsToldOnTheErrorStream) {
  // Both variables are set before the other process starts, so that it inherits them. The fixed
  // zone makes the printed time the same on every machine.
  ScopedEnv tz("TZ", "UTC0");
  ScopedEnv name("NAME", "JONES");
  HeldInOtherProcess holder([] {
    StoreLocation group;
    // The lengths 2 and 5 include the terminating zero.
    std::memcpy(group.drive, "C", 2);
    std::memcpy(group.group, "GRP1", 5);
    // The handle is static so that it outlives the lambda and the lock stays held after it
    // returns.
    static LockHandle handle;
    return lock_group(group, &handle, 0) == Status::ok;
  });
  ASSERT_TRUE(holder.started());
  const struct timespec times[2] = {{1797930604, 0}, {1797930604, 0}};  // 2026-12-22 09:10:04 UTC
  // The message takes its "since" from the lock file's time, so the time can be set only once the
  // lock exists.
  ASSERT_EQ(::utimensat(AT_FDCWD, (tree_.group_dir("GRP1") + "/lock.xxx").c_str(), times, 0), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"delete", "c:grp1,smith", "nut"}, {"rebuild", "c:grp1"}}) {
    SCOPED_TRACE(args[0]);
    const ProgramRun r = run_zarnstore(args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\n\n");
    EXPECT_EQ(r.err, "zarnstore: group C:GRP1 is locked by JONES since 2026-12-22 09:10:04; holder unknown (a lock "
                     "without details: an older program?)\n");
  }
  EXPECT_TRUE(fs::exists(tree_.model_path("GRP1", "000002")));
}

TEST_F(DeleteCommand, AHeldLockGivesTwoAndOwnLockIsReleased) {
  // nullopt leaves the variable unset for the run, so C counts as a local drive.
  const Environment local = {{"ZARN_NETWORK_DRIVES", std::nullopt}};
  const Environment network = {{"ZARN_NETWORK_DRIVES", "C"}};
  for (const Environment& drives : {local, network}) {
    SCOPED_TRACE(drives[0].second ? "network drive" : "local drive");
    File held;
    // Here the lock is a bare file opened through the host, denying others both reading and
    // writing.
    ASSERT_EQ(host().open("C:\\DRAVIK\\GRP1\\lock.xxx",
                          kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDenyReadWrite, &held),
              HostError::ok);
    ProgramRun r = run_zarnstore({"delete", "c:grp1,smith", "nut"}, drives);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\n\n");
    EXPECT_TRUE(fs::exists(tree_.model_path("GRP1", "000002")));
    EXPECT_EQ(run_zarnstore({"models", "c:grp1,smith", "nut"}, drives).exit_status, 0);  // no lock to read
    held.close();
    // The file must be gone before the next round, whose exclusive create would fail on an
    // existing one.
    ASSERT_EQ(host().remove("C:\\DRAVIK\\GRP1\\lock.xxx"), HostError::ok);
  }
  ProgramRun r = run_zarnstore({"delete", "c:grp1,smith", "nut"}, local);
  EXPECT_EQ(r.exit_status, 0) << r.out;
  EXPECT_FALSE(fs::exists(tree_.model_path("GRP1", "000002")));
  EXPECT_FALSE(fs::exists(tree_.group_dir("GRP1") + "/lock.xxx"));
  // The group's last model under a lock: the lock keeps the folder until the unlock removes both.
  for (const char* name : {"bolt", "washer", "plate"}) {
    // PLATE belongs to JONES and comes last, so its delete is the one that empties the group.
    const std::string user = std::string(name) == "plate" ? "c:grp1,jones" : "c:grp1,smith";
    EXPECT_EQ(run_zarnstore({"delete", user, name}, network).exit_status, 0) << name;
  }
  EXPECT_FALSE(fs::exists(tree_.group_dir("GRP1")));
}

}  // namespace
}  // namespace zarn::testing
