// zarnstore log: the history drello writes as it imports, a history whose
// last line a crash cut off, --prune, crafted lines and a history of
// gigabytes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drello_store.h"
#include "program_runs.h"
#include "store/group_lock.h"
#include "store/store_target.h"
#include "support/child_process.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

class HistoryLog : public ::testing::Test {
 protected:
  std::string history_path() const { return tree_.group_dir("GRP1") + "/history.zh"; }
  TempDrive drive_;
  TempDir folder_;
  // Takes its paths from drive_, so drive_ has to stay declared above it: members are built in
  // that order.
  StoreTree tree_{drive_};
};

// The fields of each TSV row after the heading.
std::vector<std::vector<std::string>> rows_of(const std::string& tsv) {
  std::vector<std::vector<std::string>> rows;
  // start stands on the line feed before the next row, at first the one that ends the heading. For
  // "h\na\tb\n" it is 1 and end is 5, which gives the row a, b; then start is 5, 5 + 1 is not
  // below the size 6, and the loop ends.
  size_t start = tsv.find('\n');
  while (start != std::string::npos && start + 1 < tsv.size()) {
    const size_t end = tsv.find('\n', start + 1);
    // When the last row has no line feed, end is npos. The count is then huge, substr stops at the
    // end of the text, and start = end finishes the loop.
    const std::string line = tsv.substr(start + 1, end - start - 1);
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
      const size_t tab = line.find('\t', at);
      // The field is stored before the test for a further tab, so empty fields count, the last one
      // too: "a\t" gives "a" and "".
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    rows.push_back(fields);
    start = end;
  }
  return rows;
}

TEST_F(HistoryLog, ShowsWhatDrelloImportedNewestLast) {
  ASSERT_TRUE(make_standard_group(folder_.path()));
  const ProgramRun log = run_zarnstore({"log", "c:grp1", "--tsv"});
  ASSERT_EQ(log.exit_status, 0) << log.err;
  EXPECT_EQ(log.out.substr(0, log.out.find('\n')),
            "time\thost\taccount\tprogram\toperation\tdrive\tgroup\tuser\tname\tkey\trevisions\tbytes\thash\toutcome");
  const std::vector<std::vector<std::string>> rows = rows_of(log.out);
  ASSERT_EQ(rows.size(), 6u) << log.out;
  // Each user made for the import, then its models.
  const char* want[][5] = {{"new user", "SMITH", "", "", "0"},
                           {"import", "SMITH", "BOLT", "000001", "1"},
                           {"import", "SMITH", "NUT", "000002", "0"},
                           {"import", "SMITH", "WASHER", "000003", "0"},
                           {"new user", "JONES", "", "", "0"},
                           {"import", "JONES", "PLATE", "010001", "0"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 14u);
    EXPECT_EQ(rows[i][3], "drello");
    // The five columns of want are operation, user, name, key and revisions, which stand at 4, 7,
    // 8, 9 and 10 in a row.
    EXPECT_EQ(rows[i][4], want[i][0]);
    EXPECT_EQ(rows[i][7], want[i][1]);
    EXPECT_EQ(rows[i][8], want[i][2]);
    EXPECT_EQ(rows[i][9], want[i][3]);
    EXPECT_EQ(rows[i][10], want[i][4]);
    // The model file's hash, then one for each revision file; none for a user.
    if (*want[i][2]) {
      // BOLT has one revision file, so its field is 32 + 37 = 69 characters long; NUT has none and
      // its field is 32.
      EXPECT_EQ(rows[i][12].size(), 32u + 37u * std::stoul(want[i][4])) << rows[i][12];
    }
    EXPECT_EQ(rows[i][13], "done");
  }
  // A user's events, and those of matching names.
  EXPECT_EQ(rows_of(run_zarnstore({"log", "c:grp1,jones", "--tsv"}).out).size(), 2u);
  EXPECT_EQ(rows_of(run_zarnstore({"log", "c:grp1", "*n*", "--tsv"}).out).size(), 0u);
  // The pattern is held against the model name without regard to case: n* finds NUT, while the two
  // new user events have an empty name and stay out.
  EXPECT_EQ(rows_of(run_zarnstore({"log", "c:grp1", "n*", "--tsv"}).out).size(), 1u);
  EXPECT_EQ(rows_of(run_zarnstore({"log", "c:grp1", "--since", "2999-01-01", "--tsv"}).out).size(), 0u);
  EXPECT_EQ(rows_of(run_zarnstore({"log", "c:grp1", "--since", "2000-01-01", "--tsv"}).out).size(), 6u);
  EXPECT_EQ(run_zarnstore({"log", "c:grp1", "--since", "yesterday"}).exit_status, 64);
}

