// A change of a group's files as one object (GroupChange): dropped before
// its commit point it is undone, past it finished, and once the lock is
// lost it touches nothing and leaves its record for the next lock holder;
// a change whose record could not be written touches nothing at all; its
// history lines go only under a record that can cut them off again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/faulty_host.h"
#include "store/group_change.h"
#include "store/group_history.h"
#include "store/group_journal.h"
#include "support/held_group.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::list_host_dir;
using testing::read_host_file;

const char kMade[] = "qv000001._xx";
const char kOwn[] = "qv000001.xxx";

class GroupChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users({}));
  }
  std::string dir() const { return tree_.group_dir("GRP1"); }
  bool there(const std::string& name) const {
    const std::vector<std::string> names = list_host_dir(dir());
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // A record that makes kMade and, once committed, renames it to kOwn.
  static JournalRecord making_record() {
    JournalRecord record;
    record.made(kMade);
    record.then_rename(kMade, kOwn);
    return record;
  }
  static void make(GroupChange& change) {
    File file;
    ASSERT_EQ(change.files().create(kMade, &file), HostError::ok);
    ASSERT_EQ(file.write_at(0, "model", 5), 5);
    ASSERT_EQ(file.close(), HostError::ok);
  }

  testing::TempDrive drive_;
  testing::StoreTree tree_{drive_};
};

TEST_F(GroupChangeTest, ADroppedChangeIsUndoneBeforeItsCommitPointAndFinishedPastIt) {
  struct Case {
    const char* what;
    std::function<void(GroupChange&)> end;  // what the caller does before it drops the change
    bool made_stays;  // under its in-progress name
    bool own_there;   // renamed into place
    bool voided;      // its record undone and voided in the journal
  };
  const std::vector<Case> cases = {
      {"dropped open", [](GroupChange&) {}, false, false, true},
      {"dropped past its commit mark", [](GroupChange& c) { ASSERT_EQ(c.commit(), Status::ok); }, false, true, false},
      {"ended by its own last write", [](GroupChange& c) { c.done(); }, true, false, false},
      {"finished", [](GroupChange& c) { ASSERT_EQ(c.finish(), Status::ok); }, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      testing::HeldGroup held;
      ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
      {
        GroupChange change = held.session.begin(making_record());
        ASSERT_TRUE(change.begun());
        make(change);
        c.end(change);
      }
      EXPECT_FALSE(held.session.broken());
      EXPECT_EQ(there(kMade), c.made_stays);
      EXPECT_EQ(there(kOwn), c.own_there);
      // An undone change's record is void: nothing is left to play back.
      const Bytes journal = read_host_file(dir() + "/" + kJournalName);
      EXPECT_EQ(JournalReading::of(journal.data(), journal.size()).form != JournalReading::Form::record, c.voided);
      ASSERT_EQ(held.session.finish(), Status::ok);
    }
    EXPECT_FALSE(there(kJournalName));
    std::filesystem::remove(dir() + "/" + kMade);
    std::filesystem::remove(dir() + "/" + kOwn);
  }
}

TEST_F(GroupChangeTest, AChangeWhoseLockIsLostBreaksOffAndTouchesNothing) {
  FaultyHost faulty(host());
  ScopedHost use(&faulty);
  {
    testing::HeldGroup held;
    ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
    {
      GroupChange change = held.session.begin(making_record());
      ASSERT_TRUE(change.begun());
      make(change);
      // The file server no longer holds the lock for this program.
      faulty.fail_calls_named("hold_again");
      EXPECT_FALSE(held.lock.still_ours(GroupLock::Ask::quick));
      File more;
      EXPECT_EQ(change.files().create("qv000002._xx", &more), HostError::io_fault);
    }
    // Dropped: not undone, the record left whole for the next holder.
    EXPECT_TRUE(held.session.broken());
    EXPECT_TRUE(there(kMade));
    EXPECT_FALSE(there("qv000002._xx"));
    const Bytes journal = read_host_file(dir() + "/" + kJournalName);
    EXPECT_EQ(JournalReading::of(journal.data(), journal.size()).form, JournalReading::Form::record);
    static_cast<void>(held.lock.release());
    faulty.fail_calls_named("");
  }
  // The next holder undoes it from its record.
  EXPECT_EQ(testing::mend_group(resolve_group("C", "GRP1")), Status::ok);
  EXPECT_FALSE(there(kMade));
  EXPECT_FALSE(there(kJournalName));
}

TEST_F(GroupChangeTest, AChangeWhoseRecordCouldNotBeWrittenTouchesNothing) {
  testing::HeldGroup held;
  ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
  // A folder made under the journal's name meanwhile: the journal cannot be made.
  const std::string journal = dir() + "/" + kJournalName;
  std::filesystem::create_directory(journal);
  {
    GroupChange change = held.session.begin(making_record());
    EXPECT_FALSE(change.begun());
    File file;
    EXPECT_EQ(change.files().create(kMade, &file), HostError::io_fault);
    EXPECT_EQ(change.commit(), Status::failed);
    EXPECT_EQ(change.finish(), Status::failed);
  }
  EXPECT_FALSE(held.session.broken());
  EXPECT_FALSE(there(kMade));
  EXPECT_TRUE(std::filesystem::is_empty(journal));
  std::filesystem::remove(journal);
}

TEST_F(GroupChangeTest, HistoryLinesGoOnlyUnderARecordThatGuardsThem) {
  testing::HeldGroup held;
  ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
  std::vector<HistoryEvent> lines{location_event("test", resolve_group("C", "GRP1").location())};
  {
    GroupChange unguarded = held.session.begin(making_record());
    ASSERT_TRUE(unguarded.begun());
    EXPECT_EQ(unguarded.append_history(lines), HostError::invalid);
    unguarded.done();
  }
  EXPECT_FALSE(there(kHistoryFileName));
  JournalRecord record = making_record();
  ASSERT_EQ(guard_history(held.session.folder(), record), HostError::ok);
  {
    GroupChange guarded = held.session.begin(record);
    ASSERT_TRUE(guarded.begun());
    EXPECT_EQ(guarded.append_history(lines), HostError::ok);
    EXPECT_TRUE(there(kHistoryFileName));
    // Undone: the lines go with the change.
  }
  EXPECT_FALSE(there(kHistoryFileName));
}

}  // namespace
}  // namespace zarn
