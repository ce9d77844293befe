// Pruning a group's history: exactly the later lines stay, byte for byte,
// with one line of the prune's own; a crash or a power cut at any host call
// leaves the old history or the new one, and nothing under the in-progress
// name once the next lock holder has been.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/faulty_host.h"
#include "store/group_folder.h"
#include "store/group_history.h"
#include "store/group_journal.h"
#include "store/group_session.h"
#include "store/history_prune.h"
#include "support/child_process.h"
#include "support/power_cut_sweep.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

std::string line_at(const std::string& time, const std::string& name, const std::string& key = "000001",
                    const std::string& operation = "import") {
  return time + "\thost1\talice\tdrello\t" + operation + "\tGRP1\tSMITH\t" + name + "\t" + key + "\t0\t2048\t" +
         (operation == "delete" ? "-" : "0123456789abcdef0123456789abcdef") + "\tdone\n";
}

// Three days of events, a line that is no event, and a last line a crash
// cut off.
const std::string kEarly = line_at("2025-12-30T23:59:59Z", "OLDEST");
const std::string kDayStart = line_at("2026-01-01T00:00:00Z", "MIDNIGHT");
const std::string kLater = line_at("2026-01-02T08:00:00Z", "LATER");
const std::string kNoEvent = "not\ta line of ours\n";
const std::string kCut = "2026-01-03T08:00:00Z\thost1\talice\tdrello\timport\tGRP1\tSMITH\tCUT\t0000";
const std::string kHistory = kEarly + kNoEvent + kDayStart + kLater + kCut;

class HistoryPruneTest : public ::testing::Test {
 protected:
  HistoryPruneTest() {
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
  }
  std::string group_dir() const { return tree_.group_dir("GRP1"); }
  std::string history_path() const { return group_dir() + "/" + kHistoryFileName; }
  StoreTarget group() const { return resolve_group("C", "GRP1"); }
  void put_history(const std::string& text) const {
    testing::write_host_file(history_path(), Bytes(text.begin(), text.end()));
  }
  std::string history() const {
    const Bytes bytes = testing::read_host_file(history_path());
    return std::string(bytes.begin(), bytes.end());
  }

  // The prune under the lock, as zarnstore runs it.
  HostError prune(const std::string& before, HistoryPrune* out) {
    GroupLock lock;
    if (lock.take(group()) != Status::ok) return HostError::locked;
    GroupSession session;
    if (session.open(lock, group()) != Status::ok) return HostError::io_error;
    const HostError pruned = prune_history(session, before, out);
    if (session.finish() != Status::ok) return HostError::io_error;
    return pruned;
  }

  // What the next lock holder does first, reading no more of the folder
  // than it must (as zarnstore's guard does).
  void mend() {
    GroupLock lock;
    ASSERT_EQ(lock.take(group()), Status::ok);
    GroupSession session;
    ASSERT_EQ(session.open(lock, group(), FolderNames::looked_up), Status::ok) << session.journal_refused();
    ASSERT_EQ(session.finish(), Status::ok);
  }

  // The group holds its history, old or new, and nothing of the prune's.
  // new: the kept lines, then one prune line whose outcome is `outcome`.
  void expect_old_or_new(const std::string& old_text, const std::string& kept, const std::string& outcome,
                         bool must_be_new) {
    for (const std::string& n : testing::list_host_dir(group_dir())) {
      EXPECT_FALSE(is_in_progress_name(n)) << n << " left";
      EXPECT_NE(n, kJournalName);
    }
    // The next holder's mend adds its recover line when it found the
    // prune's journal (ending an incomplete last line first).
    std::string now = history();
    for (;;) {
      if (now.empty() || now.back() != '\n') break;
      const size_t end = now.rfind('\n', now.size() - 2);
      const size_t start = end == std::string::npos ? 0 : end + 1;
      HistoryEvent e;
      if (!parse_history_line(now.substr(start, now.size() - 1 - start), &e) || e.operation != "recover") break;
      now.erase(start);
    }
    if (!must_be_new && (now == old_text || now == old_text + "\n")) return;
    ASSERT_EQ(now.compare(0, kept.size(), kept), 0) << "neither the old history nor the new one:\n" << now;
    const std::string own = now.substr(kept.size());
    ASSERT_FALSE(own.empty()) << "the prune's line is missing";
    ASSERT_EQ(own.find('\n'), own.size() - 1) << own;
    HistoryEvent e;
    ASSERT_TRUE(parse_history_line(own.substr(0, own.size() - 1), &e)) << own;
    EXPECT_EQ(e.operation, "prune");
    EXPECT_EQ(e.group, "GRP1");
    EXPECT_EQ(e.outcome, outcome);
  }