TEST_F(HistoryLog, AnIncompleteLastLineIsSkipped) {
  // Written file by file, so that no drello run puts history lines with times of its own beside
  // the ones below.
  build_standard_group_files(tree_);
  const std::string whole =
      "2026-12-25T08:00:00Z\thost1\talice\tdrello\timport\tGRP1\tSMITH\tBOLT\t000001\t1\t2100\t"
      "0123456789abcdef0123456789abcdef\tdone\n"
      "2026-12-25T09:00:00Z\thost1\talice\tzarnstore\tdelete\tGRP1\tSMITH\tNUT\t000002\t0\t0\t-\tdone\n";
  const std::string cut = "2026-12-25T10:00:00Z\thost1\talice\tdrello\timport\tGRP1\tSMITH\tWASHER\t000003\t0\t2048\t";
  write_host_file(history_path(), Bytes(whole.begin(), whole.end()));
  const ProgramRun before = run_zarnstore({"log", "c:grp1", "--tsv"});
  ASSERT_EQ(before.exit_status, 0) << before.err;
  // The third line has its hash and outcome here and lacks nothing but the line feed. It is the
  // missing line feed that makes a line incomplete, not a missing field.
  const std::string full = whole + cut + "fedcba9876543210fedcba9876543210\tdone";
  write_host_file(history_path(), Bytes(full.begin(), full.end()));
  const ProgramRun after = run_zarnstore({"log", "c:grp1", "--tsv"});
  ASSERT_EQ(after.exit_status, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  const std::vector<std::vector<std::string>> rows = rows_of(after.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][4], "delete");
  EXPECT_EQ(rows[1][12], "");  // no hash
  // With its line feed the line counts.
  const std::string ended = full + "\n";
  write_host_file(history_path(), Bytes(ended.begin(), ended.end()));
  EXPECT_EQ(rows_of(run_zarnstore({"log", "c:grp1", "--tsv"}).out).size(), 3u);
  // Lines for a person: the newest last, without the fields an event has
  // no value for.
  const ProgramRun lines = run_zarnstore({"log", "c:grp1,smith", "w*"});
  // A model's revision count is shown even when it is 0. The events below, which name no model,
  // show no count.
  EXPECT_EQ(lines.out,
            "2026-12-25T10:00:00Z  import  C:GRP1,SMITH  WASHER  000003  0 rev  2048 bytes  "
            "fedcba9876543210fedcba9876543210  done  alice@host1 (drello)\n");
  const std::string others =
      "2026-12-25T11:00:00Z\thost1\talice\tdrello\tnew user\tGRP1\tJONES\t\t\t0\t0\t-\tdone\n"
      "2026-12-25T12:00:00Z\thost1\talice\tzarnstore\trestore\tGRP1\t\t\t\t0\t3323\t-\tdone\n";
  write_host_file(history_path(), Bytes(others.begin(), others.end()));
  EXPECT_EQ(run_zarnstore({"log", "c:grp1"}).out,
            "2026-12-25T11:00:00Z  new user  C:GRP1,JONES  done  alice@host1 (drello)\n"
            "2026-12-25T12:00:00Z  restore  C:GRP1  3323 bytes  done  alice@host1 (zarnstore)\n");
}

