// A group lock that the file server drops while a command holds it (asking
// for it again gives EIO), at every question the command asks of its lock
// in turn: each command that changes a group tells the loss and ends with
// status 1, a failed change, never 2 (a lock refused before anything
// began); only a loss found once the change was past its point of no return
// (as its journal is ended, or at the unlock) leaves the change's own
// status. A restore whose lock on the group it replaces is lost before that
// group goes aside leaves the group where it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "drello_store.h"
#include "platform/testing/faulty_host.h"
#include "platform/testing/file_wrapper.h"
#include "program_runs.h"
#include "store/group_folder.h"
#include "store/group_journal.h"
#include "store/store_target.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"
#include "zarnstore/cli.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// Its console captured; from the `from`-th time any lock file of the run is
// asked for again, the file server has dropped the lock.
class DroppingHost : public FaultyHost {
 public:
  explicit DroppingHost(int64_t from) : FaultyHost(zarn::host()), from_(from) { capture_console(true); }
  HostError open(std::string_view path, unsigned flags, File* out) override {
    File inner;
    const HostError e = FaultyHost::open(path, flags, &inner);
    if (e != HostError::ok) return e;
    const bool lock_file = path.size() >= 8 && path.substr(path.size() - 8) == "lock.xxx";
    *out = lock_file ? File(std::make_unique<DroppedLock>(*this, std::move(inner))) : std::move(inner);
    return HostError::ok;
  }
  // How many times a lock was asked for again.
  int64_t asked() const { return asked_; }

 private:
  class DroppedLock : public FileWrapper {
   public:
    DroppedLock(DroppingHost& owner, File inner) : FileWrapper(std::move(inner)), owner_(owner) {}
    HostError hold_again() override {
      return ++owner_.asked_ >= owner_.from_ ? HostError::io_fault : FileWrapper::hold_again();
    }

   private:
    DroppingHost& owner_;
  };
  int64_t from_;
  int64_t asked_ = 0;
};

int run_here(std::vector<std::string> args) {
  args.insert(args.begin(), "zarnstore");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return zarnstore_main(static_cast<int>(args.size()), argv.data());
}

class LostLockStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_standard_group(folder_.path()));
    TransferDesc more;
    more.models = {headed_model("AXLE", 5), headed_model("GEAR", 6), headed_model("PIN", 7)};
    write_host_file(folder_.path() + "/more.dat", build_transfer_file(more));
    ASSERT_EQ(run_zarnstore({"backup", "c:grp1", folder_.path() + "/grp1.tar"}).exit_status, 0);
    fs::copy(tree_.root(), saved_, fs::copy_options::recursive);
  }
  // The store as SetUp left it.
  void put_back() {
    fs::remove_all(tree_.root());
    fs::copy(saved_, tree_.root(), fs::copy_options::recursive);
  }
  std::string group() const { return tree_.group_dir("GRP1"); }
  // Whether the group holds a journal of a change that did not reach its
  // point of no return: the next holder undoes it.
  bool change_to_undo() const {
    GroupFolder folder;
    JournalState journal;
    if (folder.open(resolve_group("C", "GRP1"), FolderNames::looked_up) != Status::ok ||
        inspect_journal(folder, &journal) != Status::ok)
      return false;  // no group folder (a restore's that moved aside), nothing of it to undo
    if (journal.kind != JournalState::Kind::sound) return journal.kind == JournalState::Kind::refused;
    return !journal.reading.committed && !record_is_committed(folder, journal.reading.record).value_or(false);
  }
  TempDrive drive_;
  TempDir folder_;
  TempDir keep_;
  StoreTree tree_{drive_};
  const std::string saved_ = keep_.path() + "/dravik";
};

TEST_F(LostLockStatus, EveryChangeThatLosesItsLockEndsWithStatusOne) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void()> prepare;  // after the store is put back
  };
  const Case cases[] = {
      {"import", {"import", "c:grp1,smith", folder_.path() + "/more.dat"}, nullptr},
      {"delete", {"delete", "c:grp1,smith", "bolt", "nut", "washer"}, nullptr},
      {"rebuild", {"rebuild", "c:grp1"}, nullptr},
      {"recover",
       {"recover", "c:grp1"},
       [&] {
         // What a change cut short before its commit left: undone.
         JournalRecord record;
         record.made("qv000009.xxx");
         const std::vector<uint8_t> bytes = record.encode(1);
         write_host_file(group() + "/" + kJournalName, std::string(bytes.begin(), bytes.end()));
         write_host_file(group() + "/qv000009.xxx", std::string("being written"));
       }},
      {"log --prune", {"log", "--prune", "2099-01-01", "c:grp1"}, nullptr},
      {"restore", {"restore", folder_.path() + "/grp1.tar", "c:grp1", "--replace-group"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int failed = 0;  // runs whose loss stopped the change
    for (int64_t from = 1;; ++from) {
      SCOPED_TRACE(from);
      put_back();
      if (c.prepare) c.prepare();
      DroppingHost dropping(from);
      int status = -1;
      {
        ScopedHost use(&dropping);
        status = run_here(c.args);
      }
      if (dropping.asked() < from) {
        // Never lost: the whole change, undisturbed.
        EXPECT_EQ(status, 0) << dropping.console_err();
        break;
      }
      const std::string& err = dropping.console_err();
      EXPECT_NE(err.find("the file server no longer holds it for this program"), std::string::npos) << err;
      if (status == 0) {
        EXPECT_FALSE(change_to_undo()) << err;
      } else {
        EXPECT_EQ(status, 1) << err;
        ++failed;
      }
    }
    EXPECT_GT(failed, 0);
  }
}

// The group to be replaced goes aside only while its lock is still the
// restore's: lost before, the group stays under its name, whole, nothing is
// restored, and nothing stands aside.
TEST_F(LostLockStatus, ARestoreThatLostTheReplacedGroupsLockMovesNothingAside) {
  DroppingHost dropping(1);
  int status = -1;
  {
    ScopedHost use(&dropping);
    status = run_here({"restore", folder_.path() + "/grp1.tar", "c:grp1", "--replace-group"});
  }
  EXPECT_EQ(status, 1) << dropping.console_err();
  EXPECT_NE(dropping.console_err().find("the file server no longer holds it for this program"), std::string::npos)
      << dropping.console_err();
  std::vector<std::string> beside;
  for (const fs::directory_entry& e : fs::directory_iterator(tree_.root()))
    beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"grp1"});
  std::vector<std::string> now = list_host_dir(group()), before = list_host_dir(saved_ + "/grp1");
  // The lost lock's own files are left to the file system's rule.
  std::erase(now, "lock.xxx");
  std::erase(now, "lock.zlh");
  EXPECT_EQ(now, before);
}

}  // namespace
}  // namespace zarn::testing
