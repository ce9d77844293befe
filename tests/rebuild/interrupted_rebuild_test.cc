// Rebuilds that fail, or are killed, at each of their host calls in turn.
// Whatever the call, the group keeps its old control and index files or
// has the new ones, never neither; its model and revision files are all
// there, each under its old name or the one the rebuild gives it, each
// header as it was or as the rebuild stamps it; and a rebuild run again
// leaves a sound group that lists every model. Also: the rebuild reads the
// group's names once, and its host calls grow with the number of models.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/faulty_host.h"
#include "rebuild/group_rebuild.h"
#include "report/rebuild_report.h"
#include "store/group_folder.h"
#include "store/group_history.h"
#include "store/group_journal.h"
#include "store/group_lock.h"
#include "store/index_check.h"
#include "support/counting_host.h"
#include "support/child_process.h"
#include "support/group_soundness.h"
#include "support/held_group.h"
#include "support/locked_rebuild.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ModelDesc;

// A group directory's files: name on disk -> bytes.
using Files = std::map<std::string, Bytes>;

// What a stamp may change at the start of a model file.
constexpr size_t kHead = 62;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool is_model_or_revision(const std::string& name) { return lower(name).rfind("qv", 0) == 0; }
// The held lock and its side file.
bool is_lock(const std::string& name) { return lower(name) == "lock.xxx" || lower(name) == "lock.zlh"; }

Files read_files(const std::string& dir) {
  Files files;
  if (!fs::exists(dir)) return files;
  for (const std::string& name : testing::list_host_dir(dir)) files[name] = testing::read_host_file(dir + "/" + name);
  return files;
}

// The control, index and second user files (all but the model files, the
// revision files, the lock and the history): the same names with the same
// bytes.
bool same_control_files(const Files& now, const Files& expected) {
  auto control_files = [](const Files& files) {
    Files out;
    for (const auto& [name, bytes] : files)
      if (!is_model_or_revision(name) && !is_lock(name) && name != kHistoryFileName) out.emplace(name, bytes);
    return out;
  };
  return control_files(now) == control_files(expected);
}

// The keys an index file lists, walking its entry list.
std::set<std::string> listed_keys(const Bytes& index) {
  std::set<std::string> keys;
  const testing::IndexHeaderDesc header = testing::index_header_of(index);
  uint16_t r = header.first;
  for (uint16_t i = 0; i < header.entry_count && r != 0; ++i) {
    const testing::IndexRecordDesc record = testing::index_record_of(index, r);
    keys.insert(record.key);
    r = record.link_a;
  }
  return keys;
}

ModelDesc model(const std::string& name, const std::string& key, const std::string& owner, uint8_t seed) {
  ModelDesc m;
  m.name = name;
  m.key = key;
  m.owner = owner;
  m.seed = seed;
  return m;
}

// A drive C seen through the faulty host, on which the group lock is taken
// as on a shared drive: the rebuild runs beside a held lock file as it does
// under zarnstore.
class RebuildOnDrive : public ::testing::Test {
 protected:
  RebuildOnDrive() {
    faulty_.capture_console(true);
    faulty_.set_network_drives("C");
  }

  StoreLocation group(const char* name = "GRP1") const {
    StoreLocation g;
    g.drive[0] = 'C';
    std::snprintf(g.group, sizeof g.group, "%s", name);
    return g;
  }
  std::string dir(const std::string& name = "GRP1") const { return tree_.group_dir(name); }

  testing::TempDrive drive_{'C'};
  testing::StoreTree tree_{drive_};
  FaultyHost faulty_{host()};
  ScopedHost installed_{&faulty_};
  const GroupLock* held_ = nullptr;  // the lock the test holds, when it holds one
  Output out_;
  RebuildLines lines_{out_};
  const DrawingIdLayout layout_;  // the default, as without a settings file
};

