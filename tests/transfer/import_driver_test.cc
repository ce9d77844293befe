// The import driver in-process: its failure table and the offsets it gives.
#include "transfer/import_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/faulty_host.h"
#include "platform/testing/host_doubles.h"
#include "report/import_report.h"
#include "store/group_control.h"
#include "store/group_history.h"
#include "store/group_session.h"
#include "support/group_soundness.h"
#include "support/held_group.h"
#include "support/selectors.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::ModelDesc;
using testing::TransferKind;
using testing::TransferDesc;

ModelDesc model(const std::string& name, uint8_t seed) {
  ModelDesc m;
  m.name = name;
  m.seed = seed;
  return m;
}

TransferDesc desc(TransferKind kind, std::vector<ModelDesc> models) { return {.kind = kind, .models = std::move(models)}; }

SourceSelector every_model() { return testing::every_model_selector(); }

StoreLocation target() {
  StoreLocation t;
  std::memcpy(t.drive, "C", 2);
  std::memcpy(t.group, "grp1", 5);
  std::memcpy(t.user, "smith", 6);
  return t;
}

class ImportDriver : public ::testing::Test {
 protected:
  std::string put_file(const Bytes& bytes) {
    testing::write_host_file(drive_.path("parts.dat"), bytes);
    return "c:\\parts.dat";
  }
  // Runs the import on a host (the console captured).
  Status import(Host& on, const std::string& path, const SourceSelector& selector = every_model(),
                int16_t duplicates = SKIP_DUPLICATES) {
    ScopedHost scoped(&on);
    StoreLocation t = target();
    Output out;
    ImportLines lines(out);
    // As DRELLO runs it: the group made where missing, then locked.
    if (Status made = ensure_group_user(resolve_group(t), ""); made != Status::ok) return made;
    return testing::with_lock(resolve_target(t), [&](const GroupLock& lock) {
      return disk_file_import(lock, t, selector, path.c_str(), duplicates, lines);
    });
  }

  testing::TempDrive drive_{'C'};
};

// Keeps the cause of every failed model, as a program's message shows it.
class Causes : public ImportReporter {
 public:
  void duplicate(const ModelEntry&) override {}
  void written(const ModelEntry&, const WriteOutcome* outcome) override {
    if (outcome && outcome->result != WriteResult::stored) causes.push_back(outcome->cause);
  }
  std::vector<std::string> causes;
};

