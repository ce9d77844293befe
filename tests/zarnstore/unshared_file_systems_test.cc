// What DRELLO and zarnstore say on file systems that cannot hold a store:
// one whose clients keep their locks to themselves (refused at the lock,
// with the reason on the error stream), and one without the rename that
// keeps an existing name or hard links (a group cannot be made there: the
// call, the file and what the file system lacks).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "front/driver.h"
#include "report/output.h"
#include "store/group_control.h"
#include "support/client_host.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "zarnstore/cli.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// What one run in this process left behind: the returned exit status and the text caught from the
// two console streams.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs both programs' main functions inside the test process, against a host whose mount and
// rename abilities each test sets. The console is captured from construction on, so what a run
// prints can be compared as text.
class UnsharedFileSystems : public ::testing::Test {
 protected:
  UnsharedFileSystems() { captured_.capture_console(true); }

  Outcome drello(std::vector<std::string> args) {
    // The client host is in force only until this function returns, so files that a test writes
    // through tree_ beforehand are not subject to the limits set on client_.
    ScopedHost on(&client_);
    args.insert(args.begin(), "drello");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not grow or change once this loop
    // has begun.
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null that argv must have; the count passed to main comes from args and leaves it
    // out.
    argv.push_back(nullptr);
    Output out;
    const int status = drello_main(static_cast<int>(args.size()), argv.data(), out);
    return {status, captured_.console_out(), captured_.console_err()};
  }
  Outcome zarnstore(std::vector<std::string> args) {
    ScopedHost on(&client_);
    args.insert(args.begin(), "zarnstore");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = zarnstore_main(static_cast<int>(args.size()), argv.data());
    return {status, captured_.console_out(), captured_.console_err()};
  }
  // Lays down GRP1 with the user SMITH and an empty index directly on disk, so the group exists
  // whatever client_ is later told to refuse.
  void make_group() {
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
    tree_.put_index("GRP1", "SMITH", testing::linked_index_bytes(0, {}));
  }

  // Order matters from here on: tree_ is built on drive_ and client_ on captured_, and members are
  // destroyed in reverse.
  testing::TempDrive drive_;
  testing::StoreTree tree_{drive_};
  FaultyHost captured_{host()};
  testing::ClientHost client_{captured_, 0};
};

TEST_F(UnsharedFileSystems, DrelloRefusesAtTheLockWithItsOwnLineAndTheReason) {
  make_group();
  client_.set_mount(testing::mount_of("fuse.sshfs", "user_id=0", "cad@files:/store"));
  const Outcome r = drello({"T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\n\n");
  EXPECT_EQ(r.err.find("drello: cannot lock group C:GRP1: "), 0u) << r.err;
  EXPECT_NE(r.err.find("fuse.sshfs keeps each client's locks to itself"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ZARN_SHARED_LOCK_DRIVES=C"), std::string::npos) << r.err;
  // The refusal must leave no lock file behind in the group.
  EXPECT_FALSE(fs::exists(tree_.group_dir("GRP1") + "/lock.xxx"));
}

TEST_F(UnsharedFileSystems, DrelloWarnsOnceWhereItCannotTell) {
  make_group();
  client_.set_mount(testing::mount_of("fuse.mystery"));
  const Outcome r = drello({"T=C:GRP1,SMITH", "DS=C:\\MISSING.DAT"});
  EXPECT_EQ(r.status, 1);  // past the lock: the transfer file is missing
  const std::string warning = "drello: warning: cannot tell whether the locks of group C:GRP1 exclude programs on "
                              "other machines: fuse.mystery is a FUSE file system";
  // This has to be an ASSERT: with no warning at all, find and rfind below would both give npos
  // and compare equal.
  ASSERT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << r.err;
}

TEST_F(UnsharedFileSystems, ZarnstoreRefusesChangesAndStillReads) {
  make_group();
  client_.set_mount(testing::mount_of("nfs", "vers=3,nolock"));
  const Outcome changed = zarnstore({"rebuild", "c:grp1"});
  EXPECT_EQ(changed.status, 2);
  EXPECT_NE(changed.err.find("cannot lock group C:GRP1: "), std::string::npos) << changed.err;
  EXPECT_NE(changed.err.find("an NFS mount with nolock keeps each client's locks to itself"), std::string::npos)
      << changed.err;
  // Same mount as the refused rebuild, yet verify passes even with --locked.
  const Outcome read = zarnstore({"verify", "c:grp1", "--locked"});
  EXPECT_EQ(read.status, 0) << read.err;
}

TEST_F(UnsharedFileSystems, AGroupThatCannotBeMadeSaysWhatTheFileSystemLacks) {
  // No make_group here: the run itself has to create GRP1, and that is the step which fails.
  client_.lack_no_replace_rename(true);
  const Outcome r = drello({"T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR:CANNOT CREATE TARGET GROUP,USER."), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("drello: cannot give "), 0u) << r.err;
  // The name between "cannot give " and this text is left unchecked.
  EXPECT_NE(r.err.find(" the name groupctl.xxx in " + tree_.group_dir("GRP1") + " without replacing a file there: "
                       "the file system has no rename that keeps an existing name (renameat2 with "
                       "RENAME_NOREPLACE: Invalid argument) and no hard links"),
            std::string::npos)
      << r.err;
  const Outcome z = zarnstore({"import", "c:grp1,smith", drive_.path("parts.dat")});
  EXPECT_EQ(z.status, 1);
  EXPECT_NE(z.err.find("cannot create the group of C:GRP1,SMITH: cannot give "), std::string::npos) << z.err;
}

}  // namespace
}  // namespace zarn
