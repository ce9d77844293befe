// A lock lost while it is held: another instance rewrote the side file (the
// group is another's now), or the file server no longer holds the lock
// (asking for it again gives EIO). Mid-import, mid-delete and mid-rebuild:
// nothing more is changed or undone, the journal stays for the next holder,
// the lock's files are left alone, and the loss is told. A host whose
// answers about names come from a cache (as an NFS client's may, for up to
// a minute) shows that the question reaches past it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/testing/faulty_host.h"
#include "platform/testing/folder_wrapper.h"
#include "rebuild/group_rebuild.h"
#include "report/import_report.h"
#include "report/output.h"
#include "report/rebuild_report.h"
#include "store/group_journal.h"
#include "store/group_lock.h"
#include "store/lock_side_file.h"
#include "store/model_delete.h"
#include "support/group_soundness.h"
#include "support/held_group.h"
#include "support/selectors.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"
#include "transfer/import_driver.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::headed_model;
using testing::TransferKind;

// A folder whose stat answers, for each name, what it answered first: the
// lock file replaced meanwhile still looks like the one the lock made.
class CachedStatFolder : public FolderWrapper {
 public:
  CachedStatFolder(Folder inner, std::function<void(std::string_view)> opening)
      : FolderWrapper(std::move(inner)), opening_(std::move(opening)) {}
  HostError open(std::string_view name, unsigned flags, File* out) override {
    if (opening_) opening_(name);
    return FolderWrapper::open(name, flags, out);
  }
  HostError stat(std::string_view name, FileInfo* out) override {
    const std::string key(name);
    if (const auto it = cache_.find(key); it != cache_.end()) {
      *out = it->second;
      return HostError::ok;
    }
    const HostError e = FolderWrapper::stat(name, out);
    if (e == HostError::ok) cache_[key] = *out;
    return e;
  }

 private:
  std::function<void(std::string_view)> opening_;
  std::map<std::string, FileInfo> cache_;
};

// Its folders answer stat from their caches; `at` runs once, as the
// after-th model file of the run is opened.
class CachedStatHost : public FaultyHost {
 public:
  CachedStatHost(Host& target, int after, std::function<void()> at)
      : FaultyHost(target), after_(after), at_(std::move(at)) {}
  HostError open_folder(std::string_view path, Folder* out) override {
    Folder inner;
    const HostError e = FaultyHost::open_folder(path, &inner);
    auto opening = [this](std::string_view name) {
      // A new model's file is made under its own name ("qv000002.xxx"),
      // then opened once more to be settled with its batch.
      if (name.size() == 12 && name.substr(0, 2) == "qv" && name.substr(8) == ".xxx" && ++made_ == after_) at_();
    };
    if (e == HostError::ok) *out = Folder(std::make_unique<CachedStatFolder>(std::move(inner), opening));
    return e;
  }

 private:
  int after_;
  int made_ = 0;
  std::function<void()> at_;
};

// Tells nothing but the loss and what was stored.
class LossReport : public ImportReporter {
 public:
  void duplicate(const ModelEntry&) override {}
  void written(const ModelEntry&, const WriteOutcome* outcome) override {
    stored_ += outcome && outcome->result == WriteResult::stored;
  }
  void lock_lost(const ModelEntry*, const std::string&, const std::string& why) override { lost_ = why; }
  int stored_ = 0;
  std::string lost_;
};

class LockLost : public ::testing::Test {
 protected:
  LockLost() : tree_(drive_) {}
  std::string dir() const { return tree_.group_dir("GRP1"); }
  StoreLocation smith() const {
    StoreLocation l;
    l.drive[0] = 'C';
    std::snprintf(l.group, sizeof l.group, "GRP1");
    std::snprintf(l.user, sizeof l.user, "SMITH");
    return l;
  }
  void fresh_group() {
    fs::remove_all(tree_.root());
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
    tree_.put_index("GRP1", "SMITH", testing::linked_index_bytes(0, {}));
    testing::TransferDesc desc;
    desc.kind = TransferKind::headed;
    desc.models = {headed_model("BOLT", 3), headed_model("NUT", 5), headed_model("PIN", 7)};
    testing::write_host_file(drive_.path("parts.dat"), testing::build_transfer_file(desc));
  }
  // Another instance's side file over this one's: the group is another's.
  void another_instance_takes_over() {
    const Bytes b = testing::read_host_file(dir() + "/lock.zlh");
    std::optional<LockSideFile> s = LockSideFile::parse(std::string(b.begin(), b.end()));
    ASSERT_TRUE(s);
    s->instance = std::string(32, 'e');
    testing::write_host_file(dir() + "/lock.zlh", s->encode());
    taken_over_ = testing::read_host_file(dir() + "/lock.zlh");
  }
  void expect_left_for_the_next_holder() {
    EXPECT_TRUE(fs::exists(dir() + "/" + kJournalName));
    EXPECT_TRUE(fs::exists(dir() + "/lock.xxx"));
    if (!taken_over_.empty()) {
      EXPECT_EQ(testing::read_host_file(dir() + "/lock.zlh"), taken_over_);
    }
  }
  testing::TempDrive drive_;
  testing::StoreTree tree_;
  Bytes taken_over_;
};

