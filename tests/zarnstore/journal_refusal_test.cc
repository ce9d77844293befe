// A group journal that is not played back (crafted to step outside the
// group, junk, too large, a folder or a named pipe under its name) keeps
// every change out with a message that names it and says what to do: drello
// fails the import with status 1, zarnstore's changing commands refuse with
// status 1, check calls it damaged, and recover --discard-journal sets it
// aside, after which the group is used again as before. No run waits on a
// pipe, and nothing outside the group is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "drello_store.h"
#include "program_runs.h"
#include "store/group_folder.h"
#include "store/group_history.h"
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
const std::string kPrecious = "a file of another user, outside the store";

ProgramRun run_timed(const char* program, const std::vector<std::string>& args) {
  return run_program(std::string(ZARN_BUILD_DIR) + "/" + program, args, {}, "", kTimeoutMs);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The last event of the history in the group folder `dir` (none: an empty one).
HistoryEvent last_history_event(const std::string& dir) {
  const std::string path = dir + "/" + kHistoryFileName;
  if (!fs::exists(path)) return {};
  const Bytes text = read_host_file(path);
  const std::vector<HistoryEvent> events = parse_history(std::string(text.begin(), text.end()));
  return events.empty() ? HistoryEvent{} : events.back();
}
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

struct Planted {
  const char* what;
  std::function<void(const std::string& group_dir, const std::string& outside)> plant;
};

// A sound record of the journal's own writer whose file then became a link
// to a file outside the group.
void restore_through_a_link(const std::string& dir, const std::string& outside) {
  write_host_file(dir + "/evil.xxx", std::string(64, 'e'));
  {
    HeldGroup held;
    ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
    held.session.break_off();  // the record stays for the next lock holder
    GroupJournal& writer = held.session.journal();
    JournalRecord record;
    const uint8_t bytes[] = {'O', 'W', 'N', 'E', 'D'};
    record.restore("evil.xxx", 0, bytes, sizeof bytes);
    record.restore_length("evil.xxx", 1);
    ASSERT_EQ(writer.begin(record), Status::ok);
  }
  fs::remove(dir + "/evil.xxx");
  fs::create_symlink(outside, dir + "/evil.xxx");
}

TEST(JournalRefusal, EachProgramRefusesAndRecoverSetsTheJournalAside) {
  TempDrive drive;
  TempDir elsewhere;
  StoreTree tree(drive);
  const std::string dir = tree.group_dir("GRP1");
  const std::string journal = dir + "/" + kJournalName;
  const std::string outside = elsewhere.path() + "/victim";
  TransferDesc gear;
  gear.models = {headed_model("GEAR", 9)};
  const std::string transfer = elsewhere.path() + "/gear.dat";
  write_transfer_file(transfer, gear);

  const std::vector<Planted> cases = {
      {"a restore through a link to a file outside the group", restore_through_a_link},
      {"junk", [](const std::string& d, const std::string&) { write_host_file(d + "/" + kJournalName, std::string(300, '#')); }},
      {"a journal over 4 MiB",
       [](const std::string& d, const std::string&) {
         write_host_file(d + "/" + kJournalName, std::string("ZJ01"));
         fs::resize_file(d + "/" + kJournalName, 4 * 1024 * 1024 + 100);
       }},
      {"a folder", [](const std::string& d, const std::string&) { fs::create_directory(d + "/" + kJournalName); }},
      {"a named pipe",
       [](const std::string& d, const std::string&) { ASSERT_EQ(::mkfifo((d + "/" + kJournalName).c_str(), 0666), 0); }},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(drive.root());
    fs::create_directories(drive.root());
    build_standard_group_files(tree);
    write_host_file(outside, kPrecious);
    c.plant(dir, outside);
    const Bytes nut = read_host_file(tree.model_path("GRP1", "000002"));

    // drello: the import fails as a whole, into an existing user or a new one.
    for (const char* user : {"smith", "brown"}) {
      SCOPED_TRACE(user);
      const ProgramRun r = run_timed("drello", {std::string("t=c:grp1,") + user, "ds=" + transfer});
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_TRUE(contains(r.out, "WRITING MODEL(S) TO: GRP1, ")) << r.out;
      EXPECT_TRUE(ends_with(r.out, "\nERROR: CANNOT ACCESS GROUP,USER.\n")) << r.out;
      EXPECT_FALSE(contains(r.out, "GEAR")) << r.out;
      EXPECT_TRUE(contains(r.err, "drello: the journal " + journal + " of group c:grp1 is not played back: ")) << r.err;
      EXPECT_TRUE(contains(r.err, "`zarnstore recover c:grp1 --discard-journal`")) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // zarnstore's changing commands refuse with their own message.
    const std::vector<std::vector<std::string>> changes = {
        {"import", "c:grp1,smith", transfer}, {"delete", "c:grp1,smith", "nut"}, {"rebuild", "c:grp1"}};
    for (const auto& args : changes) {
      SCOPED_TRACE(args[0]);
      const ProgramRun r = run_timed("zarnstore", args);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_TRUE(contains(r.err, "zarnstore: the journal " + journal + " of group c:grp1 is not played back")) << r.err;
    }
    EXPECT_EQ(read_host_file(tree.model_path("GRP1", "000002")), nut);
    ProgramRun check = run_timed("zarnstore", {"check", "c:grp1"});
    EXPECT_EQ(check.exit_status, 1);
    EXPECT_TRUE(contains(check.out, "JOURNAL journal._zj IS DAMAGED AND IS NOT PLAYED BACK: ")) << check.out;
    EXPECT_FALSE(contains(check.out, "PLAYS IT BACK")) << check.out;
    ProgramRun recover = run_timed("zarnstore", {"recover", "c:grp1"});
    EXPECT_EQ(recover.exit_status, 1);
    EXPECT_TRUE(contains(recover.err, "zarnstore recover c:grp1 --discard-journal")) << recover.err;
    EXPECT_TRUE(contains(recover.out, "\n  not played back: ")) << recover.out;
    EXPECT_TRUE(fs::exists(fs::symlink_status(journal)));

    // Set aside: the group takes changes again, and what was set aside is
    // nobody's store file.
    recover = run_timed("zarnstore", {"recover", "c:grp1", "--discard-journal"});
    EXPECT_EQ(recover.exit_status, 0) << recover.err;
    EXPECT_TRUE(contains(recover.out, "set aside as journal-")) << recover.out;
    if (std::string(c.what) == "junk") {
      EXPECT_TRUE(contains(recover.out, "  it begins with the bytes 23 23 23")) << recover.out;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(journal)));
    std::vector<std::string> aside;
    for (const std::string& name : list_host_dir(dir))
      if (name.rfind("journal-", 0) == 0 && ends_with(name, ".zjd")) aside.push_back(name);
    EXPECT_EQ(aside.size(), 1u);
    // The group's history says where the journal went.
    const HistoryEvent last = last_history_event(dir);
    EXPECT_EQ(last.operation, "recover");
    EXPECT_EQ(last.program, "zarnstore");
    EXPECT_EQ(last.user, "");
    if (!aside.empty()) {
      EXPECT_EQ(last.outcome, "set aside as " + aside[0]);
    }
    const ProgramRun again = run_timed("drello", {"t=c:grp1,smith", "ds=" + transfer});
    EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
    EXPECT_TRUE(contains(again.out, " SUCCESS.")) << again.out;
    if (!aside.empty()) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(dir + "/" + aside[0])));
    }
    // What the crafted journal pointed at, and a pipe set aside as the
    // journal, are no files of the store: check names them until they go.
    for (const std::string& name : list_host_dir(dir)) {
      const fs::file_status st = fs::symlink_status(dir + "/" + name);
      if (!fs::is_symlink(st) && (fs::is_regular_file(st) || fs::is_directory(st))) continue;
      check = run_timed("zarnstore", {"check", "c:grp1"});
      std::string shown = name;
      for (char& ch : shown) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(contains(check.out, "NAME " + shown + " IS ")) << check.out;
      fs::remove(dir + "/" + name);
    }
    check = run_timed("zarnstore", {"check", "c:grp1"});
    EXPECT_EQ(check.exit_status, 0) << check.out;
    EXPECT_EQ(run_timed("zarnstore", {"rebuild", "c:grp1"}).exit_status, 0);
    EXPECT_EQ(read_host_file(outside), Bytes(kPrecious.begin(), kPrecious.end()));
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(JournalRefusal, RecoverShowsASoundJournalAndPlaysItBack) {
  TempDrive drive;
  StoreTree tree(drive);
  build_standard_group_files(tree);
  const std::string index = tree.index_path("GRP1", "SMITH");
  const Bytes before = read_host_file(index);
  {
    HeldGroup held;
    ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
    held.session.break_off();  // the record stays for the next lock holder
    GroupJournal& writer = held.session.journal();
    JournalRecord record;
    record.restore("smith00.xxx", 0, before.data(), 4);
    record.made("qv000009._xx");
    ASSERT_EQ(writer.begin(record), Status::ok);
  }
  Bytes changed = before;
  changed[0] ^= 0x11;
  write_host_file(index, changed);
  write_host_file(tree.group_dir("GRP1") + "/qv000009._xx", std::string("half"));
  const ProgramRun r = run_timed("zarnstore", {"recover", "c:grp1"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "written before its change:\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "    undo: put back 4 bytes at offset 0 of \"smith00.xxx\"\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "    undo: remove \"qv000009._xx\", which the change made\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "the interrupted change was undone\n")) << r.out;
  EXPECT_EQ(read_host_file(index), before);
  EXPECT_FALSE(fs::exists(tree.group_dir("GRP1") + "/qv000009._xx"));
  EXPECT_FALSE(fs::exists(tree.group_dir("GRP1") + "/" + kJournalName));
  const HistoryEvent last = last_history_event(tree.group_dir("GRP1"));
  EXPECT_EQ(last.operation, "recover");
  EXPECT_EQ(last.outcome, "played: undone");
  EXPECT_EQ(run_timed("zarnstore", {"recover", "c:grp1"}).out, "C:GRP1: no journal\nnothing to recover\n");
}

}  // namespace
}  // namespace zarn::testing
