#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "charset/code_page.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "platform/process_identity.h"
#include "platform/testing/faulty_host.h"
#include "store/group_control.h"
#include "store/group_history.h"
#include "store/group_lock.h"
#include "store/file_copy.h"
#include "store/group_session.h"
#include "store/model_files.h"
#include "store/revision_files.h"
#include "store/store_access.h"
#include "store/user_index.h"
#include "support/held_group.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::ControlSlot;

// Builds a location on drive C. An empty user gives a location that names the group alone, and
// snprintf cuts a name that is longer than its field instead of overrunning it.
StoreLocation at(const char* group, const char* user = "") {
  StoreLocation l;
  std::strcpy(l.drive, "C");
  std::snprintf(l.group, sizeof l.group, "%s", group);
  std::snprintf(l.user, sizeof l.user, "%s", user);
  return l;
}

// Each test gets its own drive, tree and host, so no files or injected failures pass from one test
// to the next.
class GroupControlTest : public ::testing::Test {
 protected:
  // The code page decides how names are turned into the store's character set, so it is fixed here
  // and the expected bytes do not depend on the machine.
  void SetUp() override { host_.set_code_page(437); }

  Bytes control(const std::string& group = "GRP1") const {
    return testing::read_host_file(tree_.control_path(group));
  }
  // A group whose users have index files with the numbers given.
  void group_with_users(const std::vector<ControlSlot>& slots, const std::vector<std::pair<std::string, int>>& users,
                        int16_t count) const {
    // Count, slots and index files are written just as given, without being checked against each
    // other, which lets a test build states that disagree. Index files from an earlier call stay
    // on disk unless the same user is written again.
    tree_.put_control("GRP1", testing::control_file_bytes(count, slots));
    for (const auto& [user, number] : users)
      tree_.put_index("GRP1", user, testing::linked_index_bytes(static_cast<uint16_t>(number), {}));
  }
  int index_number(const std::string& user) const {
    return testing::index_header_of(testing::read_host_file(tree_.index_path("GRP1", user))).user_number;
  }
  Status add(const char* user) {
    // The location is a local variable because store calls may write into it: has_user, for one,
    // puts the stored spelling of the name there.
    StoreLocation l = at("GRP1", user);
    return add_user(l);
  }
  Status remove(const char* user) {
    StoreLocation l = at("GRP1", user);
    return remove_user(l);
  }
  // What the next holder of the group lock does first.
  void mend() {
    // A fatal assertion leaves only the function it stands in, and needs that function to return
    // void.
    ASSERT_EQ(testing::mend_group(resolve_target(at("GRP1"))), Status::ok);
  }
  // Returns the names as list_users orders and pads them. A failure gives an empty vector too, so
  // a test that must tell failure from an empty list passes a status.
  std::vector<std::string> users(Status* status = nullptr) {
    char names[kUserListRoom];
    StoreLocation g = at("GRP1");
    int16_t count = -1;
    Status s = list_users(g, names, sizeof names, &count);
    if (status) *status = s;
    std::vector<std::string> out;
    // The names lie in rows of kUserNameRoom bytes, each ended by a zero, so row i starts at i *
    // kUserNameRoom. After a failure the count is not used at all.
    for (int16_t i = 0; s == Status::ok && i < count; ++i) out.push_back(names + i * kUserNameRoom);
    return out;
  }

  // The order of these four members matters: the tree needs the drive, and the faulty host must
  // take hold of the current host before scoped_ puts the faulty one in its place. Destruction
  // runs backwards, so scoped_ goes while the host it points to still exists.
  testing::TempDrive drive_{'C'};
  testing::StoreTree tree_{drive_};
  FaultyHost host_{host()};
  ScopedHost scoped_{&host_};
};

TEST_F(GroupControlTest, NewGroupHasAnEmptyControlFileOf832BytesMarkedHiddenAndArchive) {
  ASSERT_EQ(ensure_group_user(at("GRP1"), ""), Status::ok);
  Bytes b = control();
  // A header of 32 bytes and 100 slots of 8 bytes: 32 + 100 * 8 = 832. A new group therefore has
  // room for all its users from the start.
  ASSERT_EQ(b.size(), 832u);
  EXPECT_EQ(b, testing::new_control_file_bytes());
  int mode = testing::host_file_mode(tree_.control_path("GRP1"));
  // The DOS attributes are held in the execute bits: the owner's stands for archive and the
  // others' for hidden. The group's bit must be clear, and the owner's write bit below shows that
  // the file is not read-only.
  EXPECT_EQ(mode & 0111, 0101);
  EXPECT_TRUE(mode & 0200);
  Status s = Status::ok;
  EXPECT_TRUE(users(&s).empty());
  // A group without users is reported as a failure, not as a list of length zero.
  EXPECT_EQ(s, Status::failed);
  // An existing group is no failure, and nothing changes.
  EXPECT_EQ(ensure_group_user(at("GRP1"), "  "), Status::ok);
  EXPECT_EQ(control(), b);
}

