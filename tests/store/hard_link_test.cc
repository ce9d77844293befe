// A file of a group with another name (a hard link a member made to a file
// it does not own) is never written, appended to, cut, marked or played
// back into: each change that would reach it fails, says which file and
// why, and leaves the other user's file as it was. The two pairs of names
// the store itself makes stay usable: a file and its kept name while a
// journaled replace is undone or finished, and an in-progress name that the
// no-replace rename's fallback left linked to its final name.
//
// A symbolic link under a revision name is no revision file of ours: it is
// not followed, counted or sized, and the model's files are damaged by it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/group_control.h"
#include "store/group_folder.h"
#include "store/group_history.h"
#include "store/group_journal.h"
#include "store/model_files.h"
#include "store/model_verify.h"
#include "store/revision_files.h"
#include "store/store_access.h"
#include "support/held_group.h"
#include "support/other_user.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::read_host_file;
using testing::write_host_file;

const std::string kVictimBytes(300, 'v');  // a private file of another user
const std::string kSmith = "smith00.xxx";

StoreTarget user_target(const char* user) {
  StoreLocation l;
  std::strcpy(l.drive, "C");
  std::snprintf(l.group, sizeof l.group, "%s", "GRP1");
  std::snprintf(l.user, sizeof l.user, "%s", user);
  return resolve_target(l);
}

testing::ModelDesc bolt_desc() {
  testing::ModelDesc bolt;
  bolt.name = "BOLT";
  return bolt;
}

std::string text_of(const std::string& path) {
  const std::vector<uint8_t> b = read_host_file(path);
  return std::string(b.begin(), b.end());
}

class HardLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
    tree_.put_index("GRP1", "SMITH", testing::linked_index_bytes(0, {}));
    tree_.put_model("GRP1", "000001", bolt_desc());
    std::string why_not;
    if (::geteuid() == 0) other_ = testing::other_user(&why_not);
    make_victim(kVictimBytes);
  }
  // The other user's file (the second user's own, 0600, where this run can
  // have one), beside the store on the same file system, so that a name in
  // the group can be linked to it.
  void make_victim(const std::string& bytes) {
    fs::remove(victim());
    write_host_file(victim(), bytes);
    ::chmod(victim().c_str(), 0600);
    if (other_) {
      ASSERT_EQ(::chown(victim().c_str(), other_->uid, other_->gid), 0);
    }
  }
  std::string dir() const { return tree_.group_dir("GRP1"); }
  std::string at(const std::string& name) const { return dir() + "/" + name; }
  std::string victim() const { return drive_.path("victim"); }
  // A name of the group made a second name of the victim's file.
  void plant(const std::string& name) {
    fs::remove(at(name));
    ASSERT_EQ(::link(victim().c_str(), at(name).c_str()), 0) << name;
  }
  void expect_victim_untouched(const std::string& bytes) {
    EXPECT_EQ(text_of(victim()), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(victim().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // Writes the record as a program killed in its change leaves it.
  void write_journal(const JournalRecord& record) {
    testing::HeldGroup held;
    ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
    held.session.break_off();
    ASSERT_EQ(held.session.journal().begin(record), Status::ok);
  }
  Status recover(std::string* refused) {
    testing::HeldGroup held;
    const Status s = held.open(resolve_group("C", "GRP1"));
    *refused = held.session.journal_refused();
    return s;
  }

  testing::TempDrive drive_;
  testing::StoreTree tree_{drive_};
  std::optional<testing::OtherUser> other_;
};

// Every change that writes into a file of the group, with a link planted
// under the name it writes.
TEST_F(HardLinks, NoChangeWritesIntoAFileWithAnotherName) {
  ModelEntry bolt;
  std::memcpy(bolt.key, "000001", 7);
  std::memcpy(bolt.location.user, "SMITH", 6);
  const StoreTarget smith = user_target("SMITH");
  struct Case {
    std::string name;
    std::function<bool(GroupSession&)> change;  // true: it was made
    std::string victim = kVictimBytes;  // what the other user's file holds (a file of that kind)
  };
  const testing::Bytes control = testing::control_file_with_users({"SMITH"});
  const testing::Bytes index = testing::linked_index_bytes(0, {"OLD"});
  const std::vector<Case> cases = {
      {"qv000001.xxx", [&](GroupSession& s) { return stamp_model_file_in(s, "qv000001.xxx", bolt) == Status::ok; }},
      {"qv000001.xxx", [&](GroupSession& s) { return mark_file_in(s, "qv000001.xxx") == Status::ok; }},
      {kSmith,
       [&](GroupSession& s) {
         OpenIndex opened;
         return open_index_in(s, smith, &opened) == Status::ok;
       },
       std::string(index.begin(), index.end())},
      {kHistoryFileName,
       [&](GroupSession& s) {
         std::vector<HistoryEvent> lines{location_event("recover", smith.location())};
         return append_history(SessionTesting::changes(s), lines) == HostError::ok;
       }},
      {"groupctl.xxx",
       [&](GroupSession& s) {
         return add_user_in(s, user_target("BROWN")) == Status::ok;
       },
       std::string(control.begin(), control.end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_host_file(at(kHistoryFileName), std::string("a line\n"));
    make_victim(c.victim);
    plant(c.name);
    {
      testing::HeldGroup held;
      ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
      EXPECT_FALSE(c.change(held.session));
      const std::string why = held.session.folder().take_refusal();
      EXPECT_NE(why.find(c.name), std::string::npos) << why;
      EXPECT_NE(why.find("has 2 names (hard links)"), std::string::npos) << why;
    }
    expect_victim_untouched(c.victim);
    // Nothing is left that blocks the group once the link is gone.
    fs::remove(at(c.name));
    if (c.name == kSmith) tree_.put_index("GRP1", "SMITH", testing::linked_index_bytes(0, {}));
    if (c.name == "groupctl.xxx") tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
    if (c.name == "qv000001.xxx") tree_.put_model("GRP1", "000001", bolt_desc());
    EXPECT_EQ(testing::mend_group(resolve_group("C", "GRP1")), Status::ok);
    EXPECT_FALSE(fs::exists(at(kJournalName)));
  }
}

// A journal whose record writes into a file that has got a name outside the
// group since is refused as other unsound journals are: nothing is played.
TEST_F(HardLinks, AJournalIsNotPlayedIntoAFileWithAnotherName) {
  JournalRecord record;
  const uint8_t old_bytes[4] = {'O', 'L', 'D', '!'};
  record.restore(kSmith, 0, old_bytes, sizeof old_bytes);
  write_journal(record);
  // The index itself given a second name outside the group.
  fs::remove(victim());
  ASSERT_EQ(::link(at(kSmith).c_str(), victim().c_str()), 0);
  const std::string before = text_of(victim());
  std::string refused;
  EXPECT_EQ(recover(&refused), Status::open_failed);
  EXPECT_NE(refused.find("smith00.xxx"), std::string::npos) << refused;
  EXPECT_NE(refused.find("has 2 names (hard links)"), std::string::npos) << refused;
  EXPECT_EQ(text_of(victim()), before);
  EXPECT_TRUE(fs::exists(at(kJournalName)));
}

// The pairs the store makes itself: a replace's kept name named by the
// record, and an in-progress name the rename's fallback left. Both mend;
// a second name the record does not name is refused.
TEST_F(HardLinks, ThePairsTheStoreMakesItselfStillMend) {
  const uint8_t old_bytes[4] = {'O', 'L', 'D', '!'};
  struct Case {
    const char* what;
    const char* second;  // the second name the file has
    bool mends;
  };
  const std::vector<Case> cases = {
      {"the kept name the record names", "qv000001.__x", true},
      {"a name the record does not name", "qv000009.xxx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(at(kJournalName));
    for (const char* n : {"qv000001.__x", "qv000009.xxx"}) fs::remove(at(n));
    tree_.put_model("GRP1", "000001", bolt_desc());
    // A replace's record: the old file kept, and (undone first) a range of
    // it to put back.
    JournalRecord record;
    record.keep("qv000001.xxx", "qv000001.__x");
    record.restore("qv000001.xxx", 0, old_bytes, sizeof old_bytes);
    write_journal(record);
    ASSERT_EQ(::link(at("qv000001.xxx").c_str(), at(c.second).c_str()), 0);
    std::string refused;
    EXPECT_EQ(recover(&refused), c.mends ? Status::ok : Status::open_failed) << refused;
    EXPECT_EQ(text_of(at("qv000001.xxx")).substr(0, 4), c.mends ? "OLD!" : text_of(at(c.second)).substr(0, 4));
    EXPECT_EQ(fs::exists(at(kJournalName)), !c.mends);
    if (c.mends) {
      EXPECT_FALSE(fs::exists(at("qv000001.__x")));
    } else {
      EXPECT_NE(refused.find("has 2 names (hard links)"), std::string::npos) << refused;
    }
  }
}

TEST_F(HardLinks, AnInProgressNameTheRenameFallbackLeftGoesFirst) {
  const StoreTarget smith = user_target("SMITH");
  // Without a journal, by an operation that looks its names up one by one
  // (and so sweeps no in-progress name before it opens the index).
  ASSERT_EQ(::link(at(kSmith).c_str(), at("smith00._xx").c_str()), 0);
  {
    testing::HeldGroup held;
    ASSERT_EQ(held.lock.take(smith), Status::ok);
    ASSERT_EQ(held.session.open(held.lock, smith, FolderNames::looked_up), Status::ok);
    OpenIndex index;
    EXPECT_EQ(open_index_in(held.session, smith, &index), Status::ok);
    EXPECT_EQ(held.session.folder().take_refusal(), "");
  }
  EXPECT_FALSE(fs::exists(at("smith00._xx")));
  // With a journal that plays back into the file.
  JournalRecord record;
  const uint8_t header[4] = {0, 0, 0, 0};
  record.restore(kSmith, 0, header, sizeof header);
  write_journal(record);
  ASSERT_EQ(::link(at(kSmith).c_str(), at("smith00._xx").c_str()), 0);
  std::string refused;
  EXPECT_EQ(recover(&refused), Status::ok) << refused;
  EXPECT_FALSE(fs::exists(at("smith00._xx")));
  EXPECT_FALSE(fs::exists(at(kJournalName)));
}

// A symbolic link under a revision name, to a device and to a file of
// another user: not counted, not sized, and the model's files are damaged.
TEST_F(HardLinks, ALinkUnderARevisionNameIsNoRevisionFile) {
  const StoreTarget group = resolve_group("C", "GRP1");
  write_host_file(at("qv000001.r01"), std::string(10, 'r'));
  for (const std::string& target : {std::string("/dev/zero"), victim()}) {
    SCOPED_TRACE(target);
    fs::remove(at("qv000001.r05"));
    fs::create_symlink(target, at("qv000001.r05"));
    int16_t count = 0;
    EXPECT_EQ(count_revision_files(group, "000001", &count), Status::ok);
    EXPECT_EQ(count, 1);
    uint32_t total = 0;
    EXPECT_EQ(revision_files_size(group, "000001", &total), Status::ok);
    EXPECT_EQ(total, 10u);
    uint32_t size = 0;
    EXPECT_NE(model_file_size(group.file("qv000001.r05"), &size), Status::ok);
    GroupFolder folder;
    ASSERT_EQ(folder.open(group), Status::ok);
    EXPECT_EQ(count_revision_files(group, "000001", &count, &folder), Status::ok);
    EXPECT_EQ(count, 1);
    std::vector<std::string> paths;
    std::string refused;
    EXPECT_NE(find_plain_revision_files(group, "000001", &paths, &folder, &refused), Status::ok);
    EXPECT_NE(refused.find("qv000001.r05 is a symbolic link"), std::string::npos) << refused;
    FolderModelFiles files(folder);
    const ModelFileHashes found = files.files_of("000001");
    EXPECT_NE(found.damage.find("qv000001.r05"), std::string::npos) << found.damage;
    EXPECT_NE(found.damage.find("symbolic link"), std::string::npos) << found.damage;
  }
}

}  // namespace
}  // namespace zarn