TEST_F(HistoryLog, PruneCutsTheOldLinesUnderTheLock) {
  build_standard_group_files(tree_);
  const std::string old_line =
      "2025-06-01T08:00:00Z\thost1\talice\tdrello\timport\tGRP1\tSMITH\tBOLT\t000001\t0\t2100\t"
      "0123456789abcdef0123456789abcdef\tdone\n";
  const std::string new_line =
      "2026-02-01T09:00:00Z\thost1\talice\tzarnstore\tdelete\tGRP1\tSMITH\tNUT\t000002\t0\t0\t-\tdone\n";
  // One model needs two old lines here. With a single one there would be nothing to cut, because
  // the line with a model's last hash is kept whatever its age.
  const std::string text = old_line + old_line + new_line;
  write_host_file(history_path(), Bytes(text.begin(), text.end()));

  // Held by another program: status 2, the history as it was.
  {
    const StoreTarget group = resolve_group("C", "GRP1");
    // The lock is taken in another process, so the program meets it as a stranger's. holder goes
    // at the end of this block, because the prune after it has to find the lock free.
    HeldInOtherProcess holder([&] {
      // A local object would be destroyed as the lambda returns, before the run below meets the
      // lock.
      static GroupLock lock;  // held until the other process ends
      return lock.take(group) == Status::ok;
    });
    ASSERT_TRUE(holder.started());
    const ProgramRun held = run_zarnstore({"log", "--prune", "2026-01-01", "c:grp1"});
    EXPECT_EQ(held.exit_status, 2) << held.err;
    EXPECT_EQ(read_host_file(history_path()), Bytes(text.begin(), text.end()));
  }

  const ProgramRun pruned = run_zarnstore({"log", "--prune", "2026-01-01", "c:grp1"});
  ASSERT_EQ(pruned.exit_status, 0) << pruned.err;
  // The first old line goes; the second, BOLT's last hashed event, stays.
  EXPECT_EQ(pruned.out,
            "C:GRP1: cut 1 line of the history before 2026-01-01T00:00:00Z, kept 1, 1 older for their models' last "
            "hashes and the prune's line\n");
  const ProgramRun log = run_zarnstore({"log", "c:grp1", "--tsv"});
  const std::vector<std::vector<std::string>> rows = rows_of(log.out);
  ASSERT_EQ(rows.size(), 3u) << log.out;
  EXPECT_EQ(rows[0][4], "import");
  EXPECT_EQ(rows[1][4], "delete");
  EXPECT_EQ(rows[2][3], "zarnstore");
  EXPECT_EQ(rows[2][4], "prune");
  EXPECT_EQ(rows[2][6], "GRP1");
  EXPECT_EQ(rows[2][13], "cut 1 line before 2026-01-01T00:00:00Z, kept 1 older for their models' last hashes");
  const Bytes after = read_host_file(history_path());
  // rfind from position 0 is a test for a prefix: the kept lines are unchanged byte for byte, and
  // the prune's own line, whose time differs from run to run, comes after them.
  EXPECT_EQ(std::string(after.begin(), after.end()).rfind(old_line + new_line, 0), 0u);

  // Nothing to cut before the time: the history is left as it is.
  const ProgramRun again = run_zarnstore({"log", "--prune", "2026-01-01T00:00:00Z", "c:grp1", "--wait"});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  // This time is the same moment as the bare date above, so the old line is met and kept again.
  // The 3 lines include the one the first prune added.
  EXPECT_EQ(again.out,
            "C:GRP1: nothing to cut before 2026-01-01T00:00:00Z: 3 lines kept, 1 of them older for their models' last "
            "hashes\n");
  // A prune that cuts nothing adds no line about itself either.
  EXPECT_EQ(read_host_file(history_path()), after);
}