TEST_F(GroupControlTest, UsersTakeTheFirstSlotsAndTheirNumbers) {
  ASSERT_EQ(ensure_group_user(at("GRP1"), "smith"), Status::ok);
  ASSERT_EQ(add("JONES"), Status::ok);
  // Slots fill in the order of arrival, SMITH in 0 and JONES in 1, whereas the listing below is
  // sorted by name and pads each to six characters.
  EXPECT_EQ(control(), testing::control_file_with_users({"SMITH", "JONES"}));
  EXPECT_EQ(index_number("SMITH"), 0);
  EXPECT_EQ(index_number("JONES"), 1);
  EXPECT_EQ(users(), (std::vector<std::string>{"JONES ", "SMITH "}));

  // The same user in another case exists already; nothing changes.
  Bytes before = control();
  EXPECT_EQ(add("Smith"), Status::failed);
  EXPECT_EQ(control(), before);
  StoreLocation l = at("GRP1", "jones");
  EXPECT_EQ(has_user(l), true);
  // has_user does more than answer: it replaces the caller's "jones" by the upper-case form.
  EXPECT_STREQ(l.user, "JONES");
}

TEST_F(GroupControlTest, RemovedUsersLeaveTheirNumberInTheirSlot) {
  ASSERT_EQ(ensure_group_user(at("GRP1"), "SMITH"), Status::ok);
  ASSERT_EQ(add("JONES"), Status::ok);
  ASSERT_EQ(remove("SMITH"), Status::ok);
  EXPECT_FALSE(testing::host_file_exists(tree_.index_path("GRP1", "SMITH")));
  ASSERT_EQ(add("BROWN"), Status::ok);
  // BROWN takes slot 0, freed by SMITH, and not the next unused slot after JONES, so the number 0
  // is used again.
  EXPECT_EQ(control(), testing::control_file_with_users({"BROWN", "JONES"}));
  EXPECT_EQ(index_number("BROWN"), 0);
}

TEST_F(GroupControlTest, UserRemovedFromSlot3WithNumber07ComesBackAs07) {
  // Slot and number differ on purpose: D sits in slot 3 but has number 7, while number 3 waits in
  // the free slot 7. A store that took the slot's position for the number would give 3 here.
  group_with_users({testing::used_slot("A"), testing::used_slot("B"), testing::used_slot("C"), testing::used_slot("D"),
                    testing::free_slot(4), testing::free_slot(5), testing::free_slot(6), testing::free_slot(3)},
                   {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 7}}, 4);
  ASSERT_EQ(remove("D"), Status::ok);
  Bytes b = control();
  // Slot 3 starts at 32 + 3 * 8 = 56. A freed slot holds FF FF, then the number as a little-endian
  // word, then four spaces; the count in the first two bytes of the file drops from 4 to 3.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 56, b.begin() + 64),
            (std::vector<uint8_t>{0xFF, 0xFF, 7, 0, ' ', ' ', ' ', ' '}));
  EXPECT_EQ(get_i16le(b.data(), 0), 3);
  ASSERT_EQ(add("E"), Status::ok);
  // The first free slot wins, not the smallest free number: slot 3 offers 7, although 3 is free
  // further on.
  EXPECT_EQ(index_number("E"), 7);
  b = control();
  EXPECT_EQ(b[56], 0xAA);
  EXPECT_EQ(std::string(b.begin() + 58, b.begin() + 64), "E     ");
}

TEST_F(GroupControlTest, SlotPastTheEndTakesTheSmallestFreeNumberAndIsPadded) {
  // Every slot is used, so none offers a number and the store has to find one from the users'
  // index files. These hold 0, 1, 2, 3 and 5.
  group_with_users({testing::used_slot("A"), testing::used_slot("B"), testing::used_slot("C"), testing::used_slot("D"),
                    testing::used_slot("E")},
                   {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}, {"E", 5}}, 5);
  ASSERT_EQ(add("F"), Status::ok);
  // The gap at 4 is filled. F goes into slot 5, but number 5 already belongs to E, so the position
  // could not serve as the number.
  EXPECT_EQ(index_number("F"), 4);
  EXPECT_EQ(control(), testing::control_file_bytes(6, {testing::used_slot("A"), testing::used_slot("B"),
                                                       testing::used_slot("C"), testing::used_slot("D"),
                                                       testing::used_slot("E"), testing::used_slot("F"),
                                                       testing::padding_slot(), testing::padding_slot()}));
}