// The sweeps: the group of build_group, with what a rebuild without faults
// makes of it.
class InterruptedRebuild : public RebuildOnDrive {
 protected:
  void SetUp() override {
    build_group();
    before_ = read_files(dir());
    ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok) << faulty_.console_out();
    rebuilt_ = read_files(dir());
    std::vector<testing::GroupEntry> entries;
    ASSERT_EQ(testing::check_group(drive_, "GRP1", &entries), "");
    for (const testing::GroupEntry& e : entries) keys_.insert(e.key);
    ASSERT_EQ(keys_.size(), 6u);  // every model of build_group is listed
    ASSERT_FALSE(same_control_files(rebuilt_, before_));
  }

  // Two user numbers: 03 with a duplicate name and a revision file, 05 with
  // a blank name, a key without a record number (qv050000, with two
  // revision files) and a model claiming another user, so that all of 05
  // is moved. Old control, index and second user files that the rebuild
  // replaces or removes.
  void build_group() const {
    fs::remove_all(dir());
    tree_.put_model("GRP1", "030001", model("BOLT", "030001", "SMITH", 1));
    tree_.put_model("GRP1", "030002", model("BOLT", "030002", "SMITH", 2));
    tree_.put_model("GRP1", "030003", model("NUT", "030003", "SMITH", 3));
    tree_.put_model("GRP1", "050001", model("", "050001", "JONES", 4));
    tree_.put_model("GRP1", "050000", model("GEAR", "050000", "JONES", 5));
    tree_.put_model("GRP1", "050002", model("PIN", "050002", "BROWN", 6));
    testing::write_host_file(dir() + "/qv030001.r01", std::string(300, '1'));
    testing::write_host_file(dir() + "/qv050000.r01", std::string(300, '5'));
    testing::write_host_file(dir() + "/qv050000.r02", std::string(300, '6'));
    tree_.put_control("GRP1", testing::control_file_with_users({"SMITH", "OLDUSR"}));
    tree_.put_index("GRP1", "SMITH", testing::linked_index_bytes(0, {"BOLT"}));
    tree_.put_index("GRP1", "OLDUSR", testing::linked_index_bytes(1, {"OLD"}));
    testing::write_host_file(dir() + "/oldusr11.xxx", std::string(40, 's'));
  }

  // Every model and revision file of the group built is there once, under
  // its first name or the rebuild's; a model's header is as it was or as
  // the rebuild stamps it, never a mixture. Models are told apart by the
  // bytes after their headers, which no rebuild changes.
  std::string check_models(const Files& now) const {
    struct Known {
      std::string old_name, new_name;
      Bytes old_head, new_head;
      int seen = 0;
    };
    // Keyed by the bytes after the header, held as text.
    std::map<std::string, Known> known;
    auto tail = [](const std::string& name, const Bytes& bytes) {
      const size_t from = lower(name).find(".xxx") != std::string::npos ? kHead : 0;
      return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
    };
    auto head = [](const std::string& name, const Bytes& bytes) {
      return lower(name).find(".xxx") != std::string::npos ? Bytes(bytes.begin(), bytes.begin() + kHead) : Bytes();
    };
    for (const auto& [name, bytes] : before_)
      if (is_model_or_revision(name)) known[tail(name, bytes)] = {name, "", head(name, bytes), {}, 0};
    for (const auto& [name, bytes] : rebuilt_) {
      if (!is_model_or_revision(name)) continue;
      Known& k = known[tail(name, bytes)];
      k.new_name = name;
      k.new_head = head(name, bytes);
    }
    for (const auto& [name, bytes] : now) {
      if (!is_model_or_revision(name)) continue;
      if (lower(name).find(".xxx") != std::string::npos && bytes.size() < kHead) return name + " is cut short";
      auto it = known.find(tail(name, bytes));
      if (it == known.end()) return name + " holds bytes of no model";
      Known& k = it->second;
      if (name != k.old_name && name != k.new_name) return name + " is a name the rebuild does not give";
      const Bytes h = head(name, bytes);
      if (h != k.old_head && h != k.new_head) return name + " has a header half stamped";
      ++k.seen;
    }
    for (const auto& [t, k] : known)
      if (k.seen != 1) return k.old_name + " is there " + std::to_string(k.seen) + " times";
    return "";
  }

  // The control file and index files of the rebuild, each index listing
  // keys the rebuild lists (a model the rebuild could not read is missing).
  bool rebuilt(const Files& now) const {
    auto names = [](const Files& files) {
      std::set<std::string> out;
      for (const auto& [name, bytes] : files)
        if (!is_model_or_revision(name) && !is_lock(name) && name != kHistoryFileName) out.insert(name);
      return out;
    };
    if (names(now) != names(rebuilt_) || now.at("groupctl.xxx") != rebuilt_.at("groupctl.xxx")) return false;
    for (const std::string& name : names(now)) {
      if (name == "groupctl.xxx") continue;
      IndexCheckReport report;
      if (check_index_file(dir() + "/" + name, &report) != Status::ok || !report.is_sound()) return false;
      for (const std::string& key : listed_keys(now.at(name)))
        if (!keys_.count(key)) return false;
    }
    return true;
  }

  // Nothing is left of an interrupted change.
  static std::string leftovers(const Files& now) {
    for (const auto& [name, bytes] : now)
      if (is_in_progress_name(name)) return name;
    return "";
  }

  // A rebuild run again leaves a sound group listing every model once.
  void expect_sound_after_another_rebuild() {
    ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_, held_), Status::ok) << faulty_.console_out();
    std::vector<testing::GroupEntry> entries;
    EXPECT_EQ(testing::check_group(drive_, "GRP1", &entries), "");
    std::set<std::string> keys;
    for (const testing::GroupEntry& e : entries) keys.insert(e.key);
    EXPECT_EQ(keys, keys_);
    EXPECT_EQ(entries.size(), keys_.size());
  }

  Files before_, rebuilt_;
  std::set<std::string> keys_;
};

