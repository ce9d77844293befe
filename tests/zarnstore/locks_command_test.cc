// zarnstore locks and the holder in the lock messages: a live holder, a dead
// one (killed while it held the lock), holders that cannot be told (another
// boot, another pid namespace, a side file that cannot be read, a lock
// without one), a holder with this host's name on another machine, a stale
// side file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <functional>
#include <string>

#include "platform/host.h"
#include "platform/process_identity.h"
#include "drello_store.h"
#include "program_runs.h"
#include "store/group_lock.h"
#include "store/lock_side_file.h"
#include "support/child_process.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

class LocksCommand : public ::testing::Test {
 protected:
  void SetUp() override { build_standard_group_files(tree_); }
  std::string side_path() const { return tree_.group_dir("GRP1") + "/lock.zlh"; }
  StoreTarget grp1() const { return resolve_group("C", "GRP1"); }
  // The side file as the holder wrote it.
  LockSideFile side() const {
    const Bytes b = read_host_file(side_path());
    std::optional<LockSideFile> s = LockSideFile::parse(std::string(b.begin(), b.end()));
    EXPECT_TRUE(s.has_value());
    return s.value_or(LockSideFile{});
  }
  // Rewrites the side file with one field changed (as another holder's
  // would read), keeping the file's time.
  template <typename Change>
  void craft_side(Change change) {
    LockSideFile s = side();
    change(s);
    write_host_file(side_path(), s.encode());
  }
  TempDrive drive_;
  StoreTree tree_{drive_};
};

