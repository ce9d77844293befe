// zarnstore check on sound and damaged groups: one line naming each kind of
// damage, OK and status 0 on a sound group, and nothing changed by looking.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "drello_store.h"
#include "store/group_lock.h"
#include "support/child_process.h"
#include "program_runs.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// The four letters and their closing NUL are the five bytes that the lock test copies into a
// StoreLocation. The command line gives the same group as c:grp1, and messages print it as C:GRP1.
const char kGroup[] = "GRP1";

// Every file of a folder and its bytes, to show that check changes nothing.
std::map<std::string, Bytes> snapshot(const std::string& folder) {
  // The map sorts by path, so two snapshots compare equal whatever order the folder is listed in.
  // Only paths and bytes are kept: folders, modes and times are not compared. A link to a file
  // counts as a file, with the bytes of its target.
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files[e.path().string()] = read_host_file(e.path().string());
  }
  return files;
}

// The index of a user with one record changed.
void change_index_record(const StoreTree& tree, const std::string& user, uint16_t number,
                         const std::function<void(IndexRecordDesc&)>& change) {
  const Bytes file = read_host_file(tree.index_path(kGroup, user));
  const IndexHeaderDesc header = index_header_of(file);
  std::vector<IndexRecordDesc> records;
  // Records are numbered from 1 and next_record is one past the last, so next_record 4 gives
  // records 1, 2 and 3, held at places 0, 1 and 2. A number outside that range changes no record.
  for (uint16_t n = 1; n < header.next_record; ++n) {
    records.push_back(index_record_of(file, n));
    if (n == number) change(records.back());
  }
  tree.put_index(kGroup, user, index_file_bytes(header, records));
}

// One row of the table: `apply` damages a freshly made group and `line` is looked for anywhere in
// the output. It may therefore be just a part of a line, as where the full text would hold a user
// name that differs between machines.
struct Damage {
  const char* kind;
  std::function<void(const StoreTree&)> apply;
  const char* line;  // the line check prints for it
};