TEST_F(InterruptedRebuild, AFailedCallLeavesTheOldFilesOrTheNewOnesAndTheNextRebuildMendsTheGroup) {
  bool failed = true;
  for (int64_t n = 1; failed; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    build_group();
    GroupLock lock;
    ASSERT_EQ(lock.take(resolve_group(group())), Status::ok);
    held_ = &lock;
    ASSERT_TRUE(lock.held());
    faulty_.fail_call(n);
    const Status result = testing::rebuild_locked(group(), layout_, lines_, held_);
    failed = faulty_.failed();
    faulty_.fail_call(0);
    if (!failed) {
      EXPECT_EQ(result, Status::ok);
    }

    // A failed question of the lock's leaves it lost: the rebuild undid
    // nothing since, and the lock is let go and taken anew, as the next
    // holder takes it.
    if (lock.lost()) {
      EXPECT_NE(result, Status::ok);
      static_cast<void>(lock.release());
      ASSERT_EQ(lock.take(resolve_group(group())), Status::ok);
      GroupSession next;
      ASSERT_EQ(next.open(lock, resolve_group(group())), Status::ok);
      ASSERT_EQ(next.finish(), Status::ok);
    }
    Files now = read_files(dir());
    if (now.count(kJournalName)) {
      // A change past its point of no return: the next lock holder finishes it.
      EXPECT_NE(result, Status::ok);
      {
        // As the lock's next holder (this one holds it already).
        GroupSession next;
        ASSERT_EQ(next.open(lock, resolve_group(group())), Status::ok);
        ASSERT_EQ(next.finish(), Status::ok);
      }
      now = read_files(dir());
    }
    EXPECT_EQ(leftovers(now), "");
    EXPECT_TRUE(now.count("lock.xxx"));  // the held lock is never removed
    EXPECT_EQ(check_models(now), "");
    const bool as_before = same_control_files(now, before_);
    EXPECT_TRUE((as_before && result != Status::ok) || rebuilt(now)) << "result " << result;

    expect_sound_after_another_rebuild();
    held_ = nullptr;
    EXPECT_EQ(lock.release(), Status::ok);
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_F(InterruptedRebuild, AKilledRebuildLeavesAControlFileAndTheNextRebuildMendsTheGroup) {
  bool killed = true;
  bool seen_old = false, seen_new = false, seen_journal = false;
  for (int64_t n = 1; killed; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n));
    build_group();
    const int status = testing::in_child([&] {
      GroupLock lock;
      if (lock.take(resolve_group(group())) != Status::ok) return 3;
      faulty_.kill_at_call(n);
      return testing::rebuild_locked(group(), layout_, lines_, &lock) == Status::ok ? 0 : 1;
    });
    killed = status == 99;
    ASSERT_TRUE(killed || status == 0) << "status " << status;

    // Recovery alone, on a copy: the old control file or the new one.
    fs::remove_all(dir("COPY"));
    fs::copy(dir(), dir("COPY"));
    const bool journal_left = fs::exists(dir() + "/" + kJournalName);
    seen_journal = seen_journal || journal_left;
    ASSERT_EQ(testing::mend_group(resolve_group(group("COPY"))), Status::ok);
    const Files recovered = read_files(dir("COPY"));
    ASSERT_TRUE(recovered.count("groupctl.xxx"));
    EXPECT_EQ(leftovers(recovered), "");
    EXPECT_FALSE(recovered.count(kJournalName));
    EXPECT_EQ(check_models(recovered), "");
    const bool as_before = same_control_files(recovered, before_);
    const bool as_rebuilt = same_control_files(recovered, rebuilt_);
    EXPECT_TRUE(as_before || as_rebuilt);
    seen_old = seen_old || as_before;
    seen_new = seen_new || (as_rebuilt && killed);

    // The rebuild itself mends what the killed one left, journal and all.
    expect_sound_after_another_rebuild();
    if (::testing::Test::HasFailure()) break;
  }
  // The kills fell on both sides of the point where the new files go in
  // place, and at least one left its journal to be finished.
  EXPECT_TRUE(seen_old);
  EXPECT_TRUE(seen_new);
  EXPECT_TRUE(seen_journal);
}