// A holder that runs: live, with its user, host and program; status 3.
// Killed with SIGKILL while it holds the lock, it leaves lock.xxx (stale
// here: the system let the lock go with the process) and its side file,
// whose process is gone: dead. Nothing is removed by the listing.
TEST_F(LocksCommand, ALiveHolderAndOneKilledWhileItHeldTheLock) {
  HeldInOtherProcess holder([this] {
    static GroupLock lock;
    return lock.take(grp1()) == Status::ok && lock.side_file_problem().empty();
  });
  ASSERT_TRUE(holder.started());
  const std::string pid = std::to_string(holder.pid());
  const ProcessIdentity me = process_identity();
  ProgramRun r = run_zarnstore({"locks", "c:"});
  EXPECT_EQ(r.exit_status, 3) << r.err;
  EXPECT_NE(r.out.find("C:GRP1: locked, taken "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("held by user " + me.user + " on host " + me.host + " (program "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("process " + pid + "): live (process " + pid + " runs)"), std::string::npos) << r.out;

  // The lock message of another program names the holder too.
  r = run_zarnstore({"delete", "c:grp1,smith", "nut"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("; held by user " + me.user + " on host " + me.host), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": live (process " + pid + " runs)"), std::string::npos) << r.err;

  holder.kill_now();
  ASSERT_TRUE(host_file_exists(tree_.group_dir("GRP1") + "/lock.xxx"));
  ASSERT_TRUE(host_file_exists(side_path()));
  r = run_zarnstore({"locks", "c:"});
  EXPECT_EQ(r.exit_status, 0) << r.out;  // held by nobody now
  EXPECT_NE(r.out.find("C:GRP1: stale lock file (nobody holds it"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": dead (process " + pid + " is gone"), std::string::npos) << r.out;
  EXPECT_TRUE(host_file_exists(side_path()));
  // check does not take the side file for damage.
  const ProgramRun checked = run_zarnstore({"check", "c:grp1"});
  EXPECT_EQ(checked.out, "OK\n") << checked.err;

  // The next taker replaces both; its unlock removes both, then nothing is
  // listed.
  EXPECT_EQ(run_zarnstore({"delete", "c:grp1,smith", "nut"}).exit_status, 0);
  EXPECT_FALSE(host_file_exists(side_path()));
  r = run_zarnstore({"locks", "c:"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
}

// What keeps a holder from being judged: every case is unknown (status 4)
// or, with a fresh heartbeat from elsewhere, live; none is ever dead. A
// holder with this host's name whose boot id is another's (a cloned guest,
// a shared /etc) is on another machine, whatever its process number.
TEST_F(LocksCommand, AHolderElsewhereOrUnreadableIsNeverDead) {
  HeldInOtherProcess holder([this] {
    static GroupLock lock;
    return lock.take(grp1()) == Status::ok && lock.side_file_problem().empty();
  });
  ASSERT_TRUE(holder.started());
  const LockSideFile original = side();
  const struct timespec old_times[2] = {{1797930604, 0}, {1797930604, 0}};
  struct Case {
    const char* what;
    std::function<void()> craft;
    int status;
    std::string verdict;
  };
  const Case cases[] = {
      {"same host name, another boot, fresh heartbeat",
       [&] { craft_side([](LockSideFile& s) { s.boot_id = "00000000-1111-2222-3333-444444444444"; s.pid = 1; }); }, 3,
       ": live (another machine or boot (boot id 00000000-1111-2222-3333-444444444444); its heartbeat is "},
      {"another boot, old heartbeat",
       [&] {
         craft_side([](LockSideFile& s) { s.boot_id = "00000000-1111-2222-3333-444444444444"; s.pid = 999999; });
         ASSERT_EQ(::utimensat(AT_FDCWD, side_path().c_str(), old_times, 0), 0);
       },
       4, ": unknown (another machine or boot (boot id 00000000-1111-2222-3333-444444444444); its heartbeat is "},
      {"another pid namespace, old heartbeat",
       [&] {
         craft_side([](LockSideFile& s) { s.pid_namespace += 1; s.pid = 999999; });
         ASSERT_EQ(::utimensat(AT_FDCWD, side_path().c_str(), old_times, 0), 0);
       },
       4, ": unknown (another pid namespace (a container?); its heartbeat is "},
      {"a damaged side file", [&] { write_host_file(side_path(), std::string("ZLH1\nhost=x\n")); }, 4,
       "holder unknown (its side file lock.zlh is damaged)"},
      {"a side file of another lock", [&] { craft_side([](LockSideFile& s) { s.lock_inode += 1; }); }, 4,
       "holder unknown (stale side file (it tells of another lock file))"},
      {"no side file", [&] { fs::remove(side_path()); }, 4,
       "holder unknown (a lock without details: an older program?)"},
      {"a folder under its name",
       [&] {
         fs::remove(side_path());
         fs::create_directory(side_path());
       },
       4, "holder unknown (its side file lock.zlh cannot be read: Is a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_host_file(side_path(), original.encode());
    c.craft();
    const ProgramRun r = run_zarnstore({"locks", "c:"});
    EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.verdict), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("dead"), std::string::npos) << r.out;
    fs::remove_all(side_path());
  }
}

// drello, whose lock was refused, names the holder on the error stream from
// one read (no probe: a holder elsewhere is unknown); its standard output
// and status are the old ones.
TEST_F(LocksCommand, DrelloNamesTheHolderOnTheErrorStream) {
  HeldInOtherProcess holder([this] {
    static GroupLock lock;
    return lock.take(grp1()) == Status::ok;
  });
  ASSERT_TRUE(holder.started());
  const std::string pid = std::to_string(holder.pid());
  ProgramRun r = run_drello({"T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT"});
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\n\n");
  EXPECT_NE(r.err.find("(program "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": live (process " + pid + " runs)"), std::string::npos) << r.err;
  craft_side([](LockSideFile& s) { s.boot_id = "00000000-1111-2222-3333-444444444444"; s.user = "esc\x1b[0m"; });
  r = run_drello({"T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT"});
  EXPECT_NE(r.err.find("held by user esc\\x1b[0m on host "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": unknown (another machine or boot (boot id 00000000-1111-2222-3333-444444444444))\n"),
            std::string::npos)
      << r.err;
}

// --json and --tsv: one row per lock file, each field of its own; what came
// from the files (a user with an ESC and a tab, a host with a backslash and
// a line end) is escaped in TSV and a JSON string; the status is the lines'.
TEST_F(LocksCommand, TheMachineFormsCarryEveryFieldEscaped) {
  HeldInOtherProcess holder([this] {
    static GroupLock lock;
    return lock.take(grp1()) == Status::ok && lock.side_file_problem().empty();
  });
  ASSERT_TRUE(holder.started());
  craft_side([](LockSideFile& s) {
    s.user = "esc\x1b\tx";
    s.host = "h\\1\n";
  });
  const ProgramRun lines = run_zarnstore({"locks", "c:"});
  const ProgramRun json = run_zarnstore({"locks", "c:", "--json"});
  const ProgramRun tsv = run_zarnstore({"locks", "c:", "--tsv"});
  EXPECT_EQ(json.exit_status, lines.exit_status);
  EXPECT_EQ(tsv.exit_status, lines.exit_status);
  EXPECT_EQ(lines.exit_status, 3) << lines.out;
  const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_array()) << json.out;
  ASSERT_EQ(doc.size(), 1u) << json.out;
  const nlohmann::json& row = doc[0];
  EXPECT_EQ(row["drive"], "C");
  EXPECT_EQ(row["group"], "GRP1");
  EXPECT_EQ(row["lock"], "held");
  EXPECT_TRUE(row["age"].is_number_integer()) << row;
  EXPECT_EQ(row["user"], "esc\x1b\tx");
  EXPECT_EQ(row["host"], "h\\1\n");
  EXPECT_EQ(row["process"], holder.pid());
  EXPECT_EQ(row["holder"], "live");
  EXPECT_NE(row["why"].get<std::string>().find("runs"), std::string::npos) << row;
  EXPECT_TRUE(row["program"].is_string() && row["identity"].is_string()) << row;

  const std::string heading = "drive\tgroup\tlock\tage\tidentity\tuser\thost\tprogram\tprocess\tholder\twhy\n";
  ASSERT_EQ(tsv.out.compare(0, heading.size(), heading), 0) << tsv.out;
  const std::string body = tsv.out.substr(heading.size());
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.find('\n'), body.size() - 1) << body;  // one row, its line end alone
  EXPECT_EQ(std::count(body.begin(), body.end(), '\t'), 10) << body;
  EXPECT_NE(body.find("\tesc\\x1b\\tx\th\\\\1\\n\t"), std::string::npos) << body;
  EXPECT_NE(body.find("\t" + std::to_string(holder.pid()) + "\tlive\t"), std::string::npos) << body;

  // Stale once its holder is gone: a row still, and no side file's fields
  // for a lock file that none belongs to.
  holder.kill_now();
  fs::remove(side_path());
  const ProgramRun stale = run_zarnstore({"locks", "c:", "--json"});
  EXPECT_EQ(stale.exit_status, 0);
  const nlohmann::json after = nlohmann::json::parse(stale.out, nullptr, false);
  ASSERT_TRUE(after.is_array() && after.size() == 1u) << stale.out;
  EXPECT_EQ(after[0]["lock"], "stale");
  EXPECT_TRUE(after[0]["user"].is_null() && after[0]["process"].is_null()) << after[0];
  EXPECT_EQ(after[0]["holder"], "unknown");
  EXPECT_EQ(run_zarnstore({"locks", "c:", "--json", "--tsv"}).exit_status, 64);
}

// A folder under the side file's name: the lock is taken all the same, and
// the error stream says that its holder cannot be told to others.
TEST_F(LocksCommand, ASideFileThatCannotBeMadeRefusesNothing) {
  fs::create_directory(side_path());
  ProgramRun r = run_zarnstore({"delete", "c:grp1,smith", "nut"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("zarnstore: the lock's side file lock.zlh cannot be made"), std::string::npos) << r.err;
  r = run_drello({"T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT"});
  EXPECT_NE(r.err.find("drello: the lock's side file lock.zlh cannot be made"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_directory(side_path()));
}

}  // namespace
}  // namespace zarn::testing