TEST_F(GroupControlTest, WithAllHundredNumbersTakenTheNextUserIsRefused) {
  std::vector<ControlSlot> slots;
  std::vector<std::pair<std::string, int>> users;
  for (int i = 0; i < 100; ++i) {
    std::string name = std::string("U").append(std::to_string(i));
    slots.push_back(testing::used_slot(name));
    users.push_back({name, i});
  }
  group_with_users(slots, users, 100);
  Bytes before = control();
  EXPECT_EQ(add("LAST"), Status::failed);
  EXPECT_EQ(control(), before);
  EXPECT_FALSE(testing::host_file_exists(tree_.index_path("GRP1", "LAST")));

  // A count below the used slots would let the scan choose a used slot.
  group_with_users(slots, {}, 99);
  before = control();
  EXPECT_EQ(add("LAST"), Status::failed);
  EXPECT_EQ(control(), before);
}

// The histories a removed group left beside the store: the store root's
// names "grp1-removed-<UTC time>.zh" (a second one in the same second gets
// "-2" before ".zh"), with the operations of their lines.
std::map<std::string, std::vector<std::string>> kept_histories(const std::string& root) {
  std::map<std::string, std::vector<std::string>> kept;
  for (const std::string& name : testing::list_host_dir(root)) {
    // The length is tested first because size() - 3 would wrap around for a shorter name and make
    // substr throw.
    if (name.size() < 3 || name.substr(name.size() - 3) != ".zh") continue;
    const Bytes text = testing::read_host_file(root + "/" + name);
    // The entry is made before the lines are parsed, so a history with no readable line still
    // counts as a kept file.
    std::vector<std::string>& operations = kept[name];
    for (const HistoryEvent& e : parse_history(std::string(text.begin(), text.end())))
      operations.push_back(e.operation + " " + e.user);
  }
  return kept;
}

// Checks the shape of the name only: eight characters, "T", six characters, "Z", sixteen in all.
// The digits themselves are not examined, since the time of the removal is not known to the test.
bool is_kept_history_name(const std::string& name, const std::string& group) {
  const std::string head = group + "-removed-";
  if (name.rfind(head, 0) != 0) return false;
  const std::string stamp = name.substr(head.size(), 16);
  if (stamp.size() != 16 || stamp[8] != 'T' || stamp[15] != 'Z') return false;
  // The length check above guarantees that this start lies within the name. Both endings are
  // accepted, because two removals may or may not fall in the same second.
  const std::string rest = name.substr(head.size() + 16);
  return rest == ".zh" || rest == "-2.zh";
}

TEST_F(GroupControlTest, RemovingTheLastUserRemovesTheGroupAndKeepsItsHistoryBesideTheStore) {
  ASSERT_EQ(ensure_group_user(at("GRP1"), "SMITH"), Status::ok);
  // Files beyond the control and index files, so the directory can only disappear if the removal
  // clears out everything in it.
  testing::write_host_file(tree_.group_dir("GRP1") + "/smith11.xxx", std::string("x"));
  testing::write_host_file(tree_.model_path("GRP1", "000001"), std::string("model"));
  ASSERT_EQ(remove("SMITH"), Status::ok);
  EXPECT_FALSE(std::filesystem::exists(tree_.group_dir("GRP1")));
  // The root holds the group's history alone, its last line the removal.
  auto kept = kept_histories(tree_.root());
  // One entry in the root and one kept history together mean that nothing else was left behind.
  ASSERT_EQ(testing::list_host_dir(tree_.root()).size(), 1u);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(is_kept_history_name(kept.begin()->first, "grp1")) << kept.begin()->first;
  EXPECT_EQ(kept.begin()->second, (std::vector<std::string>{"new user SMITH", "user removed SMITH"}));
  // No program takes it for a group.
  char names[kGroupListRoom];
  int16_t count = 0;
  // The root still exists, so the answer is ok with a count of 0; a drive without a store gives
  // not_found instead.
  EXPECT_EQ(list_groups("C", names, sizeof names, &count), Status::ok);
  EXPECT_EQ(count, 0);

  // With another group the root stays; a second removal keeps its history
  // under a name of its own, never over the first.
  ASSERT_EQ(ensure_group_user(at("GRP1"), "SMITH"), Status::ok);
  ASSERT_EQ(ensure_group_user(at("GRP2"), ""), Status::ok);
  ASSERT_EQ(remove("SMITH"), Status::ok);
  EXPECT_FALSE(std::filesystem::exists(tree_.group_dir("GRP1")));
  EXPECT_TRUE(std::filesystem::exists(tree_.group_dir("GRP2")));
  kept = kept_histories(tree_.root());
  // Two entries under different names show that the second removal did not replace the first
  // history. Each holds just the events of its own group's life.
  ASSERT_EQ(kept.size(), 2u);
  for (const auto& [name, operations] : kept) {
    EXPECT_TRUE(is_kept_history_name(name, "grp1")) << name;
    EXPECT_EQ(operations, (std::vector<std::string>{"new user SMITH", "user removed SMITH"}));
  }
  ASSERT_EQ(list_groups("C", names, sizeof names, &count), Status::ok);
  EXPECT_EQ(count, 1);
}