// Texts of the history are shown escaped in every form; lines whose fields
// are not of the form these programs write are skipped and counted.
TEST_F(HistoryLog, CraftedTextsAreShownEscapedAndDamagedLinesCounted) {
  build_standard_group_files(tree_);
  const std::string fine =
      "2026-12-25T08:00:00Z\th\\x1b]0;x\\x07ost\tal\x1b[2Kice\tdrello\timport\tGRP1\tSMITH\tBOLT\t000001\t0\t2100\t"
      "0123456789abcdef0123456789abcdef\tdone\x1b[1A\n";
  const std::string damaged[] = {
      // A time with escape sequences, a time that is none, a key that is no key.
      "2026-12-25T09:00:00Z\x1b[2K\thost1\talice\tdrello\tdelete\tGRP1\tSMITH\tNUT\t000002\t0\t0\t-\tdone\n",
      "2026-12-25T25:00:00Z\thost1\talice\tdrello\tdelete\tGRP1\tSMITH\tNUT\t000002\t0\t0\t-\tdone\n",
      "2026-12-25T09:00:00Z\thost1\talice\tdrello\tdelete\tGRP1\tSMITH\tNUT\t0000\x1b[\t0\t0\t-\tdone\n",
      // A number that is none, a hash of another form, a line of 14 fields.
      "2026-12-25T09:00:00Z\thost1\talice\tdrello\tdelete\tGRP1\tSMITH\tNUT\t000002\t-1\t0\t-\tdone\n",
      "2026-12-25T09:00:00Z\thost1\talice\tdrello\timport\tGRP1\tSMITH\tNUT\t000002\t0\t0\t\x1b[2K\tdone\n",
      "2026-12-25T09:00:00Z\thost1\talice\tdrello\tdelete\tGRP1\tSMITH\tNUT\t000002\t0\t0\t-\tdone\tmore\n",
  };
  std::string text = fine;
  for (const std::string& d : damaged) text += d;
  write_host_file(history_path(), Bytes(text.begin(), text.end()));
  const std::string counted = "zarnstore: 6 damaged lines of history.zh skipped";

  const ProgramRun lines = run_zarnstore({"log", "c:grp1"});
  EXPECT_EQ(lines.exit_status, 0) << lines.err;
  EXPECT_EQ(lines.out,
            "2026-12-25T08:00:00Z  import  C:GRP1,SMITH  BOLT  000001  0 rev  2100 bytes  "
            "0123456789abcdef0123456789abcdef  done\\x1b[1A  al\\x1b[2Kice@h\\x1b]0;x\\x07ost (drello)\n");
  EXPECT_NE(lines.err.find(counted), std::string::npos) << lines.err;

  const ProgramRun tsv = run_zarnstore({"log", "c:grp1", "--tsv"});
  const std::vector<std::vector<std::string>> rows = rows_of(tsv.out);
  ASSERT_EQ(rows.size(), 1u) << tsv.out;
  EXPECT_EQ(rows[0][1], "h\\x1b]0;x\\x07ost");
  EXPECT_EQ(rows[0][2], "al\\x1b[2Kice");
  EXPECT_EQ(rows[0][13], "done\\x1b[1A");
  EXPECT_NE(tsv.err.find(counted), std::string::npos) << tsv.err;

  const ProgramRun json = run_zarnstore({"log", "c:grp1", "--json"});
  const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << json.out;
  ASSERT_EQ(doc.size(), 1u) << json.out;
  EXPECT_EQ(doc[0]["host"], "h\x1b]0;x\x07ost");  // escaped by JSON: \u001b
  EXPECT_NE(json.err.find(counted), std::string::npos) << json.err;
  for (const ProgramRun* run : {&lines, &tsv, &json}) {
    EXPECT_EQ(run->out.find('\x1b'), std::string::npos) << run->out;
    EXPECT_EQ(run->out.find('\x07'), std::string::npos) << run->out;
  }

  // A name's bytes of the code page, under a UTF-8 locale: converted once,
  // as the line is shown (0x9A is U with diaeresis).
  const std::string named =
      "2026-12-25T08:00:00Z\thost1\talice\tdrello\tdelete\tGRP1\tSMITH\tM\x9aLLER\t000002\t0\t0\t-\tdone\n";
  write_host_file(history_path(), Bytes(named.begin(), named.end()));
  const Environment utf8 = {{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", std::nullopt}, {"LANG", std::nullopt},
                            {"ZARN_CODEPAGE", std::nullopt}};
  EXPECT_EQ(run_zarnstore({"log", "c:grp1"}, utf8).out,
            "2026-12-25T08:00:00Z  delete  C:GRP1,SMITH  M\xc3\x9cLLER  000002  0 rev  0 bytes  done  alice@host1 "
            "(drello)\n");
}

// A line longer than a reader takes is damaged: skipped and counted, and
// the lines after it are read as ever.
TEST_F(HistoryLog, AnOverLongLineIsSkippedAndCounted) {
  build_standard_group_files(tree_);
  const std::string ok =
      "2026-12-25T08:00:00Z\thost1\talice\tdrello\tdelete\tGRP1\tSMITH\tNUT\t000002\t0\t0\t-\tdone\n";
  const std::string long_host(70 * 1024, 'h');
  const std::string over = "2026-12-25T09:00:00Z\t" + long_host + "\talice\tdrello\tdelete\tGRP1\tSMITH\tBOLT\t000001\t0\t0\t-\tdone\n";
  const std::string text = ok + over + ok;
  write_host_file(history_path(), Bytes(text.begin(), text.end()));
  const ProgramRun log = run_zarnstore({"log", "c:grp1", "--tsv"});
  EXPECT_EQ(log.exit_status, 0);
  EXPECT_EQ(rows_of(log.out).size(), 2u) << log.out.substr(0, 500);
  EXPECT_NE(log.err.find("zarnstore: 1 damaged line of history.zh skipped (not of the form these programs write, or longer "
                         "than 64 KiB)"),
            std::string::npos)
      << log.err.substr(0, 500);
  // A prune cuts it with the older lines.
  const ProgramRun pruned = run_zarnstore({"log", "--prune", "2026-01-01", "c:grp1"});
  ASSERT_EQ(pruned.exit_status, 0) << pruned.err;
  EXPECT_EQ(pruned.out, "C:GRP1: cut 1 line of the history before 2026-01-01T00:00:00Z, kept 2 and the prune's line\n");
  EXPECT_LT(read_host_file(history_path()).size(), 1024u);
}

// zarnstore under an address-space limit (where the sanitizers leave it be:
// they reserve terabytes), with its peak resident memory.
ProgramRun run_bounded(const std::vector<std::string>& args) {
  return run_program(std::string(ZARN_BUILD_DIR) + "/zarnstore", args, {}, "", -1, [] {
#ifndef ZARN_SANITIZED
    const rlimit limit{1024L << 20, 1024L << 20};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
#else
    return true;
#endif
  });
}

// A history made gigabytes long with no disk (truncate -s: one line of
// zeros without a line feed, after the real ones) is read as a stream by
// verify and log, in memory that does not grow with it, and a prune, which
// is the way out for a history too long for a change's journal, works on it.
TEST_F(HistoryLog, ASparseHistoryOfGigabytesCostsLittleMemoryAndCanBePruned) {
  ASSERT_TRUE(make_standard_group(folder_.path()));
  const Bytes real = read_host_file(history_path());
  const uintmax_t size = (9ull << 30) / 2;  // 4.5 GiB: over what a journal record can cut back
  std::filesystem::resize_file(history_path(), size);
  // Resident memory, with what the test program had when it started the
  // child (a fork's memory counts): far below the history's size.
  const long kBoundKib = 256 * 1024;

  const ProgramRun verify = run_bounded({"verify", "c:grp1", "--json"});
  EXPECT_EQ(verify.exit_status, 0) << verify.err;
  EXPECT_LT(verify.peak_rss_kib, kBoundKib);
  const nlohmann::json doc = nlohmann::json::parse(verify.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << verify.out << verify.err;
  EXPECT_EQ(doc["summary"]["ok"], 4);
  EXPECT_EQ(doc["summary"]["damaged_history_lines"], 1);  // the zeros: longer than a line can be

  const ProgramRun log = run_bounded({"log", "c:grp1", "--tsv"});
  EXPECT_EQ(log.exit_status, 0) << log.err;
  EXPECT_LT(log.peak_rss_kib, kBoundKib);
  EXPECT_EQ(rows_of(log.out).size(), 6u);
  EXPECT_NE(log.err.find("zarnstore: 1 damaged line of history.zh skipped"), std::string::npos) << log.err;

  // Too long for a change: refused, with the advice to prune.
  TransferDesc gear;
  gear.models = {headed_model("GEAR", 9)};
  const ProgramRun refused = import_with_drello(folder_.path(), "c:grp1,smith", gear);
  EXPECT_NE(refused.err.find("zarnstore log --prune"), std::string::npos) << refused.out << refused.err;
  EXPECT_EQ(rows_of(run_zarnstore({"log", "c:grp1", "--tsv"}).out).size(), 6u);

  const ProgramRun pruned = run_bounded({"log", "--prune", "2000-01-01", "c:grp1"});
  ASSERT_EQ(pruned.exit_status, 0) << pruned.err;
  EXPECT_LT(pruned.peak_rss_kib, kBoundKib);
  EXPECT_NE(pruned.out.find("(an incomplete last line, which a crash left, went too)"), std::string::npos)
      << pruned.out;
  const Bytes now = read_host_file(history_path());
  ASSERT_GT(now.size(), real.size());
  EXPECT_TRUE(std::equal(real.begin(), real.end(), now.begin()));  // the events, byte for byte, then the prune's
  EXPECT_LT(now.size(), real.size() + 1024);
  // The advice followed, the change goes through.
  const ProgramRun imported = import_with_drello(folder_.path(), "c:grp1,smith", gear);
  EXPECT_EQ(imported.err, "");
  EXPECT_EQ(rows_of(run_zarnstore({"log", "c:grp1", "--tsv"}).out).size(), 8u);  // the prune's and the import's
}

TEST_F(HistoryLog, PruneRefusesWhatItDoesNotTake) {
  build_standard_group_files(tree_);
  // One fault in each: a time that cannot be read, a user in the target, a name pattern, --since,
  // --json, and last --wait without --prune. They give 64, the status for wrong usage; a sound
  // command for a group that does not exist gives 1.
  const std::vector<std::string> refused[] = {
      {"log", "--prune", "last year", "c:grp1"},
      {"log", "--prune", "2026-01-01", "c:grp1,smith"},
      {"log", "--prune", "2026-01-01", "c:grp1", "bolt*"},
      {"log", "--prune", "2026-01-01", "c:grp1", "--since", "2025-01-01"},
      {"log", "--prune", "2026-01-01", "c:grp1", "--json"},
      {"log", "c:grp1", "--wait"},
  };
  for (const std::vector<std::string>& args : refused) {
    SCOPED_TRACE(args[2] + " " + args.back());
    EXPECT_EQ(run_zarnstore(args).exit_status, 64);
  }
  // A group that is not there.
  EXPECT_EQ(run_zarnstore({"log", "--prune", "2026-01-01", "c:grp9"}).exit_status, 1);
}

}  // namespace
}  // namespace zarn::testing