// A model that fails says why, naming the file and the system's reason.
TEST_F(ImportDriver, AFailedModelCarriesTheFileAndTheReason) {
  ModelDesc bolt = model("BOLT", 1);
  bolt.revisions = {{1, Bytes(40, 'r')}};
  const std::string path = put_file(testing::build_transfer_file(desc(TransferKind::headed, {bolt})));
  struct Case {
    const char* what;
    std::string fail_open, short_write, cause;
  };
  const Case cases[] = {
      {"a full disk under the model file", "", "qv000001.xxx", "cannot write qv000001.xxx: No space left on device"},
      {"a full disk under a revision file", "", "qv000001.r01", "cannot write qv000001.r01: No space left on device"},
      {"a model file that cannot be made", "qv000001.xxx", "", "cannot create qv000001.xxx: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(drive_.path("dravik"));
    std::filesystem::create_directories(drive_.path("dravik/grp1"));  // as drello makes it before its lock
    FaultyHost faulty(host());
    faulty.fail_opens_matching(c.fail_open);
    faulty.short_writes_matching(c.short_write);
    Causes causes;
    {
      ScopedHost scoped(&faulty);
      StoreLocation t = target();
      ASSERT_EQ(testing::with_lock(resolve_target(t),
                                   [&](const GroupLock& lock) {
                                     return disk_file_import(lock, t, every_model(), path.c_str(), SKIP_DUPLICATES,
                                                             causes);
                                   }),
                Status::ok);
    }
    ASSERT_EQ(causes.causes.size(), 1u);
    EXPECT_EQ(causes.causes[0].rfind(c.cause, 0), 0u) << causes.causes[0];
  }
}

// Removes (or replaces) the group's lock file when the import tells of a
// chosen model, as a file server's client or an old program's rebuild does
// while a run holds the lock; keeps what the import tells.
class LockTakenAway : public ImportReporter {
 public:
  LockTakenAway(std::string lock_file, int after_lines, bool replace)
      : lock_file_(std::move(lock_file)), after_(after_lines), replace_(replace) {}
  void started(const StoreLocation&, uint32_t) override {
    if (after_ == 0) take_away();
  }
  void duplicate(const ModelEntry&) override {}
  void written(const ModelEntry& model, const WriteOutcome* outcome) override {
    told.push_back(std::string(model.name, strnlen(model.name, 4)) +
                   (outcome && outcome->result == WriteResult::stored ? " stored" : " failed"));
    if (static_cast<int>(told.size()) == after_) take_away();
  }
  void lock_lost(const ModelEntry* after, const std::string&, const std::string& why) override {
    lost_after = after ? std::string(after->name, strnlen(after->name, 4)) : "none";
    lost_why = why;
  }
  std::vector<std::string> told;
  std::string lost_after, lost_why;

 private:
  void take_away() {
    std::filesystem::remove(lock_file_);
    if (replace_) testing::write_host_file(lock_file_, std::string("someone else's"));
  }
  std::string lock_file_;
  int after_;
  bool replace_;
};

// Before each change the import checks that its lock file still stands:
// when another program removed or replaced it, the import stops, tells
// after which model, and gives the models not done no line; what was
// done stays whole, and the next lock holder finds a sound group.
TEST_F(ImportDriver, AnImportWhoseLockIsTakenAwayStopsBeforeItsNextChange) {
  const std::string lock_file = drive_.path("dravik/grp1/lock.xxx");
  // BOLT and NUT are new; PIN replaces the user's PIN, which ends the batch
  // of the two before it.
  testing::write_host_file(drive_.path("pin.dat"), testing::build_transfer_file(desc(TransferKind::headed, {model("PIN", 7)})));
  const std::string first = "c:\\pin.dat";
  struct Case {
    const char* what;
    int after_lines;
    bool replace;
    std::vector<std::string> told;
    std::string after;
  };
  const Case cases[] = {
      {"removed before the first model", 0, false, {}, "none"},
      {"replaced before the first model", 0, true, {}, "none"},
      {"removed once the first batch is told", 2, false, {"BOLT stored", "NUT  stored"}, "NUT "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(drive_.path("dravik"));
    ASSERT_EQ(import(host(), first), Status::ok);
    const Bytes pin_before = testing::read_host_file(drive_.path("dravik/grp1/qv000001.xxx"));
    const std::string path = put_file(testing::build_transfer_file(
        desc(TransferKind::headed, {model("BOLT", 1), model("NUT", 2), model("PIN", 9), model("WASH", 4)})));
    StoreLocation t = target();
    LockTakenAway report(lock_file, c.after_lines, c.replace);
    const Status s = testing::with_lock(resolve_target(t), [&](const GroupLock& lock) {
      return disk_file_import(lock, t, every_model(), path.c_str(), WRITE_DUPLICATES, report);
    });
    EXPECT_EQ(s, Status::failed);
    EXPECT_EQ(report.told, c.told);
    EXPECT_EQ(report.lost_after, c.after);
    EXPECT_EQ(report.lost_why, "");
    // PIN was not replaced, WASH not written.
    EXPECT_EQ(testing::read_host_file(drive_.path("dravik/grp1/qv000001.xxx")), pin_before);
    std::filesystem::remove(lock_file);
    EXPECT_EQ(testing::mend_group(resolve_target(t)), Status::ok);
    std::vector<testing::GroupEntry> entries;
    EXPECT_EQ(testing::check_group(drive_, "GRP1", &entries), "");
    EXPECT_EQ(entries.size(), 1 + c.told.size());
  }
}

TEST_F(ImportDriver, RefusesWhatItCannotImportWithItsMessage) {
  const std::string corrupt = " ERROR: CANNOT OPEN DISK FILE OR DISK FILE CORRUPT.\n";
  SourceSelector washers = every_model();
  std::memcpy(washers.name, "WASHER??????????????", 20);
  struct Case {
    const char* what;
    std::optional<Bytes> file;  // none: no file at all
    SourceSelector selector;
    std::string out;
  };
  const Case cases[] = {
      {"no file", std::nullopt, every_model(), corrupt},
      {"empty file", Bytes{}, every_model(), corrupt},
      {"virnax 3", testing::build_transfer_file(desc(TransferKind::virnax3, {model("A", 1)})), every_model(),
       "ERROR: CANNOT CONVERT ZOL V3 VIRNAX FILES.\n"},
      {"headed of count 0", testing::build_transfer_file(desc(TransferKind::headed, {})), every_model(),
       "NO MATCHING MODEL(S) FOUND IN FILE.\n"},
      {"no name matches", testing::build_transfer_file(desc(TransferKind::v1r5, {model("BOLT", 1)})), washers,
       "NO MATCHING MODEL(S) FOUND IN FILE.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyHost captured(host());
    captured.capture_console(true);
    std::string path = c.file ? put_file(*c.file) : "c:\\missing.dat";
    EXPECT_EQ(import(captured, path, c.selector), Status::failed);
    EXPECT_EQ(captured.console_out(), c.out);
  }
}

TEST_F(ImportDriver, EachTableThatCannotBeHadEndsTheImport) {
  std::string path = put_file(testing::build_transfer_file(desc(TransferKind::headed, {model("BOLT", 1)})));
  struct Case {
    int allocation;  // 1 offsets, 2 directory, 3 selection, 4 target user's models
    Status want;
    std::string out;
  };
  const Case cases[] = {
      {1, Status::no_memory, " ERROR: CANNOT ALLOCATE MEMORY TO OPEN DISK FILE.\n"},
      {2, Status::failed, " ERROR: CANNOT OPEN DISK FILE OR DISK FILE CORRUPT.\n"},
      {3, Status::no_memory, ""},
      {4, Status::no_memory, "WRITING MODEL(S) TO: GRP1, SMITH \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allocation);
    FaultyHost captured(host());
    captured.capture_console(true);
    AllocationFailer failing(captured, c.allocation);
    EXPECT_EQ(import(failing, path), c.want);
    EXPECT_EQ(captured.console_out(), c.out);
  }
}

// Whichever host call fails (a write, a read, a stat, a folder listing),
// the import ends, gives one of its results, leaves no table behind, and the
// group is sound once the next holder of its lock has mended what the
// failure left; every model reported stored is there.
TEST_F(ImportDriver, SurvivesAFailureOfAnyHostCall) {
  ModelDesc a = model("BOLT", 1);
  a.revisions = {{1, Bytes(20, 'r')}};
  Bytes file = testing::build_transfer_file(desc(TransferKind::headed, {a, model("NUT", 2)}));
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    testing::TempDrive fresh('C');
    testing::write_host_file(fresh.path("parts.dat"), file);
    FaultyHost failing(host());
    failing.capture_console(true);
    failing.fail_call(n);
    Status s = import(failing, "c:\\parts.dat");
    EXPECT_TRUE(s == Status::ok || s == Status::failed || s == Status::no_memory) << s;
    if (std::filesystem::exists(fresh.path("dravik/grp1"))) {
      ASSERT_EQ(testing::mend_group(resolve_target(target())), Status::ok);
    }
    std::vector<testing::GroupEntry> entries;
    EXPECT_EQ(testing::check_group(fresh, "GRP1", &entries), "");
    const std::string& out = failing.console_out();
    for (const char* name : {"BOLT", "NUT"}) {
      // Its result line: the name column (PN of 16, FN of 4), " SUCCESS.".
      std::string column = name;
      column.resize(16, ' ');
      const std::string line = "\n " + column + ",     SUCCESS.\n";
      const bool reported = ("\n" + out).find(line) != std::string::npos;
      bool listed = false;
      for (const testing::GroupEntry& e : entries) listed = listed || e.name.rfind(name, 0) == 0;
      EXPECT_TRUE(listed || !reported) << name << " reported stored and missing";
    }
    if (!failing.failed()) {
      EXPECT_EQ(s, Status::ok);
      break;
    }
  }
}

// What follows the name column of a model's result line (PN of 16, FN of
// 4), up to the line's end; nullopt without a line of that name.
std::optional<std::string> result_of(const std::string& out, const std::string& name) {
  std::string column = name;
  column.resize(16, ' ');
  const std::string start = "\n " + column + ",    ";
  const size_t at = ("\n" + out).find(start);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + start.size() - 1;  // in out
  return out.substr(from, out.find('\n', from) - from);
}

// The transfer file is cut after the import listed its models, while a
// model is copied from it (someone truncates it): the model being copied,
// and every later one whose bytes are gone, is not stored, and nothing of
// them stays; the models before are stored whole.
TEST_F(ImportDriver, ATransferFileCutAfterItsListingFailsTheModelsItNoLongerHolds) {
  ModelDesc large = model("LARGE", 2);
  large.count_a = 40000;
  large.revisions = {{1, Bytes(100000, 'r')}, {2, Bytes(20, 's')}};
  ModelDesc small_revised = model("SMALLREV", 3);
  small_revised.revisions = {{1, Bytes(3000, 't')}};
  const std::vector<ModelDesc> models = {model("FIRST", 1), large, small_revised, model("LAST", 4)};
  const testing::BuiltTransfer built = testing::build_transfer(desc(TransferKind::headed, models));
  // Where each model's data and first revision's bytes begin.
  auto data_of = [&](size_t i) { return static_cast<int64_t>(built.offsets[i]) + 256; };
  auto revision_of = [&](size_t i) {
    return data_of(i) + static_cast<int64_t>(testing::model_data(models[i]).size()) + 256;
  };
  struct Case {
    const char* what;
    int64_t cut;
    const char* when;  // the cut comes when such a file is opened
    size_t stored;     // how many models, from the first, are stored
    const char* failed;  // the one that fails while it is copied
  };
  const Case cases[] = {
      {"in a large model's bytes", data_of(1) + 80000, "qv000002.", 1, "LARGE"},
      {"in a large model's revision file", revision_of(1) + 60000, "qv000002.", 1, "LARGE"},
      {"in a small model and before its revision block", data_of(2) + 100, "qv000002.", 2, "SMALLREV"},
      {"in a small model's revision file", revision_of(2) + 1000, "qv000002.", 2, "SMALLREV"},
      {"in a small model, during the copy of one before", data_of(3) + 100, "qv000002.", 3, "LAST"},
      {"at the last model's last byte", static_cast<int64_t>(built.bytes.size()) - 1, "qv000001.", 3, "LAST"},
  };
  for (bool in_host : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (in_host ? ", in the host" : ", through the buffer"));
      testing::TempDrive fresh('C');
      testing::write_host_file(fresh.path("parts.dat"), built.bytes);
      FaultyHost cutting(host());
      cutting.capture_console(true);
      cutting.refuse_host_copies(!in_host);
      cutting.cut_files_matching("parts.dat", c.cut, c.when);
      EXPECT_EQ(import(cutting, "c:\\parts.dat"), Status::ok);
      const std::string& out = cutting.console_out();
      std::vector<testing::GroupEntry> entries;
      ASSERT_EQ(testing::check_group(fresh, "GRP1", &entries), "") << out;
      EXPECT_EQ(entries.size(), c.stored) << out;
      for (size_t i = 0; i < models.size(); ++i) {
        const std::optional<std::string> result = result_of(out, models[i].name);
        if (i < c.stored && i < entries.size()) {
          EXPECT_EQ(result, " SUCCESS.") << models[i].name;
          EXPECT_EQ(entries[i].name.substr(0, models[i].name.size()), models[i].name);
          const Bytes kept = testing::read_host_file(fresh.path("dravik/grp1/qv" + entries[i].key + ".xxx"));
          EXPECT_EQ(kept.size(), testing::model_data(models[i]).size()) << models[i].name;
        } else if (models[i].name == c.failed) {
          EXPECT_EQ(result, std::string(kWriteFailed)) << out;
        } else {
          EXPECT_NE(result, " SUCCESS.") << models[i].name;
        }
      }
    }
  }
}

TEST(FindModelOffset, FindsByNameAndPlaceFromTheGivenIndex) {
  RecordTable directory;
  ASSERT_EQ(directory.make(4), Status::ok);
  OffsetTable offsets;
  ASSERT_EQ(offsets.make(), Status::ok);
  struct Entry {
    const char* name;
    const char* group;
    const char* user;
    uint32_t offset;
  };
  const Entry entries[] = {
      {"TWIN", "G1", "ANN", 28}, {"OTHER", "G1", "ANN", 400}, {"TWIN", "G2", "BOB", 900}, {"TWIN", "g1", "bob", 1500}};
  for (uint32_t i = 0; i < 4; ++i) {
    ModelEntry e;
    std::string name = testing::pad_name(entries[i].name);
    std::memcpy(e.name, name.data(), 20);
    std::strcpy(e.location.group, entries[i].group);
    std::strcpy(e.location.user, entries[i].user);
    directory.put(i, e);
    offsets.set(i, entries[i].offset);
  }
  StoreLocation any;
  std::memcpy(any.group, "    ", 5);
  std::memcpy(any.user, "", 1);
  uint32_t found = 99;
  EXPECT_EQ(find_model_offset(any, directory.get(0), directory, 4, offsets), 28);
  EXPECT_EQ(find_model_offset(any, directory.get(0), directory, 4, offsets, 1, &found), 900);
  EXPECT_EQ(found, 2u);
  EXPECT_EQ(find_model_offset(any, directory.get(0), directory, 2, offsets, 1), -1);
  // A selector place must agree with both the entry's and the directory's,
  // compared upper-cased.
  StoreLocation g1_bob;
  std::strcpy(g1_bob.group, "G1");
  std::strcpy(g1_bob.user, "BOB");
  EXPECT_EQ(find_model_offset(g1_bob, directory.get(3), directory, 4, offsets), 1500);
  EXPECT_EQ(find_model_offset(g1_bob, directory.get(0), directory, 4, offsets), -1);
}

// A journal record that cannot be written whole, or made durable, keeps its
// change from starting: the model fails and the group is as it was.
TEST_F(ImportDriver, AJournalThatCannotBeWrittenKeepsTheChangeOut) {
  ModelDesc old_bolt = model("BOLT", 1);
  old_bolt.revisions = {{1, Bytes(20, 'o')}};
  ModelDesc new_bolt = model("BOLT", 2);
  new_bolt.revisions = {{2, Bytes(20, 'n')}};
  struct Fault {
    const char* what;
    std::function<void(FaultyHost&)> put;
  };
  const std::vector<Fault> faults = {
      {"a short write", [](FaultyHost& h) { h.fail_writes_matching("journal._zj", 0, FaultyHost::WriteFault::shortened); }},
      {"a failing write", [](FaultyHost& h) { h.fail_writes_matching("journal._zj", 0, FaultyHost::WriteFault::failing); }},
      {"a failing sync", [](FaultyHost& h) { h.fail_closes_matching("journal._zj"); }},
  };
  for (const bool replacing : {false, true}) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(f.what) + (replacing ? ", replacing" : ", new"));
      std::filesystem::remove_all(drive_.path("dravik"));
      FaultyHost plain(host());
      plain.capture_console(true);
      if (replacing) {
        ASSERT_EQ(import(plain, put_file(testing::build_transfer_file(desc(TransferKind::headed, {old_bolt})))),
                  Status::ok);
      } else {
        // The group and user are there, without models.
        ASSERT_EQ(import(plain, put_file(testing::build_transfer_file(desc(TransferKind::headed, {model("NUT", 3)})))),
                  Status::ok);
      }
      const std::string dir = drive_.path("dravik/grp1");
      std::map<std::string, Bytes> before;
      for (const std::string& n : testing::list_host_dir(dir)) before[n] = testing::read_host_file(dir + "/" + n);
      const std::string path = put_file(testing::build_transfer_file(desc(TransferKind::headed, {new_bolt})));
      FaultyHost failing(host());
      failing.capture_console(true);
      f.put(failing);
      EXPECT_EQ(import(failing, path, every_model(), WRITE_DUPLICATES), Status::ok);
      EXPECT_EQ(failing.console_out().find("SUCCESS"), std::string::npos) << failing.console_out();
      // The next lock holder finds the group as it was.
      ASSERT_EQ(testing::mend_group(resolve_target(target())), Status::ok);
      std::map<std::string, Bytes> after;
      for (const std::string& n : testing::list_host_dir(dir)) after[n] = testing::read_host_file(dir + "/" + n);
      // The history as it was, and the line of the journal played back.
      const Bytes history = after[kHistoryFileName];
      const Bytes history_before = before[kHistoryFileName];
      ASSERT_GE(history.size(), history_before.size());
      EXPECT_TRUE(std::equal(history_before.begin(), history_before.end(), history.begin()));
      for (const HistoryEvent& e : parse_history(std::string(history.begin() + history_before.size(), history.end())))
        EXPECT_EQ(e.operation, "recover");
      after.erase(kHistoryFileName);
      before.erase(kHistoryFileName);
      EXPECT_EQ(after, before);
    }
  }
}

