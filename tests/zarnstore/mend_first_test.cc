// Every program that takes a group's lock mends what a crash left before it
// does anything else, whatever it then does: an import whose selection
// matches nothing or whose transfer file is missing, a delete of a model
// that is not there. A rehearsal (zarnstore import --dry-run) mends nothing
// and says that a recovery is pending.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drello_store.h"
#include "program_runs.h"
#include "store/group_folder.h"
#include "store/group_journal.h"
#include "support/held_group.h"
#include "support/run_program.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kTimeoutMs = 20000;

ProgramRun run_timed(const char* program, const std::vector<std::string>& args) {
  return run_program(std::string(ZARN_BUILD_DIR) + "/" + program, args, {}, "", kTimeoutMs);
}

// What a crash left: a file a change made, named in a sound journal record
// whose change was not done, and a file under an in-progress name.
void leave_a_crash(const std::string& dir) {
  // Written as a program killed in its change leaves it: the record first
  // (by the journal's own writer, under the lock), then the files.
  testing::HeldGroup held;
  ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
  GroupJournal& writer = held.session.journal();
  held.session.break_off();
  JournalRecord record;
  const uint8_t never[] = {'N', 'E', 'V', 'E', 'R'};
  record.made("qv000077.xxx");
  record.commit_when("smith00.xxx", 0, never, sizeof never);
  ASSERT_EQ(writer.begin(record), Status::ok);
  write_host_file(dir + "/qv000077.xxx", std::string(64, 'm'));
  write_host_file(dir + "/qv000078._xx", std::string(64, 'p'));
}

TEST(MendFirst, EveryLockHolderPlaysTheJournalBackWhateverItThenDoes) {
  TempDrive drive;
  TempDir elsewhere;
  StoreTree tree(drive);
  const std::string dir = tree.group_dir("GRP1");
  TransferDesc gear;
  gear.models = {headed_model("GEAR", 9)};
  const std::string transfer = elsewhere.path() + "/gear.dat";
  write_transfer_file(transfer, gear);
  const std::string missing = elsewhere.path() + "/missing.dat";

  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"drello", {"t=c:grp1,smith", "ds=" + transfer, "dw=NOMATCH*"}},
      {"drello", {"t=c:grp1,smith", "ds=" + missing}},
      {"drello", {"t=c:grp1,brown", "ds=" + transfer, "dw=NOMATCH*"}},
      {"zarnstore", {"delete", "c:grp1,smith", "nosuch"}},
      {"zarnstore", {"import", "c:grp1,smith", transfer, "NOMATCH*"}},
      {"zarnstore", {"import", "c:grp1,smith", missing}},
      {"zarnstore", {"rebuild", "c:grp1"}},
  };
  for (const Case& c : cases) {
    std::string what = c.program;
    for (const std::string& a : c.args) what += " " + a;
    SCOPED_TRACE(what);
    fs::remove_all(drive.root());
    fs::create_directories(drive.root());
    build_standard_group_files(tree);
    leave_a_crash(dir);
    const ProgramRun r = run_timed(c.program, c.args);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(fs::exists(dir + "/" + kJournalName)) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir + "/qv000077.xxx")) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir + "/qv000078._xx")) << r.out << r.err;
    EXPECT_TRUE(fs::exists(dir + "/qv000001.xxx"));
  }
}

TEST(MendFirst, ARehearsalMendsNothingAndSaysARecoveryIsPending) {
  TempDrive drive;
  TempDir elsewhere;
  StoreTree tree(drive);
  const std::string dir = tree.group_dir("GRP1");
  TransferDesc gear;
  gear.models = {headed_model("GEAR", 9)};
  const std::string transfer = elsewhere.path() + "/gear.dat";
  write_transfer_file(transfer, gear);
  build_standard_group_files(tree);
  leave_a_crash(dir);
  const Bytes journal = read_host_file(dir + "/" + kJournalName);
  const ProgramRun r = run_timed("zarnstore", {"import", "c:grp1,smith", transfer, "--dry-run"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("a recovery is pending"), std::string::npos) << r.err;
  EXPECT_EQ(read_host_file(dir + "/" + kJournalName), journal);
  EXPECT_TRUE(fs::exists(dir + "/qv000077.xxx"));
  EXPECT_TRUE(fs::exists(dir + "/qv000078._xx"));
  // Without anything left, the rehearsal says nothing of a recovery.
  fs::remove(dir + "/" + kJournalName);
  fs::remove(dir + "/qv000077.xxx");
  fs::remove(dir + "/qv000078._xx");
  const ProgramRun clean = run_timed("zarnstore", {"import", "c:grp1,smith", transfer, "--dry-run"});
  EXPECT_EQ(clean.err.find("recovery"), std::string::npos) << clean.err;
}

}  // namespace
}  // namespace zarn::testing
