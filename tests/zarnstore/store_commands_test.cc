// The store subcommands end to end on groups made by drello's imports:
// listing, export and import round trips, delete, rebuild, and the lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "delete_walkthrough.h"
#include "drello_store.h"
#include "platform/host.h"
#include "program_runs.h"
#include "support/other_user.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built zarnstore and drello programs against a fresh drive for each test and judges them
// by exit status, exact output text and the files left on the host. SetUp fills GRP1 first: SMITH
// with BOLT, NUT and WASHER under keys 000001 to 000003, and JONES with PLATE. Tests then change
// the store through the programs or directly through tree_, which gives the host paths of its
// files, and mostly end by having check confirm the group. Statuses stay distinct: 1 for a request
// that failed, 2 for a locked group, 64 for operands that do not parse.
class StoreCommands : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on a half-made group.
  void SetUp() override { ASSERT_TRUE(make_standard_group(folder_.path())); }
  // check passes on every store the tests leave.
  void expect_group_sound(const std::string& group = "c:grp1") {
    // The whole output must be the one line OK, so an extra remark from check fails the test even
    // when the status is 0.
    ProgramRun r = run_zarnstore({"check", group});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(r.out, "OK\n");
  }
  std::string file(const std::string& name) const { return folder_.path() + "/" + name; }

  // tree_ is built from drive_, so drive_ has to stay declared before it: members are initialised
  // in order of declaration and destroyed in reverse.
  TempDrive drive_;
  TempDir folder_;
  StoreTree tree_{drive_};
};

TEST_F(StoreCommands, GroupsUsersAndModelsListTheStore) {
  ProgramRun groups = run_zarnstore({"groups", "c:"});
  EXPECT_EQ(groups.exit_status, 0) << groups.err;
  EXPECT_EQ(groups.out, "GRP1\n");

  ProgramRun users = run_zarnstore({"users", "c:grp1"});
  EXPECT_EQ(users.exit_status, 0) << users.err;
  // JONES comes before SMITH although its number 01 is the higher, so the order is by name. The
  // last column counts models: the 3 of SMITH are the three lines expected from models below.
  EXPECT_EQ(users.out, "JONES  01     1\nSMITH  00     3\n");

  ProgramRun models = run_zarnstore({"models", "c:grp1,smith"});
  EXPECT_EQ(models.exit_status, 0) << models.err;
  EXPECT_EQ(models.out,
            "    R/W C  GRP1 SMITH  BOLT            ,     QV000001\n"
            "    R/W C  GRP1 SMITH  NUT             ,     QV000002\n"
            "    R/W C  GRP1 SMITH  WASHER          ,     QV000003\n");
  // Location and pattern are typed in the opposite case to the other calls and still find NUT,
  // since the operands are folded to upper case.
  ProgramRun some = run_zarnstore({"models", "C:GRP1,SMITH", "n*"});
  EXPECT_EQ(some.out, "    R/W C  GRP1 SMITH  NUT             ,     QV000002\n");
  // A valid pattern without a match gives status 1 and leaves standard output empty; the message
  // goes to standard error with the location in upper case and the pattern as typed.
  ProgramRun none = run_zarnstore({"models", "c:grp1,smith", "zz*"});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "zarnstore: no model of C:GRP1,SMITH matches zz*\n");

  ProgramRun no_user = run_zarnstore({"models", "c:grp1,brown"});
  EXPECT_EQ(no_user.exit_status, 1);
  EXPECT_EQ(no_user.err, "zarnstore: no user BROWN in group C:GRP1\n");
  // These operands have the wrong form, such as a star inside a name or a user where a group is
  // wanted, so they end with 64 and not with the 1 of a search that finds nothing.
  EXPECT_EQ(run_zarnstore({"models", "c:grp1,smith", "a*b"}).exit_status, 64);
  EXPECT_EQ(run_zarnstore({"users", "c:grp1,smith"}).exit_status, 64);
  EXPECT_EQ(run_zarnstore({"groups", "c:grp1"}).exit_status, 64);
  EXPECT_EQ(run_zarnstore({"groups", "d:"}).out, "");  // a drive without a store
}

