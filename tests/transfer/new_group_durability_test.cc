// A group made on an empty drive, and a group removed with its last user,
// under power cuts at every host call: a folder made or removed counts only
// once the folder above it is synced. A model reported stored in a new group
// is there after any later cut (the store root and the group folder with
// it), and a group reported removed stays removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "store/group_control.h"
#include "store/group_lock.h"
#include "store/model_delete.h"
#include "support/group_soundness.h"
#include "support/held_group.h"
#include "support/power_cut_sweep.h"
#include "support/selectors.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"
#include "transfer/import_driver.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::headed_model;
using testing::ModelDesc;

StoreLocation smith() {
  StoreLocation l;
  l.drive[0] = 'C';
  std::snprintf(l.group, sizeof l.group, "GRP1");
  std::snprintf(l.user, sizeof l.user, "SMITH");
  return l;
}

// Tells the sweep the trimmed name of every model stored, as it is told.
class StoredLines : public ImportReporter {
 public:
  explicit StoredLines(testing::SweepReport& out) : out_(out) {}
  void duplicate(const ModelEntry&) override {}
  void written(const ModelEntry& model, const WriteOutcome* outcome) override {
    if (!outcome || outcome->result != WriteResult::stored) return;
    const std::string name(model.name, strnlen(model.name, 20));
    out_.line(name.substr(0, name.find_last_not_of(' ') + 1));
  }

 private:
  testing::SweepReport& out_;
};

// Tells nothing.
class Silent : public ImportReporter {
 public:
  void duplicate(const ModelEntry&) override {}
  void written(const ModelEntry&, const WriteOutcome*) override {}
};

class NewGroupDurability : public ::testing::TestWithParam<testing::CutKind> {
 protected:
  const std::vector<ModelDesc> models_ = {headed_model("BOLT", 1, {{1, testing::Bytes(40, 0x5A)}}),
                                          headed_model("NUT", 2), headed_model("WASHER", 3)};

  // An empty drive but for the transfer file.
  void empty_drive() {
    for (const auto& e : fs::directory_iterator(drive_.root())) fs::remove_all(e.path());
    testing::TransferDesc desc;
    desc.models = models_;
    testing::write_transfer_file(drive_.path("parts.dat"), desc);
  }

  // What drello does: the group made where missing, locked, the import,
  // the unlock.
  static Status drello_import(ImportReporter& report) {
    StoreLocation target = smith();
    if (ensure_group_user(resolve_group(target), "") != Status::ok) return Status::failed;
    GroupLock lock;
    if (lock.take(resolve_group(target)) != Status::ok) return Status::failed;
    const Status s = disk_file_import(lock, target, testing::every_model_selector(), "c:\\parts.dat", 1, report);
    static_cast<void>(lock.release());
    return s;
  }

  void sweep(const std::function<void()>& setup, const std::function<void(testing::SweepReport&)>& operation,
             const std::function<void(const testing::SweepPoint&)>& check) {
    testing::PowerCutSweep s;
    s.tree = drive_.root();
    s.kind = GetParam();
    s.setup = setup;
    s.operation = operation;
    s.check = check;
    const testing::SweepResult result = testing::run_power_cut_sweep(s);
    EXPECT_GT(result.points, 10);
  }

  std::string group_dir() const { return drive_.path("dravik/grp1"); }

  testing::TempDrive drive_;
};

INSTANTIATE_TEST_SUITE_P(Cuts, NewGroupDurability,
                         ::testing::Values(testing::CutKind::power, testing::CutKind::torn_write_lost,
                                           testing::CutKind::torn_write_landed),
                         testing::CutKindTestName());

TEST_P(NewGroupDurability, ModelsReportedInANewGroupSurviveTheCut) {
  sweep([&] { empty_drive(); },
        [&](testing::SweepReport& out) {
          StoredLines lines(out);
          static_cast<void>(drello_import(lines));
        },
        [&](const testing::SweepPoint& point) {
          // The next lock holder mends what the cut left, then looks.
          if (fs::exists(group_dir() + "/groupctl.xxx")) {
            ASSERT_EQ(testing::mend_group(resolve_group(smith())), Status::ok);
          }
          std::vector<testing::GroupEntry> entries;
          ASSERT_EQ(testing::check_group(drive_, "GRP1", &entries), "");
          std::set<std::string> listed;
          for (const testing::GroupEntry& e : entries) listed.insert(e.name.substr(0, e.name.find(' ')));
          for (const std::string& name : point.reported) EXPECT_TRUE(listed.count(name)) << name << " reported, gone";
          if (point.call == 0) {
            EXPECT_EQ(listed.size(), models_.size());
          }
          // And the same import again makes a whole group.
          Silent again;
          EXPECT_EQ(drello_import(again), Status::ok);
          ASSERT_EQ(testing::check_group(drive_, "GRP1", &entries), "");
          EXPECT_EQ(entries.size(), models_.size());
        });
}

TEST_P(NewGroupDurability, AGroupRemovedWithItsLastUserStaysRemoved) {
  sweep(
      [&] {
        empty_drive();
        Silent lines;
        ASSERT_EQ(drello_import(lines), Status::ok);
      },
      [&](testing::SweepReport& out) {
        StoreLocation user = smith();
        GroupLock lock;
        if (lock.take(resolve_group(user)) != Status::ok) return;
        std::vector<ModelEntry> gone;
        for (const ModelDesc& m : models_) {
          ModelEntry e;
          std::snprintf(e.name, sizeof e.name, "%s", testing::pad_name(m.name).c_str());
          e.access = ACCESS_RW;
          e.location = user;
          gone.push_back(e);
        }
        ModelsDeleted done;
        if (delete_models(lock, user, gone, ModelsGiven::names, [](const ModelEntry&, DeleteResult) {}, &done) !=
            Status::ok)
          return;
        if (!done.group_removed) return;
        out.line("group removed");
        static_cast<void>(lock.release());
        if (!fs::exists(group_dir())) out.line("unlocked");
      },
      [&](const testing::SweepPoint& point) {
        const bool unlocked = std::find(point.reported.begin(), point.reported.end(), "unlocked") != point.reported.end();
        if (unlocked) {
          EXPECT_FALSE(fs::exists(group_dir())) << "the group came back after the cut";
        }
        if (fs::exists(group_dir() + "/groupctl.xxx")) {
          ASSERT_EQ(testing::mend_group(resolve_group(smith())), Status::ok);
        }
        std::vector<testing::GroupEntry> entries;
        // A removal cut between the lock file's removal and the folder's may
        // leave the folder with the stale lock file alone (and the side file
        // of the lock that left it): an empty group, which the next import
        // into it makes whole.
        const std::vector<std::string> left = testing::list_host_dir(group_dir());
        if (left != std::vector<std::string>{"lock.xxx"} && left != std::vector<std::string>{"lock.xxx", "lock.zlh"}) {
          ASSERT_EQ(testing::check_group(drive_, "GRP1", &entries), "");
        }
        // Reported removed: no model of it is listed any more.
        if (!point.reported.empty()) {
          EXPECT_TRUE(entries.empty());
        }
        if (point.call == 0) {
          EXPECT_TRUE(unlocked);
        }
      });
}

}  // namespace
}  // namespace zarn