// Built on the first call and shared by both makers. The functions capture nothing and get the
// tree as an argument, so a row can be applied to one new group after another.
const std::vector<Damage>& damages() {
  static const std::vector<Damage> table = {
      {"count off",
       [](const StoreTree& t) {
         // The first argument is the user count written to the file: 3, against two used slots and
         // a free one.
         t.put_control(kGroup, control_file_bytes(3, {used_slot("SMITH"), used_slot("JONES"), free_slot(2)}));
       },
       "GROUP CONTROL FILE: USER COUNT 3, BUT 2 USED SLOTS."},
      {"user in two slots",
       [](const StoreTree& t) {
         // Here the count of 3 agrees with the three used slots, so the repeated SMITH is what is
         // wrong and not the count.
         t.put_control(kGroup, control_file_bytes(3, {used_slot("SMITH"), used_slot("JONES"), used_slot("SMITH")}));
       },
       "GROUP CONTROL FILE: USER SMITH STANDS IN 2 SLOTS."},
      {"control file lost", [](const StoreTree& t) { fs::remove(t.control_path(kGroup)); },
       "CANNOT BE READ."},
      {"index file lost", [](const StoreTree& t) { fs::remove(t.index_path(kGroup, "JONES")); },
       "USER JONES: INDEX FILE jones00.xxx CANNOT BE READ."},
      {"user number twice",
       [](const StoreTree& t) { t.put_index(kGroup, "JONES", linked_index_bytes(0, {"PLATE"})); },
       "USERS SMITH AND JONES HAVE THE SAME USER NUMBER 00."},
      {"broken link",
       [](const StoreTree& t) { change_index_record(t, "SMITH", 2, [](IndexRecordDesc& r) { r.link_b = 3; }); },
       "USER SMITH: INDEX FILE smith00.xxx: entry 2 links back to 3, not 1."},
      {"cycle",
       [](const StoreTree& t) { change_index_record(t, "SMITH", 2, [](IndexRecordDesc& r) { r.link_a = 1; }); },
       "USER SMITH: INDEX FILE smith00.xxx: the entry list meets record 1 a second time."},
      {"missing model file", [](const StoreTree& t) { fs::remove(t.model_path(kGroup, "000002")); },
       "USER SMITH: MODEL NUT: MODEL FILE qv000002.xxx MISSING."},
      {"orphan model file",
       [](const StoreTree& t) { t.put_model(kGroup, "000009", image_model("LOST", "000009", "SMITH")); },
       "MODEL FILE qv000009.xxx HAS NO INDEX ENTRY."},
      {"owner mismatch",
       [](const StoreTree& t) { t.put_model(kGroup, "000003", image_model("WASHER", "000003", "JONES")); },
       "USER SMITH: MODEL WASHER: MODEL FILE qv000003.xxx NAMES OWNER JONES."},
      {"key mismatch",
       [](const StoreTree& t) { t.put_model(kGroup, "010001", image_model("PLATE", "010007", "JONES")); },
       "USER JONES: MODEL PLATE: MODEL FILE qv010001.xxx HOLDS KEY 010007."},
      {"revision file without model",
       [](const StoreTree& t) { write_host_file(t.group_dir(kGroup) + "/qv000042.r03", std::string("x")); },
       "REVISION FILE qv000042.r03 BELONGS TO NO MODEL."},
      {"journal of a crash",
       [](const StoreTree& t) { write_host_file(t.group_dir(kGroup) + "/journal._zj", std::string("ZJ01")); },
       "JOURNAL journal._zj OF AN INTERRUPTED CHANGE: THE NEXT PROGRAM TO LOCK THE GROUP PLAYS IT BACK."},
      {"half-made file",
       [](const StoreTree& t) { write_host_file(t.group_dir(kGroup) + "/qv000002._xx", std::string("x")); },
       "FILE qv000002._xx LEFT HALF-MADE BY AN INTERRUPTED CHANGE."},
      {"set-aside copy",
       [](const StoreTree& t) { write_host_file(t.group_dir(kGroup) + "/qv000002.~01", std::string("x")); },
       "FILE qv000002.~01 SET ASIDE BY AN INTERRUPTED CHANGE."},
      // Lock files that keep the group from being locked, or let users
      // outside the group keep it locked.
      {"folder under the lock's name", [](const StoreTree& t) { fs::create_directories(t.group_dir(kGroup) + "/lock.xxx"); },
       "LOCK FILE lock.xxx IS A FOLDER: NO PROGRAM CAN LOCK THE GROUP UNTIL IT IS REMOVED."},
      {"link under the lock's name",
       [](const StoreTree& t) { fs::create_symlink(t.control_path(kGroup), t.group_dir(kGroup) + "/lock.xxx"); },
       "LOCK FILE lock.xxx IS A SYMBOLIC LINK OF USER "},
      {"stale lock that others may open",
       [](const StoreTree& t) {
         // The explicit length keeps the NUL as a fourth byte; without it the string would end
         // after OLD.
         write_host_file(t.group_dir(kGroup) + "/lock.xxx", std::string("OLD\0", 4));
         // Mode 0444 lets others read the file, and that is enough to open it.
         set_host_file_mode(t.group_dir(kGroup) + "/lock.xxx", 0444);
       },
       "LOCK FILE lock.xxx CAN BE OPENED BY USERS OUTSIDE THE GROUP: ANY OF THEM CAN KEEP THE GROUP LOCKED."},
      {"stale lock in a sticky folder",
       [](const StoreTree& t) {
         write_host_file(t.group_dir(kGroup) + "/lock.xxx", std::string("OLD\0", 4));
         // Mode 0640 gives others nothing, which sets this row apart from the one above: here the
         // folder is what matters.
         set_host_file_mode(t.group_dir(kGroup) + "/lock.xxx", 0640);
         // Replaces the folder's mode with 01777. In a sticky folder anyone may add files, but an
         // ordinary user may remove only their own, unless the folder is theirs.
         fs::permissions(t.group_dir(kGroup), fs::perms::all | fs::perms::sticky_bit);
       },
       " IS LEFT IN A STICKY FOLDER: ONLY "},
  };
  return table;
}

// The same group, made file by file or by drello's imports.
enum class Maker { files, drello };

// Runs each TEST_P once per maker, with a new drive and folder each time.
class CheckCommand : public ::testing::TestWithParam<Maker> {
 protected:
  ProgramRun check() { return run_zarnstore({"check", "c:grp1"}); }
  void make_sound_group() {
    // Clears what the row before left behind, such as extra files, a folder named lock.xxx or the
    // sticky mode, so that damages do not add up.
    fs::remove_all(tree_.root());
    if (GetParam() == Maker::files) {
      build_standard_group_files(tree_);
    } else {
      ASSERT_TRUE(make_standard_group(folder_.path()));
    }
  }
  TempDrive drive_;
  TempDir folder_;
  // Built from drive_, so it has to be declared after it: members are initialised in the order of
  // declaration.
  StoreTree tree_{drive_};
};

INSTANTIATE_TEST_SUITE_P(Stores, CheckCommand, ::testing::Values(Maker::files, Maker::drello),
                         [](const ::testing::TestParamInfo<Maker>& i) {
                           // Becomes the end of the test's name, where gtest takes only letters,
                           // digits and underscores, and no name twice.
                           return std::string(i.param == Maker::files ? "MadeFileByFile" : "MadeByDrello");
                         });

TEST_P(CheckCommand, ASoundGroupIsOkAndStaysAsItWas) {
  make_sound_group();
  const auto before = snapshot(drive_.root());
  ProgramRun r = check();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "OK\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(snapshot(drive_.root()), before);
}