// Durable by default: the import syncs what it writes; with ZARN_SYNC=0 or
// with durability turned off by its caller (zarnstore import --no-sync) it
// syncs nothing and stores the same models.
TEST_F(ImportDriver, DurabilityIsOnUnlessTheEnvironmentOrTheCallerTurnsItOff) {
  const Bytes file = testing::build_transfer_file(desc(TransferKind::headed, {model("BOLT", 1), model("NUT", 2)}));
  struct Case {
    const char* what;
    std::optional<std::string> variable;
    bool no_sync;
    bool syncs;
  };
  const Case cases[] = {
      {"by default", std::nullopt, false, true},
      {"ZARN_SYNC=1", std::string("1"), false, true},
      {"ZARN_SYNC=0", std::string("0"), false, false},
      {"ZARN_SYNC=off", std::string("off"), false, false},
      {"no_sync", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(drive_.path("dravik"));
    testing::ScopedEnv env("ZARN_SYNC", c.variable);
    const std::string path = put_file(file);
    FaultyHost counting(host());
    counting.capture_console(true);
    {
      ScopedHost scoped(&counting);
      StoreLocation t = target();
      Output out;
      ImportLines lines(out);
      // As DRELLO runs it: the group made where missing, then locked.
      ASSERT_EQ(ensure_group_user(resolve_group(t), "", !c.no_sync), Status::ok);
      ASSERT_EQ(testing::with_lock(resolve_target(t),
                                   [&](const GroupLock& lock) {
                                     return disk_file_import(lock, t, every_model(), path.c_str(), SKIP_DUPLICATES,
                                                             lines, ImportMode::write, c.no_sync);
                                   }),
                Status::ok);
    }
    const int64_t syncs = counting.calls_of("sync") + counting.calls_of("sync_data") + counting.calls_of("sync_names");
    EXPECT_EQ(syncs > 0, c.syncs) << syncs;
    std::vector<testing::GroupEntry> entries;
    EXPECT_EQ(testing::check_group(drive_, "GRP1", &entries), "");
    EXPECT_EQ(entries.size(), 2u);
  }
}

}  // namespace
}  // namespace zarn