// A history that cannot be moved out goes with the group, which is removed
// all the same, and with it the empty root.
TEST_F(GroupControlTest, AHistoryThatCannotBeMovedGoesWithTheGroup) {
  ASSERT_EQ(ensure_group_user(at("GRP1"), "SMITH"), Status::ok);
  ASSERT_TRUE(std::filesystem::exists(tree_.group_dir("GRP1") + "/" + kHistoryFileName));
  // Only the move out of the group's directory fails; the other host calls of the removal go
  // through.
  host_.fail_calls_named("move_up_new");
  ASSERT_EQ(remove("SMITH"), Status::ok);
  EXPECT_FALSE(std::filesystem::exists(tree_.group_dir("GRP1")));
  EXPECT_FALSE(std::filesystem::exists(tree_.root()));
}

// The path entries take the lock themselves: a side file that cannot be
// made (a folder under its name) refuses nothing and is told once a taking
// on the error stream, after the program's name, as the programs tell it.
TEST_F(GroupControlTest, APathEntryTellsOnceThatTheLocksSideFileCannotBeMade) {
  ASSERT_EQ(ensure_group_user(at("GRP1"), "SMITH"), Status::ok);
  std::filesystem::create_directory(tree_.group_dir("GRP1") + "/lock.zlh");
  host_.capture_console(true);
  auto times_told = [&] {
    const std::string& err = host_.console_err();
    size_t n = 0;
    for (size_t at = err.find("the lock's side file lock.zlh cannot be made"); at != std::string::npos;
         at = err.find("the lock's side file lock.zlh cannot be made", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(add("JONES"), Status::ok);
  EXPECT_EQ(times_told(), 1u) << host_.console_err();
  EXPECT_EQ(host_.console_err().rfind(process_identity().program + ": the lock's side file", 0), 0u)
      << host_.console_err();
  EXPECT_EQ(mark_store_file("c:\\dravik\\grp1\\groupctl.xxx"), Status::ok);
  EXPECT_EQ(times_told(), 2u) << host_.console_err();
  EXPECT_EQ(users(), (std::vector<std::string>{"JONES ", "SMITH "}));
  EXPECT_TRUE(std::filesystem::is_directory(tree_.group_dir("GRP1") + "/lock.zlh"));
}

TEST_F(GroupControlTest, UnknownUserOrUnremovableIndexLeavesTheControlFile) {
  ASSERT_EQ(ensure_group_user(at("GRP1"), "SMITH"), Status::ok);
  ASSERT_EQ(add("JONES"), Status::ok);
  Bytes before = control();
  EXPECT_EQ(remove("BROWN"), Status::failed);
  EXPECT_EQ(control(), before);
  // POSIX would let a read-only file be deleted from a writable directory, so the refusal has to
  // come from the attribute. The user must then keep both slot and index file.
  testing::set_host_file_mode(tree_.index_path("GRP1", "SMITH"), 0444);
  EXPECT_EQ(remove("SMITH"), Status::failed);
  EXPECT_EQ(control(), before);
  EXPECT_TRUE(testing::host_file_exists(tree_.index_path("GRP1", "SMITH")));
}

TEST_F(GroupControlTest, DamagedControlFilesAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::string> listed;  // list_users reads only as many users as the count says
  } cases[] = {
      {"count larger than the used slots",
       testing::control_file_bytes(3, {testing::used_slot("A"), testing::free_slot(1)}), {}},
      {"count smaller than the used slots",
       testing::control_file_bytes(1, {testing::used_slot("B"), testing::used_slot("A"), testing::free_slot(2)}),
       {"B     "}},
      {"count above 100", testing::control_file_bytes(101, {testing::used_slot("A")}), {}},
      {"negative count", testing::control_file_bytes(-1, {testing::used_slot("A")}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree_.put_control("GRP1", c.bytes);
    Status s = Status::ok;
    EXPECT_EQ(users(&s), c.listed);
    // Only the count that is too small still lists, giving the one user it covers; B is in slot 0,
    // so A is not reached. Changes are refused in all four cases.
    EXPECT_EQ(s, c.listed.empty() ? Status::failed : Status::ok);
    EXPECT_EQ(add("NEW"), Status::failed);
    EXPECT_EQ(remove("A"), Status::failed);
    EXPECT_EQ(control(), c.bytes);
  }
}

TEST_F(GroupControlTest, ListingUsersNeverWritesPastTheCallersRoom) {
  group_with_users({testing::used_slot("C"), testing::used_slot("A"), testing::used_slot("B")}, {}, 3);
  // Four guard bytes follow the room for two names that list_users is told about. Three users do
  // not fit, so the call must fail without touching the guard.
  char names[2 * kUserNameRoom + 4];
  std::memset(names, '#', sizeof names);
  StoreLocation g = at("GRP1");
  int16_t count = -1;
  EXPECT_EQ(list_users(g, names, 2 * kUserNameRoom, &count), Status::failed);
  EXPECT_EQ(std::string(names + 2 * kUserNameRoom, 4), "####");
  EXPECT_EQ(users(), (std::vector<std::string>{"A     ", "B     ", "C     "}));
}

TEST_F(GroupControlTest, UserNamesAreStoredInTheStoreSet) {
  ASSERT_EQ(ensure_group_user(at("GRP1"), "A{B"), Status::ok);  // "{" is 08h in the store's set under 437
  Bytes b = control();
  // Slot 0 starts at 32 and its name at 34. The literal is split because a hex escape runs on over
  // every hex digit, and "\x08B" would be read as a single character.
  EXPECT_EQ(std::string(b.begin() + 34, b.begin() + 40), "A\x08" "B   ");
  EXPECT_EQ(users(), std::vector<std::string>{"A{B   "});
  EXPECT_TRUE(testing::host_file_exists(tree_.group_dir("GRP1") + "/a{b00.xxx"));
  // Its number is found through its index when the next user needs a search.
  group_with_users({testing::used_slot("A\x08" "B"), testing::padding_slot()}, {}, 1);
  ASSERT_EQ(add("NEXT"), Status::ok);
  EXPECT_EQ(index_number("NEXT"), 1);
}

TEST_F(GroupControlTest, GroupsOfADriveSkipLongNamesAndGroupsWithoutControlFile) {
  char names[kGroupListRoom];
  int16_t count = -1;
  EXPECT_EQ(list_groups("C", names, sizeof names, &count), Status::not_found);
  // "LONGNAME" is longer than a group name's four characters and is skipped. The rest come back in
  // upper case, sorted, and padded with spaces, each in a row of five bytes with its ending zero.
  for (const char* g : {"GRP2", "LONGNAME", "grp1", "ab"}) tree_.put_control(g, testing::new_control_file_bytes());
  tree_.make_group("NONE");
  ASSERT_EQ(list_groups("C", names, sizeof names, &count), Status::ok);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(names, "AB  ");
  EXPECT_STREQ(names + 5, "GRP1");
  EXPECT_STREQ(names + 10, "GRP2");
}

TEST_F(GroupControlTest, RemovingAGroupKeepsReadOnlyFilesAndThenTheDirectory) {
  ASSERT_EQ(ensure_group_user(at("GRP1"), "SMITH"), Status::ok);
  std::string kept = tree_.model_path("GRP1", "000001");
  testing::write_host_file(kept, std::string("model"));
  testing::set_host_file_mode(kept, 0444);
  EXPECT_EQ(remove_group(resolve_target(at("GRP1"))), Status::failed);
  // The failure does not stop the clearing: control, index and history files are gone, and only
  // the read-only model remains, which keeps the directory in place.
  EXPECT_EQ(testing::list_host_dir(tree_.group_dir("GRP1")), std::vector<std::string>{"qv000001.xxx"});
  EXPECT_EQ(remove_group(resolve_target(at("NONE"))), Status::not_found);
}

// The changes by path are entries that take the group's lock: while another
// program holds it, each is refused and the group's files stay as they are;
// once it is free, the same call makes its change.
TEST_F(GroupControlTest, ChangesByPathWaitForNoOneAndChangeNothingWhileTheGroupIsLocked) {
  struct Change {
    const char* what;
    std::function<Status()> call;
  };
  const StoreTarget smith = resolve_target(at("GRP1", "SMITH"));
  const StoreTarget jones = resolve_target(at("GRP1", "JONES"));
  int16_t count = 0, number = 0;
  // The old library's single-file changes of a group's files.
  const std::string model = smith.model_file("000001");
  ModelEntry entry;
  entry.location = at("GRP1", "SMITH");
  std::strcpy(entry.name, "NEW");
  std::strcpy(entry.key, "000001");
  const Change changes[] = {
      {"update_index_entry", [&] {
         ModelEntry m = entry;
         return update_index_entry(m, INDEX_ADD, &count);
       }},
      {"stamp_model_file", [&] { return stamp_model_file(model, entry); }},
      {"remove_revision_files", [&] { return remove_revision_files(smith, "000001"); }},
      {"copy_revision_files", [&] { return copy_revision_files(smith, "000001", smith, "000002"); }},
      {"remove_store_file", [&] { return remove_store_file(model); }},
      {"mark_store_file", [&] { return mark_store_file(model); }},
      {"copy_store_file", [&] { return copy_store_file(model, smith.model_file("000009"), 0); }},
      {"add_user", [&] { return add("JONES"); }},
      {"remove_user", [&] { return remove("SMITH"); }},
      {"change_user_slot add", [&] { return change_user_slot(jones, SLOT_ADD, &count, &number); }},
      {"change_user_slot remove", [&] { return change_user_slot(smith, SLOT_REMOVE, &count, &number); }},
      {"take_user_slot", [&] { return take_user_slot(jones, 3, &number); }},
      {"free_user_slot", [&] { return free_user_slot(smith, 0); }},
      {"adjust_user_count", [&] { return adjust_user_count(smith, 1); }},
      {"create_user_index", [&] { return create_user_index(jones, 7); }},
      {"remove_group", [&] { return remove_group(smith); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tree_.root());
    ASSERT_EQ(ensure_group_user(at("GRP1"), "SMITH"), Status::ok);
    testing::write_host_file(tree_.model_path("GRP1", "000001"), std::string(400, 'm'));
    testing::write_host_file(tree_.group_dir("GRP1") + "/qv000001.r01", std::string("revision"));
    const std::vector<std::string> before = testing::list_host_dir(tree_.group_dir("GRP1"));
    // Every file's bytes and attributes.
    auto contents = [&](const std::vector<std::string>& names) {
      std::vector<std::pair<Bytes, uint8_t>> files;
      for (const std::string& n : names) {
        const std::string path = tree_.group_dir("GRP1") + "/" + n;
        FileInfo info;
        EXPECT_EQ(host().stat(path, &info), HostError::ok) << n;
        files.emplace_back(testing::read_host_file(path), info.attributes);
      }
      return files;
    };
    const auto contents_before = contents(before);
    {
      GroupLock other;
      ASSERT_EQ(other.take(resolve_group(at("GRP1"))), Status::ok);
      EXPECT_NE(c.call(), Status::ok);
      std::vector<std::string> now = testing::list_host_dir(tree_.group_dir("GRP1"));
      // The lock and the side file of the lock the test holds.
      now.erase(std::remove(now.begin(), now.end(), "lock.xxx"), now.end());
      now.erase(std::remove(now.begin(), now.end(), "lock.zlh"), now.end());
      EXPECT_EQ(now, before);
      if (now == before) {
        EXPECT_EQ(contents(now), contents_before);
      }
    }
    EXPECT_EQ(c.call(), Status::ok);
  }
}

// However a path of a group's file is spelled, the change by path goes
// through the group's lock: while another program holds it nothing is
// changed, and once it is free the same call makes its change.
TEST_F(GroupControlTest, EverySpellingOfAGroupFilesPathTakesTheGroupsLock) {
  testing::TempDrive other_drive{'D'};
  // D:'s root is C:'s store folder: "d:\\grp1\\..." names C:'s group files.
  testing::ScopedEnv d_root("ZARN_DRIVE_D", tree_.root());
  const std::string host_group = tree_.group_dir("GRP1");
  const std::string spellings[] = {
      "c:\\dravik\\grp1\\qv000001.xxx",
      "c:\\dravik\\grp1\\\\qv000001.xxx",
      "c:\\dravik\\.\\grp1\\qv000001.xxx",
      "c:/dravik//grp1/qv000001.xxx",
      "c:\\dravik\\x\\..\\grp1\\qv000001.xxx",
      "C:\\DRAVIK\\GRP1\\QV000001.XXX",
      "c:dravik\\grp1\\qv000001.xxx",  // from the drive's working folder, its root
      "d:\\grp1\\qv000001.xxx",
      host_group + "/qv000001.xxx",
      host_group + "//qv000001.xxx",
      host_group + "/./qv000001.xxx",
      drive_.root() + "/dravik/grp1/../grp1/qv000001.xxx",
  };
  ModelEntry entry;
  entry.location = at("GRP1", "SMITH");
  std::strcpy(entry.name, "NEW");
  std::strcpy(entry.key, "000001");
  const std::string source = drive_.path("source.dat");
  testing::write_host_file(source, std::string(400, 's'));
  struct Change {
    const char* what;
    std::function<Status(const std::string&)> call;
  };
  // The copy's target is a new model file named as the spelling names the
  // model: the spelling with its model key changed.
  auto other_key = [](std::string p) {
    const size_t at_key = p.rfind("000001");
    return p.replace(at_key, 6, "000009");
  };
  const Change changes[] = {
      {"remove_store_file", [](const std::string& p) { return remove_store_file(p); }},
      {"mark_store_file", [](const std::string& p) { return mark_store_file(p); }},
      {"stamp_model_file", [&](const std::string& p) { return stamp_model_file(p, entry); }},
      {"copy_store_file", [&](const std::string& p) { return copy_store_file("C:\\source.dat", other_key(p), 0); }},
  };
  for (const Change& c : changes) {
    for (const std::string& spelled : spellings) {
      SCOPED_TRACE(std::string(c.what) + " " + spelled);
      std::filesystem::remove_all(tree_.root());
      ASSERT_EQ(ensure_group_user(at("GRP1"), "SMITH"), Status::ok);
      testing::write_host_file(tree_.model_path("GRP1", "000001"), std::string(400, 'm'));
      const std::vector<std::string> before = testing::list_host_dir(host_group);
      const Bytes model_before = testing::read_host_file(tree_.model_path("GRP1", "000001"));
      {
        GroupLock other;
        ASSERT_EQ(other.take(resolve_group(at("GRP1"))), Status::ok);
        EXPECT_NE(c.call(spelled), Status::ok);
        std::vector<std::string> now = testing::list_host_dir(host_group);
        now.erase(std::remove(now.begin(), now.end(), "lock.xxx"), now.end());
        now.erase(std::remove(now.begin(), now.end(), "lock.zlh"), now.end());
        EXPECT_EQ(now, before);
        EXPECT_EQ(testing::read_host_file(tree_.model_path("GRP1", "000001")), model_before);
        FileInfo info;
        ASSERT_EQ(host().stat(tree_.model_path("GRP1", "000001"), &info), HostError::ok);
        EXPECT_FALSE(info.attributes & kAttrHidden);
      }
      EXPECT_EQ(c.call(spelled), Status::ok);
    }
  }
}

// Programs that make one new group at once may be given the same free name
// for their new control file: the one that finds it taken takes another
// and makes the group all the same (the other's file under its in-progress
// name is the other's: its maker, if it runs, gives it its name or tries
// again once the group's next lock holder has removed it).
TEST_F(GroupControlTest, ANewControlFilesNameTakenMeanwhileIsGivenUpForAnother) {
  class SameNameFirst : public HostWrapper {
   public:
    using HostWrapper::HostWrapper;
    HostError unique_name(std::string_view dir, std::string_view templ, std::string* name) override {
      if (calls_++ == 0 && templ == "gcXXXXXX") {
        *name = "gctaken0";
        return HostError::ok;
      }
      return HostWrapper::unique_name(dir, templ, name);
    }

   private:
    int calls_ = 0;
  };
  std::filesystem::create_directories(tree_.group_dir("GRP1"));
  const std::string taken = tree_.group_dir("GRP1") + "/gctaken0._xx";
  testing::write_host_file(taken, std::string("another program's"));
  SameNameFirst same(host());
  ScopedHost on(&same);
  EXPECT_EQ(ensure_group_user(at("GRP1"), "SMITH"), Status::ok);
  EXPECT_EQ(users(), std::vector<std::string>{"SMITH "});
}

// Roll-backs take away only what the failing call made.
TEST_F(GroupControlTest, FailedUserOfANewGroupRemovesOnlyWhatTheCallMade) {
  // A group directory with model files but no control file, and an index
  // file of the user left behind: the user cannot be made.
  std::string model = tree_.model_path("GRP1", "000001");
  testing::write_host_file(model, std::string("model"));
  // The leftover index file stands in the way of a new one for SMITH. It was not made by the call,
  // so it must survive with its old content, while the control file the call needed must not
  // remain.
  Bytes stale = testing::linked_index_bytes(0, {"OLD"});
  tree_.put_index("GRP1", "SMITH", stale);
  EXPECT_EQ(ensure_group_user(at("GRP1"), "SMITH"), Status::failed);
  EXPECT_TRUE(testing::host_file_exists(model));
  EXPECT_EQ(testing::read_host_file(tree_.index_path("GRP1", "SMITH")), stale);
  EXPECT_FALSE(testing::host_file_exists(tree_.control_path("GRP1")));

  // A store made by the call itself goes again, root and all.
  host_.fail_opens_matching("jones00");
  EXPECT_EQ(ensure_group_user(at("GRP2"), "JONES"), Status::failed);
  EXPECT_FALSE(std::filesystem::exists(tree_.group_dir("GRP2")));
  EXPECT_TRUE(std::filesystem::exists(tree_.group_dir("GRP1")));
}

TEST_F(GroupControlTest, FailedUserOfAnExistingGroupLeavesTheSlotAsItWas) {
  // NEW would take slot 1 with number 7. When its index file fails, the slot must hold 7 again and
  // the count be 1, or the number would be lost to later users.
  group_with_users({testing::used_slot("A"), testing::free_slot(7), testing::free_slot(2), testing::free_slot(3)},
                   {{"A", 0}}, 1);
  Bytes before = control();
  host_.fail_opens_matching("new00");
  EXPECT_EQ(add("NEW"), Status::failed);
  EXPECT_EQ(control(), before);
}

// A host on which the control file of a new group appears just after the
// store looked for it: another program made the group at that moment.
class RacingHost : public HostWrapper {
 public:
  RacingHost(Host& target, testing::StoreTree& tree) : HostWrapper(target), tree_(tree) {}
  HostError stat(std::string_view path, FileInfo* out) override {
    // Only the first look at a control file is answered late; every other stat passes straight
    // through.
    if (!made_ && path.find("groupctl") != std::string_view::npos) {
      made_ = true;
      // The real answer is fetched before the file is written, so the caller is told the file is
      // missing although it exists by the time the call returns.
      HostError e = target_.stat(path, out);
      testing::write_host_file(tree_.control_path("GRP1"), testing::control_file_with_users({"OTHER"}));
      testing::write_host_file(tree_.index_path("GRP1", "OTHER"), testing::linked_index_bytes(0, {}));
      return e;
    }
    return target_.stat(path, out);
  }

 private:
  testing::StoreTree& tree_;
  bool made_ = false;
};

TEST_F(GroupControlTest, GroupMadeByAnotherProgramMeanwhileIsUsedAndKept) {
  // This host sits on top of the fixture's. It is declared before its ScopedHost so that it
  // outlives its use as the current host.
  RacingHost racing(host_, tree_);
  ScopedHost scoped(&racing);
  ASSERT_EQ(ensure_group_user(at("GRP1"), "SMITH"), Status::ok);
  // OTHER keeps slot 0 and number 0, and SMITH joins as the next user; a store that trusted the
  // first look would have written an empty control file over the other program's.
  EXPECT_EQ(control(), testing::control_file_with_users({"OTHER", "SMITH"}));
  EXPECT_TRUE(testing::host_file_exists(tree_.index_path("GRP1", "OTHER")));
  EXPECT_EQ(index_number("SMITH"), 1);
}

// Whatever single host call fails while a user is added or removed, the
// control file is afterwards (once the next holder of the group has mended
// what the failure left) as before or holds the whole change, and the user's
// index file is there exactly when its slot is.
TEST_F(GroupControlTest, EveryFailingHostCallLeavesTheUsersWholeOrUnchanged) {
  for (bool adding : {true, false}) {
    SCOPED_TRACE(adding ? "add" : "remove");
    auto prepare = [&] {
      std::filesystem::remove_all(tree_.root());
      group_with_users({testing::used_slot("A"), testing::used_slot("B"), testing::free_slot(9),
                        testing::free_slot(3)},
                       {{"A", 0}, {"B", 1}}, 2);
      tree_.put_index("GRP1", "C", testing::linked_index_bytes(5, {}));  // a second group member stays
    };
    prepare();
    Bytes before = control();
    // A run without failures comes first. It supplies the finished control file to compare with
    // and the number of host calls, which bounds the loop below.
    host_.fail_call(0);
    ASSERT_EQ(adding ? add("NEW") : remove("B"), Status::ok);
    int64_t calls = host_.calls();
    Bytes after = control();
    int failures = 0;
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n));
      prepare();
      host_.fail_call(n);
      Status s = adding ? add("NEW") : remove("B");
      // Failures are switched off before mending, so that the injected one can only hit the change
      // itself.
      host_.fail_call(0);
      mend();
      // The reported status decides which file is expected: success with the old file, or failure
      // with the new one, is as wrong as a half-made change.
      EXPECT_EQ(control(), s == Status::ok ? after : before);
      bool index_there = testing::host_file_exists(tree_.index_path("GRP1", adding ? "NEW" : "B"));
      // After an add the index file must exist if the call succeeded; after a removal it must
      // exist if the call failed. With adding false and a failed status this reads false == false,
      // so the file is expected.
      EXPECT_EQ(index_there, adding == (s == Status::ok));
      failures += s != Status::ok;
    }
    // Some calls may fail without harm to the operation, so not every round has to report a
    // failure. At least one must, or the injection would have tested nothing.
    EXPECT_GT(failures, 0);
  }
}

}  // namespace
}  // namespace zarn