TEST_F(RebuildOnDrive, AGroupWithoutModelsGoesWithWhatAnInterruptedChangeLeft) {
  fs::remove_all(dir());
  tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
  tree_.put_index("GRP1", "SMITH", testing::linked_index_bytes(0, {}));
  {
    // A record torn while it was written: the start of a whole one.
    testing::HeldGroup held;
    ASSERT_EQ(held.open(resolve_group(group())), Status::ok);
    held.session.break_off();  // the record stays, as a program killed in its change leaves it
    GroupJournal& journal = held.session.journal();
    JournalRecord record;
    record.made("groupctl._xx");
    ASSERT_EQ(journal.begin(record), Status::ok);
  }
  fs::resize_file(dir() + "/" + kJournalName, 20);
  testing::write_host_file(dir() + "/groupctl._xx", std::string(832, 'n'));
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(RebuildOnDrive, AJournalThatCannotBePlayedBackRefusesTheRebuild) {
  tree_.put_model("GRP1", "010001", model("BOLT", "010001", "SMITH", 1));
  const Bytes control = testing::control_file_with_users({"SMITH"});
  tree_.put_control("GRP1", control);
  // A change past its point of no return whose rename meets a folder.
  testing::write_host_file(dir() + "/smith00._xx", std::string(34, 'i'));
  fs::create_directories(dir() + "/smith00.xxx");
  testing::write_host_file(dir() + "/smith00.xxx/inside", std::string("x"));
  {
    testing::HeldGroup held;
    ASSERT_EQ(held.open(resolve_group(group())), Status::ok);
    held.session.break_off();  // the record stays, as a program killed in its change leaves it
    GroupJournal& journal = held.session.journal();
    JournalRecord record;
    record.then_rename("smith00._xx", "smith00.xxx");
    ASSERT_EQ(journal.begin(record), Status::ok);
    ASSERT_EQ(journal.mark_committed(), Status::ok);
  }
  EXPECT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::failed);
  EXPECT_EQ(faulty_.console_out(),
            "SCANNING FOR PERMISSION TO REBUILD GROUP..\n"
            "AN INTERRUPTED CHANGE CANNOT BE FINISHED. CANNOT REBUILD GROUP.\n");
  EXPECT_EQ(testing::read_host_file(tree_.control_path("GRP1")), control);
  EXPECT_TRUE(fs::exists(dir() + "/" + kJournalName));  // for whoever mends the folder
}

using testing::ListingCounter;

TEST_F(RebuildOnDrive, TheGroupsNamesAreReadOnceAndTheHostCallsGrowWithTheModels) {
  // A group of n models over five user numbers, every fifth of them a
  // duplicate name, every seventh blank, with a revision file each.
  auto build = [&](const char* name, int n) {
    for (int i = 0; i < n; ++i) {
      const std::string key = testing::model_key(10 + i % 5, 1 + i / 5);
      const std::string model_name = i % 7 == 3 ? "" : i % 5 == 4 ? "TWIN" : "PART" + std::to_string(i);
      tree_.put_model(name, key, model(model_name, key, "USR" + std::to_string(i % 5), static_cast<uint8_t>(i)));
      testing::write_host_file(tree_.group_dir(name) + "/qv" + key + ".r01", std::string(20, 'r'));
    }
    tree_.put_control(name, testing::control_file_with_users({"OLD"}));
  };
  const int n = 40;
  build("G1", n);
  build("G2", 2 * n);

  ListingCounter counter(faulty_);
  ScopedHost counted(&counter);
  int64_t calls[2] = {};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    counter.searches = counter.listings = 0;
    faulty_.reset_count();
    ASSERT_EQ(testing::rebuild_locked(group(k == 0 ? "G1" : "G2"), layout_, lines_), Status::ok);
    calls[k] = faulty_.calls();
    EXPECT_EQ(counter.listings, 1);
    EXPECT_EQ(counter.searches, 0);
    EXPECT_EQ(testing::check_group(drive_, k == 0 ? "G1" : "G2"), "");
  }
  // Twice the models cost at most twice the calls: what is done once per
  // rebuild is shared, what is done per model is the same for each.
  EXPECT_LE(calls[1], 2 * calls[0]);
}

}  // namespace
}  // namespace zarn