TEST_F(StoreCommands, ListShowsATransferFileWithoutImporting) {
  TransferDesc desc;
  desc.kind = TransferKind::v1r5;
  ModelDesc a;
  // The full 20-character form: the name padded to 16, then a second field of 4. The listing below
  // puts a comma between the two: PART-A, ten blanks, ",0001".
  a.name = "PART-A          0001";
  a.key = "000007";
  a.owner = "BROWN";
  // Access 3 is what the listing shows as RO. The second model leaves access, key and owner unset
  // and is listed as R/W, QV000001 and SMITH.
  a.access = 3;
  ModelDesc b;
  b.name = "PART-B";
  b.p_flag = 1;
  desc.models = {a, b};
  write_transfer_file(file("parts.dat"), desc);
  ProgramRun r = run_zarnstore({"list", file("parts.dat")});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "DISK FILE FORMAT: V1R5\n"
            "    RO  C  V1R5 BROWN  PART-A          ,0001 QV000007\n"
            "P   R/W C  V1R5 SMITH  PART-B          ,     QV000001\n"
            "2 MODEL(S) IN DISK FILE.\n");
  EXPECT_EQ(run_zarnstore({"users", "c:grp1"}).out, "JONES  01     1\nSMITH  00     3\n");  // nothing imported

  // One message covers both an unknown format and a damaged file, and nothing is listed before the
  // failure.
  write_host_file(file("broken.dat"), std::string("not a transfer file"));
  ProgramRun broken = run_zarnstore({"list", file("broken.dat")});
  EXPECT_EQ(broken.exit_status, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err, "zarnstore: " + file("broken.dat") + " is no transfer file of a known format, or it is damaged\n");
  ProgramRun missing = run_zarnstore({"list", file("nothere.dat")});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "zarnstore: cannot open " + file("nothere.dat") + ": No such file or directory\n");
  // 80 characters is one more than a transfer path may have, so this is a usage error (64) and not
  // a file that cannot be opened (1).
  EXPECT_EQ(run_zarnstore({"list", std::string(80, 'x')}).exit_status, 64);
}

TEST_F(StoreCommands, ExportThenImportGivesTheSameModels) {
  for (const char* format : {"headed", "virnax1"}) {
    SCOPED_TRACE(format);
    const std::string out = file(std::string("export-") + format + ".dat");
    ProgramRun exported = run_zarnstore({"export", "c:grp1,smith", out, "--format", format});
    ASSERT_EQ(exported.exit_status, 0) << exported.out << exported.err;
    EXPECT_EQ(exported.out,
              "    R/W C  GRP1 SMITH  BOLT            ,     SUCCESS.\n"
              "    R/W C  GRP1 SMITH  NUT             ,     SUCCESS.\n"
              "    R/W C  GRP1 SMITH  WASHER          ,     SUCCESS.\n");
    ProgramRun listed = run_zarnstore({"list", out});
    EXPECT_NE(listed.out.find("3 MODEL(S) IN DISK FILE."), std::string::npos) << listed.out;

    // Each format is imported into a group of its own, headed into GRP2 and virnax1 into GRP3. The
    // copies therefore get the keys 000001 to 000003 again and can be compared with the originals
    // key by key.
    const std::string target = std::string("c:") + (format[0] == 'h' ? "grp2" : "grp3") + ",brown";
    ProgramRun imported = run_drello({"t=" + target, "ds=" + out});
    ASSERT_EQ(imported.exit_status, 0) << imported.out;
    const std::string group = format[0] == 'h' ? "GRP2" : "GRP3";
    // Same bytes but for the owner and key the import stamps into the header.
    for (const char* key : {"000001", "000002", "000003"}) {
      Bytes original = read_host_file(tree_.model_path("GRP1", key));
      Bytes copy = read_host_file(tree_.model_path(group, key));
      // The sizes must be asserted before the comparison: std::equal with three iterators reads as
      // many bytes of copy as original has, and would run past the end of a shorter copy.
      ASSERT_EQ(copy.size(), original.size()) << key;
      EXPECT_TRUE(std::equal(original.begin() + 10, original.end(), copy.begin() + 10)) << key;
    }
    // The headed format carries the revision file; VIRNAX 1 does not.
    const bool revision = fs::exists(tree_.group_dir(group) + "/qv000001.r01");
    EXPECT_EQ(revision, format[0] == 'h');
    if (revision) {
      EXPECT_EQ(read_host_file(tree_.group_dir(group) + "/qv000001.r01"),
                read_host_file(tree_.group_dir("GRP1") + "/qv000001.r01"));
    }
    expect_group_sound("c:" + group);
  }
  // A pattern exports only its models, appended to an existing file.
  ProgramRun more = run_zarnstore({"export", "c:grp1,jones", file("export-headed.dat"), "pl*", "--append"});
  // The file still holds the three models of SMITH from the headed turn of the loop; PLATE, which
  // pl* matches, makes the count 4.
  EXPECT_EQ(more.exit_status, 0);
  EXPECT_NE(run_zarnstore({"list", file("export-headed.dat")}).out.find("4 MODEL(S) IN DISK FILE."), std::string::npos);
  ProgramRun none = run_zarnstore({"export", "c:grp1,jones", file("none.dat"), "zz*"});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "zarnstore: no model of C:GRP1,JONES matches zz*\n");
  // An export that matches nothing must not leave an empty target file behind.
  EXPECT_FALSE(fs::exists(file("none.dat")));
  // list reads V1R5 files, but export does not accept that format as a target.
  EXPECT_EQ(run_zarnstore({"export", "c:grp1,jones", file("x.dat"), "--format", "v1r5"}).exit_status, 64);
  expect_group_sound();
}