// Mid-import, with names answered from a cache: the lock file replaced
// under its name still looks like this one's to a stat, and its side file,
// read anew at the batch's commit, tells that the group is another's.
TEST_F(LockLost, AnImportStopsAtTheCommitAndUndoesNothing) {
  for (const bool replaced_lock_file : {false, true}) {
    SCOPED_TRACE(replaced_lock_file ? "lock file replaced too" : "side file rewritten");
    fresh_group();
    CachedStatHost cached(host(), 2, [&] {
      another_instance_takes_over();
      if (replaced_lock_file) {
        fs::rename(dir() + "/lock.xxx", dir() + "/old.tmp");
        testing::write_host_file(dir() + "/lock.xxx", std::string("OTHER\0", 6));
      }
    });
    ScopedHost use(&cached);
    GroupLock lock;
    StoreLocation target = smith();
    ASSERT_EQ(lock.take(resolve_group(smith())), Status::ok);
    LossReport report;
    EXPECT_EQ(disk_file_import(lock, target, testing::every_model_selector(), "c:\\parts.dat", 0, report),
              Status::failed);
    EXPECT_TRUE(lock.lost());
    EXPECT_NE(report.lost_.find("names another holder now"), std::string::npos) << report.lost_;
    EXPECT_EQ(report.stored_, 0);
    static_cast<void>(lock.release());
    expect_left_for_the_next_holder();
    // The index lists nothing of the batch; the next holder undoes it.
    fs::remove(dir() + "/old.tmp");
    EXPECT_EQ(testing::mend_group(resolve_group(smith())), Status::ok);
    std::vector<testing::GroupEntry> entries;
    EXPECT_EQ(testing::check_group(drive_, "GRP1", &entries), "");
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(fs::exists(dir() + "/" + kJournalName));
  }
}

// Mid-delete and mid-rebuild, the file server no longer holds the lock (EIO
// when it is asked for again): the model deleted before stays deleted, the
// next one is not touched; a rebuild changes nothing.
TEST_F(LockLost, ADeleteAndARebuildStopWhenTheServerDroppedTheLock) {
  fresh_group();
  {
    GroupLock lock;
    ASSERT_EQ(lock.take(resolve_group(smith())), Status::ok);
    StoreLocation target = smith();
    LossReport quiet;
    ASSERT_EQ(disk_file_import(lock, target, testing::every_model_selector(), "c:\\parts.dat", 0, quiet), Status::ok);
    ASSERT_EQ(quiet.stored_, 3);
  }
  FaultyHost faulty(host());
  ScopedHost use(&faulty);
  {
    GroupLock lock;
    ASSERT_EQ(lock.take(resolve_group(smith())), Status::ok);
    std::vector<ModelEntry> models(3);
    const char* names[] = {"BOLT", "NUT", "PIN"};
    for (int i = 0; i < 3; ++i) {
      std::snprintf(models[i].name, sizeof models[i].name, "%-20s", names[i]);
      models[i].location = smith();
    }
    int seen = 0;
    ModelsDeleted done;
    ASSERT_EQ(delete_models(lock, smith(), models, ModelsGiven::names,
                            [&](const ModelEntry&, DeleteResult r) {
                              EXPECT_EQ(r, DeleteResult::deleted);
                              if (++seen == 1) faulty.fail_calls_named("hold_again");
                            },
                            &done),
              Status::ok);
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(done.lock_lost);
    EXPECT_NE(done.lock_lost_why.find("Input/output error"), std::string::npos) << done.lock_lost_why;
    static_cast<void>(lock.release());
    faulty.fail_calls_named("");
  }
  expect_left_for_the_next_holder();
  EXPECT_EQ(testing::mend_group(resolve_group(smith())), Status::ok);
  std::vector<testing::GroupEntry> entries;
  EXPECT_EQ(testing::check_group(drive_, "GRP1", &entries), "");
  EXPECT_EQ(entries.size(), 2u);

  // The rebuild, from its first durable step on.
  const std::vector<std::string> before = testing::list_host_dir(dir());
  const Bytes control = testing::read_host_file(dir() + "/groupctl.xxx");
  {
    GroupLock lock;
    ASSERT_EQ(lock.take(resolve_group(smith())), Status::ok);
    faulty.fail_calls_named("hold_again");
    Output out;
    RebuildLines lines(out);
    const DrawingIdLayout layout;
    EXPECT_NE(rebuild_group(lock, smith(), layout, lines), Status::ok);
    EXPECT_TRUE(lock.lost());
    static_cast<void>(lock.release());
    faulty.fail_calls_named("");
  }
  std::vector<std::string> now = testing::list_host_dir(dir());
  // What a lost lock leaves: its lock file and side file, as stale ones.
  std::erase(now, "lock.xxx");
  std::erase(now, "lock.zlh");
  EXPECT_EQ(now, before);
  EXPECT_EQ(testing::read_host_file(dir() + "/groupctl.xxx"), control);
}

}  // namespace
}  // namespace zarn
