/*
 * Runs the user index against a real folder tree: an index file is either made through the store's
 * own calls or laid down byte by byte, one operation is run on it, and the file is read back to
 * compare header, links and records. Entries form a doubly linked list of numbered records, and
 * freed records form a second list inside the same file. Most cases end by asking the index
 * checker whether both lists still agree. The host is wrapped so that calls can be counted and
 * made to fail one at a time. Two plain tests cover the conversion between a stored entry and a
 * model without any file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <optional>

#include "charset/code_page.h"
#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "store/index_check.h"
#include "store/record_table.h"
#include "store/user_index.h"
#include "support/held_group.h"
#include "store/group_session.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::IndexHeaderDesc;
using testing::IndexRecordDesc;
using testing::model_key;

// The access is the number kept in the model file, so 3 here is read back as ACCESS_RO.
testing::ModelDesc model_desc(const std::string& name, int16_t p = 0, int16_t access = 1, int16_t o = 0) {
  testing::ModelDesc m;
  m.name = name;
  m.p_flag = p;
  m.access = access;
  m.o_flag = o;
  return m;
}

// Each test gets its own drive, holding group GRP1 and no index. A test that wants one calls
// new_index or put_index first.
class UserIndexTest : public ::testing::Test {
 protected:
  // The code page is fixed because names are converted on their way into the index, so the stored
  // bytes expected below hold under 437.
  void SetUp() override {
    host_.set_code_page(437);
    tree_.make_group("GRP1");
  }

  static StoreLocation smith() {
    StoreLocation l;
    std::strcpy(l.drive, "C");
    std::strcpy(l.group, "GRP1");
    std::strcpy(l.user, "SMITH");
    return l;
  }
  // The name is blank-padded or cut to exactly 20 characters, as the index holds it. The key
  // 999999 is a marker: an operation that gives out a key overwrites it, and a refused one must
  // leave it standing.
  static ModelEntry model(const std::string& name, int16_t access = ACCESS_RW, int16_t p = 0, int16_t o = 0) {
    ModelEntry m;
    m.location = smith();
    std::snprintf(m.name, sizeof m.name, "%-20.20s", name.c_str());
    std::strcpy(m.key, "999999");
    m.access = access;
    m.p_flag = p;
    m.o_flag = o;
    return m;
  }

  // User number 5 is what makes the keys of these tests start with 05. A failed ASSERT leaves this
  // helper but not the test that called it.
  void new_index(int16_t user_number = 5) {
    StoreLocation l = smith();
    ASSERT_EQ(create_user_index(l, user_number), Status::ok);
  }
  // The count starts at -1, which no operation here reports, so a count that was left unwritten
  // shows up in the comparison.
  Status update(const std::string& name, int action, int16_t* count = nullptr, std::string* key = nullptr) {
    ModelEntry m = model(name);
    int16_t c = -1;
    Status s = update_index_entry(m, action, &c);
    if (count) *count = c;
    if (key) *key = m.key;
    return s;
  }
  // The index entry comes first because it decides the key that names the model file. The file is
  // needed by later steps: without it a replace is refused, and a delete takes the entry out but
  // returns failed.
  void add(const std::string& name) {
    ASSERT_EQ(update(name, INDEX_ADD), Status::ok) << name;
    tree_.put_model("GRP1", key_of(name), model_desc(name));
  }
  // Follows link_a from the first entry, independently of the code under test. The walk stops at
  // link 0 or after entry_count records, so it ends even on a list that runs in a circle, and an
  // unknown name gives an empty key.
  std::string key_of(const std::string& name) {
    Bytes b = index_bytes();
    IndexHeaderDesc h = testing::index_header_of(b);
    for (uint16_t n = h.first, i = 0; n != 0 && i < h.entry_count; ++i) {
      IndexRecordDesc r = testing::index_record_of(b, n);
      if (r.name == testing::pad_name(name)) return r.key;
      n = r.link_a;
    }
    return "";
  }
  Bytes index_bytes() const { return testing::read_host_file(tree_.index_path("GRP1", "SMITH")); }
  void put_index(const Bytes& b) const { tree_.put_index("GRP1", "SMITH", b); }
  // The checker returns ok for a damaged index too, as long as it could do its check; the verdict
  // is in the report, so both have to be looked at.
  void expect_sound() {
    IndexCheckReport report;
    EXPECT_EQ(check_user_index(resolve_target(smith()), &report), Status::ok);
    EXPECT_TRUE(report.is_sound()) << report.problem;
  }
  // Names of the entry list in order, read through read_user_index.
  std::vector<std::string> listed(Status* status = nullptr) {
    // 10000 records leave room for the largest index, which has 9999 entries. The checks in this
    // helper are EXPECTs because a gtest ASSERT returns void and does not compile in a function
    // with a result.
    RecordTable table;
    EXPECT_EQ(table.make(10000), Status::ok);
    StoreLocation l = smith();
    int16_t count = -1;
    Status s = read_user_index(l, table, &count);
    if (status) *status = s;
    std::vector<std::string> names;
    // A count of 0 or -1 gives an empty list, which is how the tests of damaged indexes see that
    // nothing was read.
    for (int16_t i = 0; i < count; ++i) names.push_back(table.get(static_cast<uint32_t>(i)).name);
    return names;
  }

  // The order of these members matters. The tree is built on the drive, host_ wraps the host in
  // force before scoped_ puts the wrapper in its place, and destruction in reverse order takes the
  // wrapper out of use before it is gone.
  testing::TempDrive drive_{'C'};
  testing::StoreTree tree_{drive_};
  FaultyHost host_{host()};
  ScopedHost scoped_{&host_};
};

// Checks the file at both stages, first as bare header and then with one record, so a change to
// the layout on disk shows here first.
TEST_F(UserIndexTest, NewIndexIs34BytesMarkedAndTheFirstInsertMakesIt64) {
  new_index(5);
  IndexHeaderDesc fresh;
  fresh.user_number = 5;
  EXPECT_EQ(index_bytes(), testing::index_file_bytes(fresh, {}));
  int mode = testing::host_file_mode(tree_.index_path("GRP1", "SMITH"));
  // The attributes sit in the execute bits. 0101 has the bits of owner and others set, and the
  // group's bit 0010, which would mean system, clear.
  EXPECT_EQ(mode & 0111, 0101) << "hidden and archive, not system";
  EXPECT_TRUE(mode & 0200) << "not read-only";

  int16_t count = -1;
  std::string key;
  ASSERT_EQ(update("BOLT", INDEX_ADD, &count, &key), Status::ok);
  // A key is the user number in two digits and the record number in four: user 5 and record 1 give
  // 050001.
  EXPECT_EQ(key, "050001");
  EXPECT_EQ(count, 1);
  Bytes b = index_bytes();
  ASSERT_EQ(b.size(), 64u);
  IndexHeaderDesc h = testing::index_header_of(b);
  EXPECT_EQ(h.first, 1);
  EXPECT_EQ(h.last, 1);
  // Records are numbered from 1, since 0 in a link or in the header means none. next_record is the
  // number a new record takes when no freed one is waiting.
  EXPECT_EQ(h.next_record, 2);
  EXPECT_EQ(h.entry_count, 1);
  EXPECT_EQ(h.free_top, 0);
  IndexRecordDesc r = testing::index_record_of(b, 1);
  EXPECT_EQ(r.link_a, 0);
  EXPECT_EQ(r.link_b, 0);
  EXPECT_EQ(r.name, testing::pad_name("BOLT"));
  EXPECT_EQ(r.key, "050001");
  EXPECT_EQ(r.flags, 'N');
  EXPECT_EQ(r.access, '1');
  expect_sound();
}

// The second call asks for user number 7, so an overwritten header would differ from the bytes
// saved before it.
TEST_F(UserIndexTest, CreatingOverAnExistingIndexLeavesIt) {
  new_index(5);
  add("BOLT");
  Bytes before = index_bytes();
  StoreLocation l = smith();
  EXPECT_EQ(create_user_index(l, 7), Status::open_failed);
  EXPECT_EQ(index_bytes(), before);
}

// create_user_index cuts the user in the caller's location as well: AB CD goes in and AB comes
// out, so the caller goes on with the name that matches the file.
TEST_F(UserIndexTest, UserWithABlankGetsTheIndexOfItsFirstWord) {
  StoreLocation l = smith();
  std::strcpy(l.user, "AB CD");
  ASSERT_EQ(create_user_index(l, 1), Status::ok);
  EXPECT_STREQ(l.user, "AB");
  EXPECT_TRUE(testing::host_file_exists(tree_.index_path("GRP1", "AB")));
}

// A deleted record stays in the file and moves to the free list. As its only member it is both top
// and bottom, and taking it again must clear both ends.
TEST_F(UserIndexTest, DeletingTheOnlyEntryFreesItsRecordAndTheNextInsertReusesIt) {
  new_index(5);
  add("BOLT");
  int16_t count = -1;
  ASSERT_EQ(update("BOLT", INDEX_DELETE, &count), Status::ok);
  EXPECT_EQ(count, 0);
  Bytes b = index_bytes();
  IndexHeaderDesc h = testing::index_header_of(b);
  EXPECT_EQ(h.first, 0);
  EXPECT_EQ(h.last, 0);
  EXPECT_EQ(h.entry_count, 0);
  EXPECT_EQ(h.free_top, 1);
  EXPECT_EQ(h.free_bottom, 1);
  IndexRecordDesc r = testing::index_record_of(b, 1);
  EXPECT_EQ(r.link_a, 0);
  EXPECT_EQ(r.link_b, 0);
  EXPECT_EQ(r.name, std::string(20, ' '));
  // The name and flags are blanked but the key stays, because it belongs to the record number:
  // whoever gets record 1 next gets 050001 again.
  EXPECT_EQ(r.key, "050001");
  EXPECT_EQ(r.flags, ' ');
  EXPECT_EQ(r.access, ' ');
  expect_sound();

  std::string key;
  ASSERT_EQ(update("NUT", INDEX_ADD, &count, &key), Status::ok);
  EXPECT_EQ(key, "050001");
  h = testing::index_header_of(index_bytes());
  EXPECT_EQ(h.first, 1);
  EXPECT_EQ(h.last, 1);
  EXPECT_EQ(h.free_top, 0);
  EXPECT_EQ(h.free_bottom, 0);
  // Still 2, as the reused record did not lengthen the file.
  EXPECT_EQ(h.next_record, 2);
  expect_sound();
}

// The free list works as a stack. B (record 2) is freed and then A (record 1), so 1 is on top; its
// link_b leads down to 2, and link_a of 2 leads back up to 1.
TEST_F(UserIndexTest, FreedRecordsAreReusedLastFreedFirst) {
  new_index(5);
  for (const char* n : {"A", "B", "C"}) add(n);
  ASSERT_EQ(update("B", INDEX_DELETE), Status::ok);
  ASSERT_EQ(update("A", INDEX_DELETE), Status::ok);
  Bytes b = index_bytes();
  IndexHeaderDesc h = testing::index_header_of(b);
  EXPECT_EQ(h.free_top, 1);
  EXPECT_EQ(h.free_bottom, 2);
  EXPECT_EQ(testing::index_record_of(b, 1).link_b, 2);
  EXPECT_EQ(testing::index_record_of(b, 2).link_a, 1);
  EXPECT_EQ(h.first, 3);
  expect_sound();

  std::string key;
  // Records 1 and 2 come off the free list in that order. Record 3 is still held by C, so the
  // third insert takes the new number 4.
  const char* expected[] = {"050001", "050002", "050004"};
  for (const char* want : expected) {
    ASSERT_EQ(update(std::string("N") + want, INDEX_ADD, nullptr, &key), Status::ok);
    EXPECT_EQ(key, want);
    expect_sound();
  }
  // New entries go to the end of the list whatever record they land in: C in record 3 stays ahead
  // of the entries in records 1 and 2.
  EXPECT_EQ(listed(), (std::vector<std::string>{testing::pad_name("C"), testing::pad_name("N050001"),
                                                testing::pad_name("N050002"), testing::pad_name("N050004")}));
}

// Records 1, 3 and 2 are freed in that order, so the stack from the top is 2, 3, 1. The insert
// takes 2 and leaves 3 as top and 1 as bottom.
TEST_F(UserIndexTest, AfterDeletingAllTheRecordFreedLastBecomesTheFirstEntry) {
  new_index(5);
  for (const char* n : {"A", "B", "C"}) add(n);
  for (const char* n : {"A", "C", "B"}) ASSERT_EQ(update(n, INDEX_DELETE), Status::ok) << n;
  std::string key;
  ASSERT_EQ(update("D", INDEX_ADD, nullptr, &key), Status::ok);
  EXPECT_EQ(key, "050002");
  IndexHeaderDesc h = testing::index_header_of(index_bytes());
  EXPECT_EQ(h.first, 2);
  EXPECT_EQ(h.free_top, 3);
  EXPECT_EQ(h.free_bottom, 1);
  expect_sound();
}

// Adding a name that is already there replaces its entry in place: same record, key and links, and
// the count stays at 2. Only the flag and access bytes change, here to P with the high bit for the
// o flag, and to 3 for ACCESS_RO.
TEST_F(UserIndexTest, ReplacingKeepsTheRecordAndWritesTheNewFlags) {
  new_index(5);
  for (const char* n : {"A", "B"}) add(n);
  ModelEntry m = model("A", ACCESS_RO, 1, 1);
  int16_t count = -1;
  ASSERT_EQ(update_index_entry(m, INDEX_ADD, &count), Status::ok);
  EXPECT_STREQ(m.key, "050001");
  EXPECT_EQ(count, 2);
  IndexRecordDesc r = testing::index_record_of(index_bytes(), 1);
  EXPECT_EQ(r.flags, 'P' + 0x80);
  EXPECT_EQ(r.access, '3');
  EXPECT_EQ(r.link_a, 2);
  expect_sound();
}

// The model passed in asks for ACCESS_RW in each case, so the refusal comes from the access stored
// in the index or from the state of the model file, not from the request.
TEST_F(UserIndexTest, ReplaceIsRefusedByTheStoredEntryWithTheFileUnchanged) {
  struct Case {
    const char* what;
    uint8_t stored_access;
    bool model_file;
    bool read_only_file;
    Status want;
  } cases[] = {
      {"RO entry", '3', true, false, Status::model_read_only},
      {"PW entry", '2', true, false, Status::model_protected},
      {"model file missing", '1', false, false, Status::no_write_access},
      {"model file read-only", '1', true, true, Status::no_write_access},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IndexHeaderDesc h{.first = 1, .last = 1, .next_record = 2, .entry_count = 1, .user_number = 5};
    put_index(testing::index_file_bytes(h, {{.number = 1, .name = "A", .key = "050001", .access = c.stored_access}}));
    std::string model_path = tree_.model_path("GRP1", "050001");
    // Clears the file left by the case before, or the case without a model file would find one.
    // The result is not looked at because on the first pass there is nothing to remove.
    std::remove(model_path.c_str());
    if (c.model_file) tree_.put_model("GRP1", "050001", model_desc("A"));
    if (c.read_only_file) testing::set_host_file_mode(model_path, 0444);
    Bytes before = index_bytes();
    ModelEntry m = model("A");
    int16_t count = -1;
    EXPECT_EQ(update_index_entry(m, INDEX_ADD, &count), c.want);
    EXPECT_STREQ(m.key, "999999");
    EXPECT_EQ(index_bytes(), before);
    if (c.read_only_file) testing::set_host_file_mode(model_path, 0644);
  }
}

// Status::failed has two meanings for a delete: the entry was removed but its model file was not
// there, or no entry had the name. The count tells them apart, 1 against 2 from a start of two
// entries.
TEST_F(UserIndexTest, DeleteResults) {
  struct Case {
    const char* what;
    const char* name;
    int model_file;  // 0 missing, 1 writable, 2 read-only
    Status want;
    bool removed;
  } cases[] = {
      {"model file there", "A", 1, Status::ok, true},
      {"model file missing", "A", 0, Status::failed, true},
      {"model file read-only", "A", 2, Status::no_write_access, false},
      {"no such name", "Z", 1, Status::failed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_index(testing::linked_index_bytes(5, {"A", "B"}));
    std::string model_path = tree_.model_path("GRP1", "050001");
    std::remove(model_path.c_str());
    if (c.model_file) tree_.put_model("GRP1", "050001", model_desc("A"));
    if (c.model_file == 2) testing::set_host_file_mode(model_path, 0444);
    Bytes before = index_bytes();
    int16_t count = -1;
    EXPECT_EQ(update(c.name, INDEX_DELETE, &count), c.want);
    EXPECT_EQ(count, c.removed ? 1 : 2);
    if (c.removed) {
      EXPECT_EQ(listed(), std::vector<std::string>{testing::pad_name("B")});
    } else {
      EXPECT_EQ(index_bytes(), before);
    }
    expect_sound();
    if (c.model_file == 2) testing::set_host_file_mode(model_path, 0644);
  }
}

// 9999 is the most entries an index takes, and also the last record number that four digits of a
// key can hold. A replace needs no new record, so it still works at the limit.
TEST_F(UserIndexTest, FullIndexRefusesANewNameButStillReplaces) {
  std::vector<std::string> names;
  for (int i = 1; i <= 9999; ++i) names.push_back(std::string("M").append(std::to_string(i)));
  put_index(testing::linked_index_bytes(5, names));
  Bytes before = index_bytes();
  int16_t count = -1;
  EXPECT_EQ(update("NEW", INDEX_ADD, &count), Status::failed);
  EXPECT_EQ(count, 9999);
  EXPECT_EQ(index_bytes(), before);

  // The replace is refused unless the entry's model file is there and writable. M5000 sits in
  // record 5000, which gives the key 055000.
  tree_.put_model("GRP1", "055000", model_desc("M5000"));
  std::string key;
  EXPECT_EQ(update("M5000", INDEX_ADD, &count, &key), Status::ok);
  EXPECT_EQ(key, "055000");
  expect_sound();
}

// The walks read the index once per operation, not once per record: adding
// to an index of 9998 entries takes as many host calls as adding to one of 2.
TEST_F(UserIndexTest, HostCallsOfAnAddDoNotGrowWithTheIndex) {
  // 9998 is the largest start that still has room for one more entry. fail_call(0) lets all calls
  // through and starts the count again, so it has to come right before the calls being measured.
  auto calls_of_add = [&](int entries) {
    std::vector<std::string> names;
    for (int i = 1; i <= entries; ++i) names.push_back(std::string("M").append(std::to_string(i)));
    put_index(testing::linked_index_bytes(5, names));
    host_.fail_call(0);
    EXPECT_EQ(update("NEW", INDEX_ADD), Status::ok);
    expect_sound();
    return host_.calls();
  };
  int64_t small = calls_of_add(2);
  EXPECT_EQ(calls_of_add(9998), small);
  // The add's own calls, past those of taking the group's lock, opening a
  // session on it and letting both go (and the sound check's reads).
  put_index(testing::linked_index_bytes(5, {"M1", "M2"}));
  // An empty change under the same lock, followed by the same sound check, gives the base cost.
  // Subtracting it leaves what the add itself needs.
  host_.fail_call(0);
  ASSERT_EQ(change_group_file(resolve_group(smith()), Status::failed, [](GroupSession&) { return Status::ok; }),
            Status::ok);
  expect_sound();
  // And the lock's questions before its durable steps, which reach the file
  // server: asked again on its handle at the record and the journal's
  // removal (one call each), and with its side file read anew (open, read,
  // close) at the commit.
  constexpr int kLockQuestions = 1 + 4 + 1;
  // In the order record, commit, removal the questions come to 1 + 4 + 1 = 6, so the difference
  // may be 25 calls at most.
  EXPECT_LT(small - host_.calls(), 20 + kLockQuestions);
}

TEST_F(UserIndexTest, NamesAreStoredInTheStoreSetAndFoundInIt) {
  new_index(5);
  ASSERT_EQ(update("A{B", INDEX_ADD), Status::ok);  // "{" is 08h in the store's set under 437
  IndexRecordDesc r = testing::index_record_of(index_bytes(), 1);
  // The literal is in two pieces because B is a hex digit: written as one, the escape would run on
  // and take the B into its value.
  EXPECT_EQ(r.name, testing::pad_name("A\x08" "B"));
  // Reading converts back, so the caller sees the brace again and not the stored byte.
  EXPECT_EQ(listed(), std::vector<std::string>{testing::pad_name("A{B")});
  // The same name again finds its entry (the name looked for is put into the
  // store's set as the stored one was): it is a replace, refused here because
  // the entry has no model file, and no second entry of the name is made.
  EXPECT_EQ(update("A{B", INDEX_ADD), Status::no_write_access);
  EXPECT_EQ(listed(), std::vector<std::string>{testing::pad_name("A{B")});
  expect_sound();
}

// The high bit of the flags byte is the o flag, and the other seven bits are compared with P.
// Access 2 and 3 are PW and RO, and other values such as 4 or a blank fall back to RW.
TEST(IndexEntryForm, StoredFlagsToModel) {
  struct Case {
    uint8_t flags, access;
    int16_t p, level, o;
  } cases[] = {
      {'P', '1', 1, ACCESS_RW, 0}, {'N', '2', 0, ACCESS_PW, 0}, {'P' + 0x80, '3', 1, ACCESS_RO, 1},
      {'N' + 0x80, '4', 0, ACCESS_RW, 1}, {'X', ' ', 0, ACCESS_RW, 0},
  };
  StoreLocation where{"C", "GRP1", "SMITH"};
  for (const Case& c : cases) {
    // The high bit is masked off so that the trace shows a readable letter.
    SCOPED_TRACE(std::string(1, static_cast<char>(c.flags & 0x7F)) + static_cast<char>(c.access));
    IndexEntry e;
    // 20 bytes of name and 6 of key, copied without the closing zero: the stored entry has no
    // terminators, while the model's strings must get them.
    std::memcpy(e.bytes, "BOLT                123456", 26);
    e.bytes[26] = c.flags;
    e.bytes[27] = c.access;
    ModelEntry m;
    entry_to_model(e, resolve_target(where), &m);
    EXPECT_EQ(m.p_flag, c.p);
    EXPECT_EQ(m.access, c.level);
    EXPECT_EQ(m.o_flag, c.o);
    EXPECT_STREQ(m.name, "BOLT                ");
    EXPECT_STREQ(m.key, "123456");
    EXPECT_STREQ(m.location.user, "SMITH");
  }
}

// Not a strict inverse of reading: an access level of 0 is stored as 1, so an entry read with an
// odd access byte is written back in the normal form.
TEST(IndexEntryForm, ModelToStoredFlags) {
  struct Case {
    int16_t p, level, o;
    uint8_t flags, access;
  } cases[] = {
      {1, ACCESS_RW, 0, 'P', '1'}, {0, ACCESS_PW, 0, 'N', '2'}, {1, ACCESS_RO, 1, 'P' + 0x80, '3'},
      {0, ACCESS_RW, 1, 'N' + 0x80, '1'}, {0, 0, 0, 'N', '1'},
  };
  for (const Case& c : cases) {
    ModelEntry m;
    std::strcpy(m.name, "NUT");
    std::strcpy(m.key, "05");
    m.p_flag = c.p;
    m.access = c.level;
    m.o_flag = c.o;
    IndexEntry e;
    model_to_entry(m, &e);
    // The length is given because the entry has no closing zero. The short name and key must be
    // filled with blanks to 20 and 6.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e.bytes), 26), "NUT                 05    ");
    EXPECT_EQ(e.bytes[26], c.flags);
    EXPECT_EQ(e.bytes[27], c.access);
  }
}

// With B and D in the two bytes the entry holds no flags of its own. Where the model file is
// absent, the reader settles for p 0, ACCESS_RW and o 0, and still reports ok for the whole list.
TEST_F(UserIndexTest, EntryMarkedBDTakesItsFlagsFromTheModelFile) {
  IndexHeaderDesc h{.first = 1, .last = 2, .next_record = 3, .entry_count = 2, .user_number = 5};
  put_index(testing::index_file_bytes(h, {{.number = 1, .link_a = 2, .name = "WITHFILE", .key = "050001",
                                           .flags = 'B', .access = 'D'},
                                          {.number = 2, .link_b = 1, .name = "NOFILE", .key = "050002",
                                           .flags = 'B', .access = 'D'}}));
  tree_.put_model("GRP1", "050001", model_desc("WITHFILE", 1, 3, 1));
  RecordTable table;
  ASSERT_EQ(table.make(10000), Status::ok);
  StoreLocation l = smith();
  int16_t count = -1;
  ASSERT_EQ(read_user_index(l, table, &count), Status::ok);
  ASSERT_EQ(count, 2);
  ModelEntry with = table.get(0);
  EXPECT_EQ(with.p_flag, 1);
  EXPECT_EQ(with.access, ACCESS_RO);
  EXPECT_EQ(with.o_flag, 1);
  ModelEntry without = table.get(1);
  EXPECT_EQ(without.p_flag, 0);
  EXPECT_EQ(without.access, ACCESS_RW);
  EXPECT_EQ(without.o_flag, 0);
}

// The list runs 3, 2, 1 through link_a, against the order in the file. The header claims five
// entries, but the walk ends at link 0 with three and that is accepted; more records than the
// count is treated as damage instead.
TEST_F(UserIndexTest, ReadingFollowsTheListOrderAndAShortListGivesWhatIsThere) {
  IndexHeaderDesc h{.first = 3, .last = 1, .next_record = 4, .entry_count = 5, .user_number = 5};
  put_index(testing::index_file_bytes(h, {{.number = 1, .link_b = 2, .name = "THIRD", .key = "050001"},
                                          {.number = 2, .link_a = 1, .link_b = 3, .name = "SECOND", .key = "050002"},
                                          {.number = 3, .link_a = 2, .name = "FIRST", .key = "050003"}}));
  Status s = Status::failed;
  EXPECT_EQ(listed(&s), (std::vector<std::string>{testing::pad_name("FIRST"), testing::pad_name("SECOND"),
                                                  testing::pad_name("THIRD")}));
  EXPECT_EQ(s, Status::ok);
}

// Damaged lists end the walk with -105 and nothing is changed.
TEST_F(UserIndexTest, DamagedListsAreReportedAndLeftAlone) {
  // With next_record at 3, the highest record is 2, so a link to 50 leads outside. The circle runs
  // 1, 2, 1 under a count of 5, which by itself would allow more steps.
  struct Case {
    const char* what;
    IndexHeaderDesc header;
    std::vector<IndexRecordDesc> records;
  } cases[] = {
      {"more records than the count",
       {.first = 1, .last = 2, .next_record = 3, .entry_count = 1, .user_number = 5},
       {{.number = 1, .link_a = 2, .name = "A", .key = "050001"}, {.number = 2, .link_b = 1, .name = "B", .key = "050002"}}},
      {"a link outside the file",
       {.first = 1, .last = 2, .next_record = 3, .entry_count = 2, .user_number = 5},
       {{.number = 1, .link_a = 50, .name = "A", .key = "050001"}}},
      {"a cycle",
       {.first = 1, .last = 2, .next_record = 3, .entry_count = 5, .user_number = 5},
       {{.number = 1, .link_a = 2, .name = "A", .key = "050001"},
        {.number = 2, .link_a = 1, .link_b = 1, .name = "B", .key = "050002"}}},
      {"a count above 9999",
       {.first = 1, .last = 1, .next_record = 2, .entry_count = 10000, .user_number = 5},
       {{.number = 1, .name = "A", .key = "050001"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_index(testing::index_file_bytes(c.header, c.records));
    Bytes before = index_bytes();
    Status s = Status::ok;
    EXPECT_TRUE(listed(&s).empty());
    EXPECT_EQ(s, Status::open_failed);
    EXPECT_EQ(update("NEW", INDEX_ADD), Status::open_failed);
    // On a sound list a delete of an unknown name gives failed, so open_failed here shows that the
    // damage was noticed and not merely that the name was absent.
    EXPECT_EQ(update("NEW", INDEX_DELETE), Status::open_failed);
    EXPECT_EQ(index_bytes(), before);
    IndexCheckReport report;
    EXPECT_EQ(check_user_index(resolve_target(smith()), &report), Status::ok);
    EXPECT_FALSE(report.is_sound());
  }
}

// A damaged free list is refused like a damaged entry list: an insert that
// followed it would hand out a record that is in use, or leave the free list
// pointing at the entry it just wrote.
TEST_F(UserIndexTest, DamagedFreeListsAreRefusedAndLeftAlone) {
  // An insert takes the top record and makes the one below it the new top, so both must be valid.
  // A delete has to write the new record's number into link_a of the old top, which cannot be done
  // for record 9 when the file ends at 2.
  struct Case {
    const char* what;
    IndexHeaderDesc header;
    std::vector<IndexRecordDesc> records;
    int action;
  } cases[] = {
      {"a free record that names itself below",
       {.first = 1, .last = 1, .free_bottom = 2, .free_top = 2, .next_record = 3, .entry_count = 1, .user_number = 5},
       {{.number = 1, .name = "A", .key = "050001"}, {.number = 2, .link_b = 2, .name = "", .key = "050002"}},
       INDEX_ADD},
      {"a free record below outside the file",
       {.first = 1, .last = 1, .free_bottom = 2, .free_top = 2, .next_record = 3, .entry_count = 1, .user_number = 5},
       {{.number = 1, .name = "A", .key = "050001"}, {.number = 2, .link_b = 40, .name = "", .key = "050002"}},
       INDEX_ADD},
      {"a free top outside the file",
       {.first = 1, .last = 1, .free_bottom = 9, .free_top = 9, .next_record = 3, .entry_count = 1, .user_number = 5},
       {{.number = 1, .name = "A", .key = "050001"}, {.number = 2, .name = "", .key = "050002"}},
       INDEX_ADD},
      {"a delete onto a free top outside the file",
       {.first = 1, .last = 1, .free_bottom = 9, .free_top = 9, .next_record = 3, .entry_count = 1, .user_number = 5},
       {{.number = 1, .name = "A", .key = "050001"}, {.number = 2, .name = "", .key = "050002"}},
       INDEX_DELETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_index(testing::index_file_bytes(c.header, c.records));
    Bytes before = index_bytes();
    // Entry A has no model file, so a delete that went through would return failed; open_failed
    // comes from the free list.
    EXPECT_EQ(update(c.action == INDEX_ADD ? "NEW" : "A", c.action), Status::open_failed);
    EXPECT_EQ(index_bytes(), before);
    IndexCheckReport report;
    EXPECT_EQ(check_user_index(resolve_target(smith()), &report), Status::ok);
    EXPECT_FALSE(report.is_sound());
  }
}

// The same absent index has two results: open_failed from an update and no_read_access from a
// read. A failed read also sets the count to 0, so a caller looping over it does nothing.
TEST_F(UserIndexTest, MissingOrReadOnlyIndexGives105) {
  EXPECT_EQ(update("A", INDEX_ADD), Status::open_failed);
  new_index(5);
  testing::set_host_file_mode(tree_.index_path("GRP1", "SMITH"), 0444);
  EXPECT_EQ(update("A", INDEX_ADD), Status::open_failed);
  Status s = Status::failed;
  EXPECT_TRUE(listed(&s).empty());
  EXPECT_EQ(s, Status::ok);  // reading needs no write access
  StoreLocation other = smith();
  std::strcpy(other.user, "JONES");
  RecordTable table;
  ASSERT_EQ(table.make(1), Status::ok);
  int16_t count = -1;
  EXPECT_EQ(read_user_index(other, table, &count), Status::no_read_access);
  EXPECT_EQ(count, 0);
}

// Whatever single host call fails during an update, the index is afterwards
// either as it was before or holds the whole change, and its lists agree.
TEST_F(UserIndexTest, EveryFailingHostCallLeavesTheIndexWholeOrUnchanged) {
  // The four cases cover the different sets of writes: a longer file, a record taken off the free
  // list, a record rewritten in place, and a record moved onto the free list.
  struct Case {
    const char* what;
    const char* name;
    int action;
  } cases[] = {
      {"add into a new record", "NEW", INDEX_ADD},
      {"add into a freed record", "NEW", INDEX_ADD},
      {"replace", "B", INDEX_ADD},
      {"delete", "B", INDEX_DELETE},
  };
  // Must give the same bytes on each call, as the result after a failure is compared with a copy
  // taken once. The model files let the replace and the delete succeed. For the second case A is
  // deleted first, which puts record 1 on the free list.
  auto prepare = [&](int which) {
    put_index(testing::linked_index_bytes(5, {"A", "B", "C"}));
    for (int r = 1; r <= 3; ++r) tree_.put_model("GRP1", model_key(5, r), model_desc(""));
    if (which == 1) {
      host_.fail_call(0);
      ASSERT_EQ(update("A", INDEX_DELETE), Status::ok);
    }
  };
  // The second round refuses memory for the index image. The update must still succeed that way,
  // and must stand up to the same failures.
  for (int mode = 0; mode < 2; ++mode) {
    bool without_memory = mode == 1;
    for (int which = 0; which < 4; ++which) {
      const Case& c = cases[which];
      SCOPED_TRACE(std::string(c.what) + (mode == 1 ? ", without memory for the image" : ""));
      prepare(which);
      Bytes before = index_bytes();
      host_.fail_allocations(without_memory);
      // A run without failures gives the number of calls to go through and the bytes of the
      // finished change.
      host_.fail_call(0);
      ASSERT_EQ(update(c.name, c.action), Status::ok);
      int64_t calls = host_.calls();
      host_.fail_allocations(false);
      Bytes after = index_bytes();
      int failures = 0;
      for (int64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        prepare(which);
        host_.fail_allocations(without_memory);
        // Armed after prepare, so that n counts the calls of the update alone.
        host_.fail_call(n);
        Status s = update(c.name, c.action);
        // Switched off before the checks, since mending the group and reading the index go through
        // the same host.
        host_.fail_call(0);
        host_.fail_allocations(false);
        // A failed question of the lock's leaves the lock lost: nothing is
        // undone then (the group may be another's), and the next holder
        // plays the journal back (or ends it, when the question was the
        // one before its removal).
        if (std::filesystem::exists(tree_.group_dir("GRP1") + "/journal._zj")) {
          ASSERT_EQ(testing::mend_group(resolve_group(smith())), Status::ok);
        }
        expect_sound();
        // The status must tell the truth as well: ok means the whole change is in the file, any
        // other result means none of it is.
        EXPECT_EQ(index_bytes(), s == Status::ok ? after : before);
        failures += s != Status::ok;
      }
      // Some failing calls may be survived with ok, but if none led to an error the injected
      // failures did not reach the update and the loop proved nothing.
      EXPECT_GT(failures, 0);
      host_.fail_allocations(false);
    }
  }
}

}  // namespace
}  // namespace zarn