TEST_P(CheckCommand, NamesEachKindOfDamage) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.kind);
    make_sound_group();
    d.apply(tree_);
    // Taken after the damage, so the comparison below shows that check neither repairs nor adds
    // anything.
    const auto before = snapshot(drive_.root());
    ProgramRun r = check();
    EXPECT_EQ(r.exit_status, 1);
    // A search and not an exact match: further lines about the same damage do not fail the test.
    EXPECT_NE(r.out.find(d.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("OK\n"), std::string::npos);
    EXPECT_EQ(snapshot(drive_.root()), before);  // read only, also on a damaged group
  }
}

// While a program holds the lock, what its change has not finished is no
// damage: check says who holds the lock and ends with 2, or with --wait
// waits for it and checks the group the change left.
TEST_P(CheckCommand, AChangeUnderWayIsNotDamage) {
  // Both are set before any process starts, because the expected text below names JONES and gives
  // the time in UTC.
  ScopedEnv tz("TZ", "UTC0");
  ScopedEnv name("NAME", "JONES");
  make_sound_group();
  // A half-done import: a model file written before its entry, one still
  // under its in-progress name, and the change's journal.
  const std::string dir = tree_.group_dir(kGroup);
  const std::vector<std::string> half_done = {dir + "/qv000004.xxx", dir + "/qv000005._xx", dir + "/journal._zj"};
  tree_.put_model(kGroup, "000004", image_model("GEAR", "000004", "SMITH"));
  write_host_file(half_done[1], std::string("half"));
  write_host_file(half_done[2], std::string("ZJ01"));
  // The same leftovers give status 1 while nobody holds the lock and 2 once somebody does.
  ProgramRun unheld = check();  // left so by a crash: damage
  EXPECT_EQ(unheld.exit_status, 1);
  EXPECT_NE(unheld.out.find("MODEL FILE qv000004.xxx HAS NO INDEX ENTRY."), std::string::npos) << unheld.out;

  HeldInOtherProcess holder([] {
    StoreLocation group;
    std::memcpy(group.drive, "C", 2);
    std::memcpy(group.group, kGroup, 5);
    // Static, so that the handle outlives this function and the lock stays held until release().
    static LockHandle handle;
    return lock_group(group, &handle, 0) == Status::ok;
  });
  ASSERT_TRUE(holder.started());
  const struct timespec times[2] = {{1797930604, 0}, {1797930604, 0}};  // 2026-12-22 09:10:04 UTC
  // Has to follow the start of the holder, since the lock file must exist by then. The fixed file
  // time makes the "since" part of the message predictable.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/lock.xxx").c_str(), times, 0), 0);
  const std::string held_line = "zarnstore: group C:GRP1 is locked by JONES since 2026-12-22 09:10:04; holder unknown (a lock without details: an older program?)";
  for (const char* form : {"", "--json", "--tsv"}) {
    SCOPED_TRACE(form);
    std::vector<std::string> args = {"check", "c:grp1"};
    // The empty form stands for the plain output and adds no argument.
    if (*form) args.push_back(form);
    const ProgramRun r = run_zarnstore(args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, held_line + "\nzarnstore: the group is busy and was not checked: try again, or check with --wait\n");
  }

  // --wait: the check waits while the change goes on, and checks what it left.
  std::atomic<bool> ended{false};
  // Written by the waiting thread and read only after join(), so it needs no lock; `ended` is read
  // while that thread runs and is therefore atomic.
  ProgramRun waited;
  std::thread waiting([&] {
    waited = run_zarnstore({"check", "c:grp1", "--wait"});
    ended = true;
  });
  // Gives the check time to end wrongly: had it not waited for the lock, `ended` would most likely
  // be true by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(ended);
  // The files go before the lock does. In the other order the check could get the lock first and
  // report them as damage.
  for (const std::string& f : half_done) fs::remove(f);  // the change finishes ...
  holder.release();                                      // ... and lets go
  waiting.join();
  EXPECT_EQ(waited.exit_status, 0) << waited.err;
  EXPECT_EQ(waited.out, "OK\n");
  EXPECT_EQ(waited.err, held_line + "; waiting for it\n");
  EXPECT_FALSE(fs::exists(dir + "/lock.xxx"));  // its own lock went after the check
}

TEST(CheckCommandArguments, AMissingGroupIsAProblemAndAMalformedOneAUsageError) {
  TempDrive drive;
  auto check = [] { return run_zarnstore({"check", "c:grp1"}); };
  ProgramRun missing = check();
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "zarnstore: no group C:GRP1: there is no folder " + drive.path("dravik/grp1") + "\n");
  // In turn: no group name, a user after the group, a parent folder as the group, and no drive.
  for (const char* bad : {"c:", "c:grp1,smith", "c:..", "grp1"}) {
    SCOPED_TRACE(bad);
    ProgramRun r = run_zarnstore({"check", bad});
    EXPECT_EQ(r.exit_status, 64);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(run_zarnstore({"check"}).exit_status, 64);
  EXPECT_EQ(run_zarnstore({"check", "c:a", "c:b"}).exit_status, 64);
}

}  // namespace
}  // namespace zarn::testing