TEST_F(StoreCommands, DeleteRemovesTheModelAndTheLastModelItsUser) {
  // PLATE is the only model of JONES, which gives the case where the user goes with the last
  // model. The lambda lets the shared walkthrough call the protected check of this fixture.
  expect_models_deleted_in_turn(tree_, [this] { expect_group_sound(); }, "c:grp1,jones", "plate");
}

TEST_F(StoreCommands, DeleteRefusesAReadOnlyModel) {
  TransferDesc desc;
  ModelDesc ro = headed_model("FROZEN", 9);
  ro.access = 3;
  desc.models = {ro};
  // FROZEN becomes the fourth model of SMITH and so gets key 000004, the file looked for after the
  // refused delete.
  ASSERT_EQ(import_with_drello(folder_.path(), "c:grp1,smith", desc).exit_status, 0);
  ProgramRun r = run_zarnstore({"delete", "c:grp1,smith", "frozen"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("MODEL COULDN'T BE DELETED BECAUSE IT HAS A PASSWORD OR IS READ ONLY."), std::string::npos);
  EXPECT_TRUE(fs::exists(tree_.model_path("GRP1", "000004")));
  expect_group_sound();
}

TEST_F(StoreCommands, RebuildGivesBackAGroupWhoseControlAndIndexFilesWereLost) {
  // The listings are taken before the damage so that the rebuilt ones can be compared as whole
  // texts, user numbers and model keys included.
  const std::string users_before = run_zarnstore({"users", "c:grp1"}).out;
  const std::string smith_before = run_zarnstore({"models", "c:grp1,smith"}).out;
  const std::string jones_before = run_zarnstore({"models", "c:grp1,jones"}).out;
  // Without the control file and both indexes the model files are what remains, so users and
  // models have to be found again from those. The check that follows must fail, or the later OK
  // would prove nothing.
  fs::remove(tree_.control_path("GRP1"));
  fs::remove(tree_.index_path("GRP1", "SMITH"));
  fs::remove(tree_.index_path("GRP1", "JONES"));
  EXPECT_EQ(run_zarnstore({"check", "c:grp1"}).exit_status, 1);

  ProgramRun rebuilt = run_zarnstore({"rebuild", "c:grp1"});
  EXPECT_EQ(rebuilt.exit_status, 0) << rebuilt.out << rebuilt.err;
  EXPECT_NE(rebuilt.out.find("FOUND 2 USER(S) IN GROUP GRP1."), std::string::npos) << rebuilt.out;
  expect_group_sound();
  EXPECT_EQ(run_zarnstore({"users", "c:grp1"}).out, users_before);
  EXPECT_EQ(run_zarnstore({"models", "c:grp1,smith"}).out, smith_before);
  EXPECT_EQ(run_zarnstore({"models", "c:grp1,jones"}).out, jones_before);
}

TEST_F(StoreCommands, RebuildOfADriveRebuildsEveryGroup) {
  TransferDesc desc;
  desc.models = {headed_model("GEAR", 5)};
  ASSERT_EQ(import_with_drello(folder_.path(), "c:grp2,brown", desc).exit_status, 0);
  // Damage is done to GRP2 alone, yet the output must report both groups: naming a drive rebuilds
  // sound groups too.
  fs::remove(tree_.index_path("GRP2", "BROWN"));
  ProgramRun r = run_zarnstore({"rebuild", "c:"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("FOUND 2 USER(S) IN GROUP GRP1."), std::string::npos);
  EXPECT_NE(r.out.find("FOUND 1 USER(S) IN GROUP GRP2."), std::string::npos);
  expect_group_sound("c:grp1");
  expect_group_sound("c:grp2");
  // A group that does not exist is a failure (1); a location with a user is not a form rebuild
  // takes (64).
  EXPECT_EQ(run_zarnstore({"rebuild", "c:grp9"}).exit_status, 1);
  EXPECT_EQ(run_zarnstore({"rebuild", "c:grp1,smith"}).exit_status, 64);
}

// Another program holds the lock of GRP1.
class HeldLock {
 public:
  // A constructor cannot carry a fatal assertion, so the result is kept in held_ and the test
  // asserts held() before relying on the lock.
  explicit HeldLock(const std::string& dos_path) : path_(dos_path) {
    held_ = host().open(dos_path, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDenyReadWrite,
                        &file_) == HostError::ok;
  }
  // The file is closed before it is removed, and it is removed only if this object opened it. A
  // failed attempt therefore leaves the lock file of another holder in place.
  ~HeldLock() {
    file_.close();
    if (held_) host().remove(path_);
  }
  // A copy would close and remove the same lock file a second time.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }

 private:
  std::string path_;
  File file_;
  bool held_ = false;
};

TEST_F(StoreCommands, AGroupLockedByAnotherProgramIsLeftAlone) {
  // The same steps run with the variable unset and with drive C named as a network drive, because
  // the refusal must be the same in both settings.
  const Environment local = {{"ZARN_NETWORK_DRIVES", std::nullopt}};
  const Environment network = {{"ZARN_NETWORK_DRIVES", "C"}};
  const std::string before = run_zarnstore({"models", "c:grp1,smith"}).out;
  for (const Environment& drives : {local, network}) {
    SCOPED_TRACE(drives[0].second ? "network drive" : "local drive");
    // The test process holds the lock while zarnstore runs as a process of its own. The object
    // lives for one turn of the loop, so the next turn can take the lock again and the group is
    // free after the last.
    HeldLock lock("C:\\DRAVIK\\GRP1\\lock.xxx");
    ASSERT_TRUE(lock.held());
    const std::string lock_line = "CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\n\n";
    ProgramRun deleted = run_zarnstore({"delete", "c:grp1,smith", "nut"}, drives);
    EXPECT_EQ(deleted.exit_status, 2);
    EXPECT_EQ(deleted.out, lock_line);
    ProgramRun rebuilt = run_zarnstore({"rebuild", "c:grp1"}, drives);
    EXPECT_EQ(rebuilt.exit_status, 2);
    EXPECT_EQ(rebuilt.out, lock_line);
    // One busy group is enough to give status 2 when the whole drive is rebuilt.
    ProgramRun all = run_zarnstore({"rebuild", "c:"}, drives);
    EXPECT_EQ(all.exit_status, 2);
    EXPECT_TRUE(fs::exists(tree_.model_path("GRP1", "000002")));
    // A program that was refused must not clear away the lock file it did not make.
    EXPECT_TRUE(fs::exists(tree_.group_dir("GRP1") + "/lock.xxx"));
    // Reading takes no lock.
    EXPECT_EQ(run_zarnstore({"models", "c:grp1,smith"}, drives).out, before);
    // check takes none either, and tells that the group is busy.
    const ProgramRun checked = run_zarnstore({"check", "c:grp1"}, drives);
    EXPECT_EQ(checked.exit_status, 2);
    EXPECT_EQ(checked.out, "");
  }
  // Free again: the change is made under zarnstore's own lock, which goes.
  ProgramRun deleted = run_zarnstore({"delete", "c:grp1,smith", "nut"}, local);
  EXPECT_EQ(deleted.exit_status, 0) << deleted.out;
  EXPECT_FALSE(fs::exists(tree_.group_dir("GRP1") + "/lock.xxx"));
  // The delete ran with the local setting and this rebuild runs with the network one, so removal
  // of the program's own lock is seen in both.
  ProgramRun rebuilt = run_zarnstore({"rebuild", "c:grp1"}, network);
  EXPECT_EQ(rebuilt.exit_status, 0) << rebuilt.out;
  EXPECT_FALSE(fs::exists(tree_.group_dir("GRP1") + "/lock.xxx"));
  expect_group_sound();
}

// Only a holder makes a group locked (status 2); whatever else keeps the lock
// from being taken is a failure told by its cause (status 1), and the group
// is left as it was.
TEST_F(StoreCommands, ALockKeptByAnythingButAHolderFailsWithItsCause) {
  const std::string dir = tree_.group_dir("GRP1");
  std::string why_not;
  const std::optional<OtherUser> other = other_user(&why_not);
  TempDir home;
  struct Case {
    const char* what;
    bool as_other;  // run by the second user, a member of the folder's group
    std::function<void()> set_up;
    std::string err;
  };
  const std::string cannot = "zarnstore: cannot lock group C:GRP1: " + dir;
  // The order matters: the first case leaves the folder's rights alone, while the second changes
  // them for good. The second set_up also dereferences other, so it may run only after the loop
  // has found that there is a second user.
  const Case cases[] = {
      {"a folder under the lock's name", false, [&] { fs::create_directories(dir + "/lock.xxx"); },
       cannot + "/lock.xxx is a folder, not a lock file; no program can lock the group until it is removed\n"},
      {"a group folder the member may not write", true,
       [&] {
         ASSERT_EQ(::chown(dir.c_str(), 0, other->gid), 0);
         // Mode 02755 lets the group read and enter the folder but not write, so the member can
         // reach the models and still cannot create the lock file.
         ASSERT_EQ(::chmod(dir.c_str(), 02755), 0);
         let_others_reach(dir);
         let_others_reach(home.path());
       },
       cannot + ": Permission denied (this user may not make or remove files in the group folder)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Skipping by hand, not with GTEST_SKIP, passes over this one case and keeps the result of the
    // other.
    if (c.as_other && !other) {
      std::cout << "skipped \"" << c.what << "\": a second user is needed, " << why_not << "\n";
      continue;
    }
    c.set_up();
    const std::string models = run_zarnstore({"models", "c:grp1,smith"}).out;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"delete", "c:grp1,smith", "nut"}, std::vector<std::string>{"rebuild", "c:grp1"}}) {
      SCOPED_TRACE(args[0]);
      // The callback switches to the second user where the case asks for it and otherwise just
      // returns true. HOME points to a folder that user has been given access to.
      const ProgramRun r = run_program(std::string(ZARN_BUILD_DIR) + "/zarnstore", args, {{"HOME", home.path()}}, "",
                                       10000, [&] { return !c.as_other || become(*other); });
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(run_zarnstore({"models", "c:grp1,smith"}).out, models);
    // remove_all takes away the folder planted by the first case, which would otherwise stand in
    // the way of the second, and does nothing when the name is absent.
    fs::remove_all(dir + "/lock.xxx");
  }
}

}  // namespace
}  // namespace zarn::testing