  testing::TempDrive drive_{'C'};
  testing::StoreTree tree_{drive_};
};

TEST_F(HistoryPruneTest, KeepsExactlyTheLaterLinesAndAddsItsOwn) {
  struct Case {
    const char* before;
    std::string kept;
    int64_t cut;
    int64_t for_hash = 0;
  };
  const Case cases[] = {
      // The line at the very time stays; the one a second before goes, as
      // does the line that is no event.
      {"2026-01-01T00:00:00Z", kDayStart + kLater, 2},
      {"2026-01-01T00:00:01Z", kLater, 3},
      {"2025-12-30T23:59:59Z", kEarly + kDayStart + kLater, 1},
      // Every line is older, but the last of the key holds its hashes.
      {"2027-01-01T00:00:00Z", kLater, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    put_history(kHistory);
    HistoryPrune done;
    ASSERT_EQ(prune(c.before, &done), HostError::ok);
    EXPECT_TRUE(done.found);
    EXPECT_TRUE(done.rewritten);
    EXPECT_EQ(done.cut, c.cut);
    EXPECT_EQ(done.kept_for_hash, c.for_hash);
    EXPECT_EQ(done.kept + done.kept_for_hash, static_cast<int64_t>(std::count(c.kept.begin(), c.kept.end(), '\n')));
    EXPECT_TRUE(done.incomplete_dropped);
    const std::string outcome =
        "cut " + std::to_string(c.cut) + (c.cut == 1 ? " line" : " lines") + " before " + c.before +
        (c.for_hash ? ", kept " + std::to_string(c.for_hash) + " older for their models' last hashes" : "");
    expect_old_or_new("", c.kept, outcome, true);
    EXPECT_EQ(history().substr(c.kept.size()), done.line + "\n");
    // What log reads: the kept events and the prune's.
    EXPECT_EQ(parse_history(history()).size(), static_cast<size_t>(done.kept + done.kept_for_hash) + 1);
  }
}

// A model's last hashed event stays however old, so that verify still knows
// it; a key whose last event is a delete, or that a later line speaks for,
// keeps nothing older.
TEST_F(HistoryPruneTest, TheLastHashedEventOfEachKeyStays) {
  const std::string a_old = line_at("2020-01-01T00:00:00Z", "A", "000001");
  const std::string b_old = line_at("2020-01-02T00:00:00Z", "B", "000002");
  const std::string a_now = line_at("2020-03-01T00:00:00Z", "A", "000001", "replace");
  const std::string c_old = line_at("2020-01-03T00:00:00Z", "C", "000003");
  const std::string c_gone = line_at("2020-02-01T00:00:00Z", "C", "000003", "delete");
  const std::string b_new = line_at("2026-06-01T00:00:00Z", "B", "000002", "replace");
  put_history(a_old + b_old + c_old + c_gone + a_now + b_new);
  HistoryPrune done;
  ASSERT_EQ(prune("2026-01-01", &done), HostError::ok);
  EXPECT_EQ(done.cut, 4);
  EXPECT_EQ(done.kept_for_hash, 1);
  EXPECT_EQ(done.kept, 1);
  const std::string now = history();
  EXPECT_EQ(now.rfind(a_now + b_new, 0), 0u) << now;
}

TEST_F(HistoryPruneTest, AHistoryWithNothingToCutOrNoneIsLeftAlone) {
  const std::string whole = kDayStart + kLater;
  put_history(whole);
  HistoryPrune done;
  ASSERT_EQ(prune("2026-01-01T00:00:00Z", &done), HostError::ok);
  EXPECT_TRUE(done.found);
  EXPECT_FALSE(done.rewritten);
  EXPECT_EQ(done.kept, 2);
  EXPECT_EQ(history(), whole);
  fs::remove(history_path());
  ASSERT_EQ(prune("2026-01-01T00:00:00Z", &done), HostError::ok);
  EXPECT_FALSE(done.found);
  EXPECT_FALSE(fs::exists(history_path()));
}

// What no reader takes goes: a line longer than a line can be is cut with
// the old events, and a last line without its line feed, however long
// (zeros that a truncate or a crash left), makes the prune write the
// history anew even when no event is cut.
TEST_F(HistoryPruneTest, OverLongLinesAndAnEndlessLastLineGo) {
  const std::string over(kLongestHistoryLine + 1, 'x');
  struct Case {
    const char* what;
    std::string text;
    int64_t cut;
  };
  const Case cases[] = {
      {"an over-long line", kDayStart + over + "\n" + kLater, 1},
      {"an endless last line", kDayStart + kLater + std::string(3 * kLongestHistoryLine, '\0'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_history(c.text);
    HistoryPrune done;
    ASSERT_EQ(prune("2026-01-01T00:00:00Z", &done), HostError::ok);
    EXPECT_TRUE(done.rewritten);
    EXPECT_EQ(done.cut, c.cut);
    EXPECT_EQ(done.kept, 2);
    EXPECT_EQ(history(), kDayStart + kLater + done.line + "\n");
  }
}

TEST_F(HistoryPruneTest, AHistoryThatIsNoPlainFileIsNotReplaced) {
  const std::string elsewhere = drive_.path("elsewhere.zh");
  testing::write_host_file(elsewhere, Bytes(kHistory.begin(), kHistory.end()));
  fs::create_symlink(elsewhere, history_path());
  HistoryPrune done;
  EXPECT_EQ(prune("2026-01-01", &done), HostError::is_link);
  EXPECT_TRUE(fs::is_symlink(history_path()));
  EXPECT_EQ(testing::read_host_file(elsewhere), Bytes(kHistory.begin(), kHistory.end()));
}

TEST_F(HistoryPruneTest, KilledAtEveryHostCallLeavesTheOldHistoryOrTheNew) {
  const std::string before = "2026-01-01T00:00:00Z";
  const std::string kept = kDayStart + kLater;
  int64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE("killed at host call " + std::to_string(n));
    put_history(kHistory);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const int status = testing::in_child([&] {
      ::close(report[0]);
      FaultyHost killing(host());
      killing.capture_console(true);
      ScopedHost use(&killing);
      killing.kill_at_call(n);
      HistoryPrune done;
      if (prune(before, &done) == HostError::ok && done.rewritten && ::write(report[1], "p", 1) != 1) return 1;
      return 0;
    });
    ::close(report[1]);
    char told = 0;
    const bool reported = ::read(report[0], &told, 1) == 1;
    ::close(report[0]);
    mend();
    expect_old_or_new(kHistory, kept, "cut 2 lines before " + before, reported);
    if (::testing::Test::HasFailure() || status != 99) break;
  }
  EXPECT_GT(n, 10);
}

class HistoryPrunePowerCut : public HistoryPruneTest, public ::testing::WithParamInterface<testing::CutKind> {};

TEST_P(HistoryPrunePowerCut, LeavesTheOldHistoryOrTheNewAndTheNewOnceReported) {
  const std::string before = "2026-01-01T00:00:00Z";
  const std::string kept = kDayStart + kLater;
  testing::PowerCutSweep sweep;
  sweep.tree = drive_.root();
  sweep.kind = GetParam();
  sweep.setup = [&] {
    fs::remove_all(tree_.root());
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
    put_history(kHistory);
  };
  sweep.operation = [&](testing::SweepReport& report) {
    HistoryPrune done;
    if (prune(before, &done) == HostError::ok && done.rewritten) report.line("pruned");
  };
  sweep.check = [&](const testing::SweepPoint& point) {
    mend();
    expect_old_or_new(kHistory, kept, "cut 2 lines before " + before, !point.reported.empty());
  };
  const testing::SweepResult result = testing::run_power_cut_sweep(sweep);
  EXPECT_GT(result.points, 10);
}

INSTANTIATE_TEST_SUITE_P(Cuts, HistoryPrunePowerCut,
                         ::testing::Values(testing::CutKind::power, testing::CutKind::torn_write_lost,
                                           testing::CutKind::torn_write_landed, testing::CutKind::torn_write_killed),
                         testing::CutKindTestName());

}  // namespace
}  // namespace zarn
