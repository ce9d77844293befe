// The group rebuild on real temporary stores: groups are laid out by hand
// (model files from the shared builder, old control files as plain files),
// rebuilt, and read back through the store's own operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/faulty_host.h"
#include "rebuild/group_rebuild.h"
#include "report/rebuild_report.h"
#include "store/group_control.h"
#include "store/group_lock.h"
#include "store/model_files.h"
#include "store/record_table.h"
#include "store/store_access.h"
#include "store/store_target.h"
#include "store/user_index.h"
#include "support/held_group.h"
#include "support/locked_rebuild.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::ModelDesc;
using testing::pad_name;

// Where a model image keeps the six-byte field the rebuild lists.
constexpr size_t kField150 = 150;

// One index record taken apart: the two link fields, then the pieces of its entry. Link a is the
// next record of the list and b the one before; 0 ends the list in either direction, as record 0
// is the index header.
struct IndexRecord {
  uint16_t a = 0;
  uint16_t b = 0;
  std::string name;
  std::string key;
  uint8_t flags = 0;
  uint8_t access = 0;
};

// Every test gets its own temporary drive C and a faulty host laid over the real one, so host
// calls can be made to fail and the console text can be compared. Tests lay out files by host
// path, rebuild under a lock, then read back through the helpers: model headers, user list, index
// lists and single index records.
class GroupRebuild : public ::testing::Test {
 protected:
  GroupRebuild() {
    faulty_.capture_console(true);
  }

  // Gives a location with no user set. The helpers that read an index fill in the user on their
  // own copy.
  StoreLocation group(const char* name = "GRP1") const {
    StoreLocation g;
    g.drive[0] = 'C';
    std::snprintf(g.group, sizeof g.group, "%s", name);
    return g;
  }
  // Host paths are lower case although the group is given as GRP1; put_model must therefore use
  // the same lower-case group name for the host path and for the store path.
  std::string dir(const std::string& g = "grp1") const { return drive_.path("dravik/" + g); }
  std::string file(const std::string& name, const std::string& g = "grp1") const { return dir(g) + "/" + name; }

  // A model file as the store keeps it, with its listed field set.
  void put_model(const std::string& file_name, ModelDesc desc, const std::string& field = "F150AB",
                 const std::string& g = "grp1") {
    Bytes image = testing::make_model_image(desc);
    // Exactly six bytes are copied over bytes 150 to 155 of the image, so a field passed in must
    // have at least six characters.
    std::memcpy(image.data() + kField150, field.data(), 6);
    // The file must exist before the store can mark it. If the mark fails, ASSERT returns from
    // this helper only, and the calling test goes on with its failure recorded.
    testing::write_host_file(file(file_name, g), image);
    // As the store leaves its model files: hidden and archive.
    ASSERT_EQ(mark_store_file("c:\\dravik\\" + g + "\\" + file_name), Status::ok);
  }
  ModelDesc desc(const std::string& name, const std::string& key, const std::string& owner) const {
    ModelDesc s;
    s.name = name;
    s.key = key;
    s.owner = owner;
    return s;
  }
  Bytes bytes(const std::string& name) const { return testing::read_host_file(file(name)); }

  // Reads the model file itself, not the index, so a test can tell a repaired header from a
  // repaired index entry. A failed read is recorded and the entry is returned as it stands.
  ModelEntry header_of(const std::string& file_name) {
    ModelEntry m;
    EXPECT_EQ(read_model_header(("c:\\dravik\\grp1\\" + file_name).c_str(), group(), &m), Status::ok);
    return m;
  }
  // A listing that fails gives an empty vector, which then differs from the expected names and so
  // still fails the caller.
  std::vector<std::string> users() {
    StoreLocation g = group();
    char names[kUserListRoom] = {};
    int16_t count = 0;
    std::vector<std::string> out;
    if (list_users(g, names, sizeof names, &count) != Status::ok) return out;
    // Names lie seven bytes apart: six characters padded with blanks, then the terminator. With
    // SMITH and USER05, the second name starts at byte 7, and the first reads as "SMITH " with its
    // blank.
    for (int i = 0; i < count; ++i) out.emplace_back(names + 7 * i);
    return out;
  }
  // The users' entries in list order.
  std::vector<ModelEntry> index_of(const char* user) {
    StoreLocation l = group();
    std::snprintf(l.user, sizeof l.user, "%s", user);
    RecordTable table;
    EXPECT_EQ(table.make(100), Status::ok);
    int16_t count = 0;
    std::vector<ModelEntry> out;
    // A failed read also ends as an empty list, so callers assert the size before they index into
    // the result.
    if (read_user_index(l, table, &count) != Status::ok) return out;
    for (int16_t i = 0; i < count; ++i) out.push_back(table.get(static_cast<uint32_t>(i)));
    return out;
  }
  IndexHeader header_of_index(const char* user) {
    StoreLocation l = group();
    std::snprintf(l.user, sizeof l.user, "%s", user);
    IndexFile f;
    IndexHeader h;
    EXPECT_EQ(open_user_index(l, INDEX_READ, &f, &h), Status::ok);
    return h;
  }
  // Fetches a record by its number instead of by following the list, so records on the free list
  // can be looked at as well.
  IndexRecord record_of(const char* user, uint16_t n) {
    StoreLocation l = group();
    std::snprintf(l.user, sizeof l.user, "%s", user);
    IndexFile f;
    IndexHeader h;
    EXPECT_EQ(open_user_index(l, INDEX_READ, &f, &h), Status::ok);
    IndexRecord r;
    IndexEntry entry;
    EXPECT_EQ(read_index_record(f, n, &r.a, &r.b, &entry), Status::ok);
    const char* bytes = reinterpret_cast<const char*>(entry.bytes);
    // The entry is 28 bytes: name in 0 to 19, key in 20 to 25, then one byte each for flags and
    // access. The lengths are given because the fields run into each other; the name keeps its
    // trailing blanks.
    r.name.assign(bytes, 20);
    r.key.assign(bytes + 20, 6);
    r.flags = entry.bytes[26];
    r.access = entry.bytes[27];
    return r;
  }
  const std::string& out() const { return faulty_.console_out(); }

  // Declared first so that it is destroyed last, after the hosts and output that work on it.
  testing::TempDrive drive_{'C'};
  // host() is evaluated before installed_ puts this object in place, so the faulty host wraps the
  // previous host and not itself. On the way out installed_ goes first, for the same reason.
  FaultyHost faulty_{host()};
  ScopedHost installed_{&faulty_};  Output out_;
  RebuildLines lines_{out_};
  const DrawingIdLayout layout_;  // the default, as without a settings file
};

// The model line of the rebuild's list: columns 1 to 6, then the field.
std::string model_line(const std::string& user, const std::string& pn, const std::string& fn, const std::string& key,
                       const std::string& field = "F150A") {
  char line[128];
  // Each width is also a precision, so short values are padded and long ones cut. The listed field
  // prints five characters: F150AB in the model file shows as F150A, which is why the default here
  // is one shorter than the one in put_model.
  std::snprintf(line, sizeof line, "    R/W C  GRP1 %-6.6s %-16.16s,%-4.4s QV%-6.6s %-5.5s\n", user.c_str(), pn.c_str(),
                fn.c_str(), key.c_str(), field.c_str());
  return line;
}

// The first two digits of a key are the user number and the rest the record number: 050001 is
// record 1 of user 5. The old control file is filled with x, so nothing in the result can come
// from it.
TEST_F(GroupRebuild, OneClaimedUserIsRegisteredInTheSlotOfItsNumber) {
  put_model("qv050001.xxx", desc("BOLT", "050001", "SMITH"));
  put_model("qv050002.xxx", desc("NUT", "050002", "SMITH"));
  testing::write_host_file(file("groupctl.xxx"), std::string(832, 'x'));
  // Taken before the rebuild, to show at the end that sound model files are left byte for byte as
  // they were.
  const Bytes first = bytes("qv050001.xxx"), second = bytes("qv050002.xxx");

  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);

  // The whole output is compared, not searched, so an extra or missing line fails too.
  EXPECT_EQ(out(),
            "SCANNING FOR PERMISSION TO REBUILD GROUP..\n"
            "SCANNING FOR OLD GROUP CONTROL AND INDEX FILES..\n"
            "\n"
            "PROCESSING ALL QV05*.XXX MODELS.\n" +
                model_line("SMITH", "BOLT", "", "050001") + model_line("SMITH", "NUT", "", "050002") +
                "FOUND 2    MODEL(S) WHICH CLAIM TO BE IN USER: SMITH \n"
                "WRITING USER: SMITH  WHICH CONTAINS 2 MODELS.\n"
                "\n"
                "FOUND 1 USER(S) IN GROUP GRP1.\n\n");
  EXPECT_EQ(users(), std::vector<std::string>{"SMITH "});
  // Slot 5 of the new control file holds SMITH; its index has number 5.
  Bytes control = bytes("groupctl.xxx");
  // Guards the slices below. Slots are 8 bytes each after a 32-byte header, so slot 5 covers bytes
  // 72 to 79 and the file must have at least 80.
  ASSERT_GE(control.size(), 32u + 8 * 6);
  EXPECT_EQ(std::string(control.begin() + 32 + 8 * 5, control.begin() + 32 + 8 * 6), "\xAA\xAASMITH ");
  EXPECT_EQ(control[0], 1);
  EXPECT_EQ(header_of_index("SMITH").user_number, 5);
  std::vector<ModelEntry> entries = index_of("SMITH");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_STREQ(entries[0].name, pad_name("BOLT").c_str());
  EXPECT_STREQ(entries[1].key, "050002");
  // Nothing had to be repaired, so no model file was written.
  EXPECT_EQ(bytes("qv050001.xxx"), first);
  EXPECT_EQ(bytes("qv050002.xxx"), second);
}

// JONES claims two models and SMITH three, so all five go to SMITH and the two JONES headers have
// to be rewritten.
TEST_F(GroupRebuild, TheLargestClaimedUserTakesAllModels) {
  const char* claims[] = {"JONES", "SMITH", "JONES", "SMITH", "SMITH"};
  for (int i = 0; i < 5; ++i) {
    std::string key = "05000" + std::to_string(i + 1);
    put_model("qv" + key + ".xxx", desc("PART" + std::to_string(i), key, claims[i]));
  }
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);

  EXPECT_NE(out().find("FOUND 2    MODEL(S) WHICH CLAIM TO BE IN USER: JONES \n"
                       "FOUND 3    MODEL(S) WHICH CLAIM TO BE IN USER: SMITH \n"
                       "FOUND 2 USERS WITHIN ALL QV05*.XXX FILES.\n"
                       "MOVING ALL MODELS TO LARGEST USER: SMITH .\n"
                       "WRITING USER: SMITH  WHICH CONTAINS 5 MODELS.\n"),
            std::string::npos)
      << out();
  EXPECT_EQ(users(), std::vector<std::string>{"SMITH "});
  EXPECT_EQ(index_of("SMITH").size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(header_of("qv05000" + std::to_string(i + 1) + ".xxx").location.user, "SMITH ");
  }
  // This model claimed JONES. Looking at the raw byte shows that the new user reached the disk,
  // without relying on the header reader.
  EXPECT_EQ(testing::read_host_file(file("qv050001.xxx"))[2], 'S');
}

// Two claims each. SMITH reaches a count of two at the third file, before JONES does, so a rule
// that favoured the first to reach the top count would choose wrongly; what counts is whose claim
// was met first.
TEST_F(GroupRebuild, EqualClaimsKeepTheUserFoundFirst) {
  put_model("qv050001.xxx", desc("A", "050001", "JONES"));
  put_model("qv050002.xxx", desc("B", "050002", "SMITH"));
  put_model("qv050003.xxx", desc("C", "050003", "SMITH"));
  put_model("qv050004.xxx", desc("D", "050004", "JONES"));
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);
  EXPECT_NE(out().find("MOVING ALL MODELS TO LARGEST USER: JONES .\n"), std::string::npos) << out();
  EXPECT_EQ(users(), std::vector<std::string>{"JONES "});
  EXPECT_STREQ(header_of("qv050003.xxx").location.user, "JONES ");
}

// User numbers are handled in rising order, so 03 registers SMITH before 05 asks for the same
// name. A second SMITH would need the same index file name, so the later number takes USER and its
// digits.
TEST_F(GroupRebuild, AUserRegisteredByAnEarlierNumberBecomesUserAndTheDigits) {
  put_model("qv030001.xxx", desc("A", "030001", "SMITH"));
  put_model("qv050001.xxx", desc("B", "050001", "SMITH"));
  put_model("qv050002.xxx", desc("C", "050002", "SMITH"));
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);

  EXPECT_NE(out().find("FOUND 2    MODEL(S) WHICH CLAIM TO BE IN USER: SMITH \n"
                       "USER NAME IS BLANK OR USER ALREADY EXISTS: CHANGING NAME!\n"
                       "WRITING USER: USER05 WHICH CONTAINS 2 MODELS.\n"),
            std::string::npos)
      << out();
  EXPECT_EQ(users(), (std::vector<std::string>{"SMITH ", "USER05"}));
  EXPECT_EQ(header_of_index("USER05").user_number, 5);
  EXPECT_EQ(header_of_index("SMITH").user_number, 3);
  EXPECT_STREQ(header_of("qv050002.xxx").location.user, "USER05");
  // The model of the earlier number keeps its owner: the clash changes only the models of number
  // 05.
  EXPECT_STREQ(header_of("qv030001.xxx").location.user, "SMITH ");
}

// A blank owner takes the same path as a name already in use. USER and two digits fill the
// six-character field exactly.
TEST_F(GroupRebuild, ABlankOwnerBecomesUserAndTheDigits) {
  put_model("qv070001.xxx", desc("A", "070001", ""));
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);
  EXPECT_NE(out().find("USER NAME IS BLANK OR USER ALREADY EXISTS: CHANGING NAME!\n"
                       "WRITING USER: USER07 WHICH CONTAINS 1 MODEL.\n"),
            std::string::npos)
      << out();
  EXPECT_EQ(users(), std::vector<std::string>{"USER07"});
  EXPECT_STREQ(header_of("qv070001.xxx").location.user, "USER07");
}

// The first BOLT in file order keeps its name; only the blank one and the later duplicate are
// renamed. File names differ within a group, so the new names cannot clash with each other.
TEST_F(GroupRebuild, BlankAndDuplicateNamesAreRenamedFromTheirFileNames) {
  put_model("qv050001.xxx", desc("BOLT", "050001", "SMITH"));
  put_model("qv050002.xxx", desc("", "050002", "SMITH"));
  put_model("qv050003.xxx", desc("BOLT", "050003", "SMITH"));
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);

  const std::string renamed2 = pad_name("QV050002.XXX"), renamed3 = pad_name("QV050003.XXX");
  // The model's list line is expected with its old, blank name, since it is printed with what the
  // header held before the repair.
  EXPECT_NE(out().find(model_line("SMITH", "", "", "050002") + "  BLANK MODEL: " + std::string(16, ' ') + "," +
                       std::string(4, ' ') + " RENAMED TO:" + renamed2 + "\n"),
            std::string::npos)
      << out();
  EXPECT_NE(out().find(model_line("SMITH", "BOLT", "", "050003") + "  DUPLICATE MODEL: " +
                       std::string("BOLT") + std::string(12, ' ') + "," + std::string(4, ' ') + " RENAMED TO:" +
                       renamed3 + "\n"),
            std::string::npos)
      << out();
  EXPECT_STREQ(header_of("qv050001.xxx").name, pad_name("BOLT").c_str());
  EXPECT_STREQ(header_of("qv050002.xxx").name, renamed2.c_str());
  EXPECT_STREQ(header_of("qv050003.xxx").name, renamed3.c_str());
  std::vector<ModelEntry> entries = index_of("SMITH");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_STREQ(entries[2].name, renamed3.c_str());
}

// The file name wins over the header: key 120099 in qv050004.xxx becomes 050004, both in the model
// file and in the index.
TEST_F(GroupRebuild, AKeyThatDiffersFromTheFileNameIsRepaired) {
  put_model("qv050004.xxx", desc("BOLT", "120099", "SMITH"));
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);
  EXPECT_STREQ(header_of("qv050004.xxx").key, "050004");
  std::vector<ModelEntry> entries = index_of("SMITH");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_STREQ(entries[0].key, "050004");
  // The record number is the last four digits of the repaired key, 0004. The key from the header
  // would have given 99.
  EXPECT_EQ(header_of_index("SMITH").first, 4);
}

TEST_F(GroupRebuild, AModelWhoseStampFailsIsReportedAndStillListed) {
  put_model("qv050001.xxx", desc("ONE", "050001", "SMITH"));
  // The wrong key is deliberate: it forces a write to this model's header, which the short writes
  // then spoil. With a matching key nothing would be written and nothing would fail.
  put_model("qv050002.xxx", desc("TWO", "059999", "SMITH"));
  faulty_.short_writes_matching("qv050002");
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);
  faulty_.short_writes_matching("");
  EXPECT_NE(out().find(model_line("SMITH", "TWO", "", "059999") + "  ERROR WRITING MODEL: C:\\DRAVIK\\GRP1\\QV050002.XXX\n"),
            std::string::npos)
      << out();
  std::vector<ModelEntry> entries = index_of("SMITH");
  ASSERT_EQ(entries.size(), 2u);
  // The index takes its key from the file name, so the entry is right even though the header could
  // not be stamped. The list line above still shows 059999.
  EXPECT_STREQ(entries[1].key, "050002");
}

// Seven is created before three, yet three heads the list, because entries follow the order of the
// file names.
TEST_F(GroupRebuild, RecordsInUseLeaveTheOthersOnTheFreeList) {
  put_model("qv050007.xxx", desc("SEVEN", "050007", "SMITH"));
  put_model("qv050003.xxx", desc("THREE", "050003", "SMITH"));
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);

  IndexHeader h = header_of_index("SMITH");
  EXPECT_EQ(h.first, 3);
  EXPECT_EQ(h.last, 7);
  // One past the highest record in use, not the number of entries plus one: the gaps below 7 are
  // on the free list.
  EXPECT_EQ(h.next_record, 8);
  EXPECT_EQ(h.entry_count, 2);
  EXPECT_EQ(h.free_bottom, 1);
  EXPECT_EQ(h.free_top, 6);
  IndexRecord three = record_of("SMITH", 3), seven = record_of("SMITH", 7);
  EXPECT_EQ(three.a, 7);
  EXPECT_EQ(three.b, 0);
  EXPECT_EQ(seven.a, 0);
  EXPECT_EQ(seven.b, 3);
  EXPECT_EQ(three.name, pad_name("THREE"));
  struct FreeLink {
    uint16_t n, a, b;
  };
  // The free records are linked among themselves and skip those in use: from 2 the next is 4, as 3
  // holds a model, and 4 points back to 2. Record 1 has nothing before it and 6 nothing after it.
  const FreeLink free_list[] = {{1, 2, 0}, {2, 4, 1}, {4, 5, 2}, {5, 6, 4}, {6, 0, 5}};
  for (const FreeLink& f : free_list) {
    SCOPED_TRACE(f.n);
    IndexRecord r = record_of("SMITH", f.n);
    EXPECT_EQ(r.a, f.a);
    EXPECT_EQ(r.b, f.b);
    EXPECT_EQ(r.name, std::string(20, ' '));
    // A free record keeps the key that belongs to its number, with a blank name.
    EXPECT_EQ(r.key, "05000" + std::to_string(f.n));
    EXPECT_EQ(r.flags, 'P');
    EXPECT_EQ(r.access, '1');
  }
  // The index ends with record 7.
  EXPECT_EQ(testing::read_host_file(file("smith00.xxx")).size(), 32u * 8);
}

// Key 050000 points at record 0, where the index header lies. Records 1 and 2 are claimed by the
// other files, so the model gets 3, and its file is renamed along with its key.
TEST_F(GroupRebuild, AKeyWithoutARecordNumberGetsAFreeOneAndNeverTheHeader) {
  put_model("qv050001.xxx", desc("ONE", "050001", "SMITH"));
  put_model("qv050000.xxx", desc("ZERO", "050000", "SMITH"));
  put_model("qv050002.xxx", desc("TWO", "050002", "SMITH"));
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);

  EXPECT_NE(out().find("  INVALID MODEL KEY: QV050000 RENUMBERED TO: QV050003\n"), std::string::npos) << out();
  EXPECT_FALSE(testing::host_file_exists(file("qv050000.xxx")));
  EXPECT_STREQ(header_of("qv050003.xxx").key, "050003");
  EXPECT_STREQ(header_of("qv050003.xxx").name, pad_name("ZERO").c_str());
  IndexHeader h = header_of_index("SMITH");
  EXPECT_EQ(h.entry_count, 3);
  // Still 5, so the header was not overwritten by the entry of the model that came as record 0.
  EXPECT_EQ(h.user_number, 5);
  EXPECT_EQ(h.first, 3);  // directory order: qv050000 came first
  EXPECT_EQ(h.last, 2);
  EXPECT_EQ(h.next_record, 4);
  // The entry keeps its place in directory order despite the new number, so the list runs 3, 1, 2
  // and does not follow the record numbers.
  std::vector<ModelEntry> entries = index_of("SMITH");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_STREQ(entries[0].key, "050003");
  EXPECT_STREQ(entries[1].key, "050001");
  EXPECT_STREQ(entries[2].key, "050002");
}

// Permission is checked for the whole group before anything is removed. The protected model is the
// second one, so a check made model by model while rebuilding would already have done damage.
TEST_F(GroupRebuild, AWriteProtectedModelRefusesTheRebuildAndTouchesNothing) {
  put_model("qv050001.xxx", desc("ONE", "050001", "SMITH"));
  put_model("qv050002.xxx", desc("TWO", "050002", "SMITH"));
  testing::write_host_file(file("groupctl.xxx"), std::string(832, 'c'));
  testing::write_host_file(file("smith00.xxx"), std::string(96, 'i'));
  testing::set_host_file_mode(file("qv050002.xxx"), 0444);

  EXPECT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::failed);
  EXPECT_EQ(out(),
            "SCANNING FOR PERMISSION TO REBUILD GROUP..\n"
            "SOME MODELS ARE WRITE PROTECTED. CANNOT REBUILD GROUP.\n");
  // The filler bytes are no valid control or index file; finding them unchanged shows that the old
  // files were neither removed nor rewritten.
  EXPECT_EQ(bytes("groupctl.xxx"), Bytes(832, 'c'));
  EXPECT_EQ(bytes("smith00.xxx"), Bytes(96, 'i'));
}

// Both files belong to user number 05, so an index of one entry shows that the removed file was
// not counted or listed. Its removal does not make the rebuild fail.
TEST_F(GroupRebuild, AFileTooSmallForAModelIsRemovedAndTheRebuildGoesOn) {
  testing::write_host_file(file("qv050001.xxx"), Bytes(255, 'x'));
  put_model("qv050002.xxx", desc("TWO", "050002", "SMITH"));
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);
  EXPECT_NE(out().find("REMOVING FILE c:\\dravik\\grp1\\qv050001.xxx = FILESIZE TOO SMALL FOR DRAVIK DATA.\n"),
            std::string::npos)
      << out();
  EXPECT_FALSE(testing::host_file_exists(file("qv050001.xxx")));
  EXPECT_EQ(index_of("SMITH").size(), 1u);
}

// The old files of JONES go although no model claims that user, and the read-only mode of the
// leftover lock file does not protect it.
TEST_F(GroupRebuild, OldControlFilesGoAndOtherFilesStay) {
  put_model("qv050001.xxx", desc("ONE", "050001", "SMITH"));
  for (const char* name : {"groupctl.xxx", "lock.xxx", "jones00.xxx", "jones11.xxx"})
    testing::write_host_file(file(name), std::string(40, 'o'));
  testing::set_host_file_mode(file("lock.xxx"), 0444);  // as a holder that died leaves it
  testing::write_host_file(file("qv050001.r01"), std::string(10, 'r'));
  testing::write_host_file(file("notes.txt"), std::string("keep"));
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);
  // Comparing the full directory also catches any working file the rebuild might leave behind.
  EXPECT_EQ(testing::list_host_dir(dir()),
            (std::vector<std::string>{"groupctl.xxx", "notes.txt", "qv050001.r01", "qv050001.xxx", "smith00.xxx"}));
  EXPECT_EQ(users(), std::vector<std::string>{"SMITH "});
}

// The lock the rebuild runs under stays as its holder made it.
TEST_F(GroupRebuild, TheHeldLockFileStaysReadOnly) {
  put_model("qv050001.xxx", desc("ONE", "050001", "SMITH"));
  GroupLock lock;
  ASSERT_EQ(lock.take(resolve_group(group())), Status::ok);
  // The lock is passed in, so the rebuild can tell this lock file from a leftover one, which it
  // would remove.
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_, &lock), Status::ok);
  EXPECT_TRUE(testing::host_file_exists(file("lock.xxx")));
  // 0200 is the owner's write bit; it must still be clear while the lock is held.
  EXPECT_EQ(testing::host_file_mode(file("lock.xxx")) & 0200, 0);
  EXPECT_EQ(lock.release(), Status::ok);
  EXPECT_EQ(testing::list_host_dir(dir()), (std::vector<std::string>{"groupctl.xxx", "qv050001.xxx", "smith00.xxx"}));
}

// The files of number 07 are found by name but cannot be opened. The number is therefore
// announced, but no user is written for it and the rebuild still succeeds.
TEST_F(GroupRebuild, AUserNumberWithoutReadableModelsLeavesItsSlotFree) {
  put_model("qv050001.xxx", desc("ONE", "050001", "SMITH"));
  put_model("qv070001.xxx", desc("SEVEN", "070001", "JONES"));
  faulty_.fail_opens_matching("qv07");
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);
  faulty_.fail_opens_matching("");
  EXPECT_NE(out().find("PROCESSING ALL QV07*.XXX MODELS.\n\nFOUND 1 USER(S) IN GROUP GRP1."), std::string::npos)
      << out();
  EXPECT_EQ(users(), std::vector<std::string>{"SMITH "});
  Bytes control = bytes("groupctl.xxx");
  // Slot 7 starts at byte 32 + 56 = 88. A slot in use starts with 0xAA, as SMITH's does, and this
  // one does not.
  EXPECT_EQ(control[32 + 8 * 7], 0xFF);
  EXPECT_EQ(control[32 + 8 * 7 + 2], 7);
  EXPECT_FALSE(testing::host_file_exists(file("jones00.xxx")));
}

// With no models there is no user to register, so instead of an empty control file the directory
// itself goes, and that counts as success.
TEST_F(GroupRebuild, AGroupWithoutModelFilesIsRemoved) {
  testing::write_host_file(file("groupctl.xxx"), std::string(832, 'c'));
  testing::write_host_file(file("smith00.xxx"), std::string(34, 'i'));
  ASSERT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::ok);
  EXPECT_EQ(out(),
            "SCANNING FOR PERMISSION TO REBUILD GROUP..\n"
            "SCANNING FOR OLD GROUP CONTROL AND INDEX FILES..\n"
            "\n"
            "FOUND 0 USER(S) IN GROUP GRP1.\n\n");
  EXPECT_FALSE(testing::host_file_exists(dir()));
}

// A missing group and a write-protected one both give failed; only the second says why.
TEST_F(GroupRebuild, AMissingGroupIsRefusedWithoutAMessage) {
  EXPECT_EQ(testing::rebuild_locked(group("NONE"), layout_, lines_), Status::failed);
  EXPECT_EQ(out(), "SCANNING FOR PERMISSION TO REBUILD GROUP..\n");
}

TEST_F(GroupRebuild, NoMemoryForAUsersTableGivesMinus130) {
  put_model("qv050001.xxx", desc("ONE", "050001", "SMITH"));
  faulty_.fail_allocations(true);
  // Running out of memory has its own status, so a caller can tell it from a refusal.
  EXPECT_EQ(testing::rebuild_locked(group(), layout_, lines_), Status::no_memory);
  faulty_.fail_allocations(false);
  EXPECT_TRUE(testing::host_file_exists(file("qv050001.xxx")));
}

// GRP2 is created first, so the expected order can only come from the names.
TEST_F(GroupRebuild, EveryGroupOfADriveIsRebuiltInNameOrder) {
  put_model("qv000001.xxx", desc("A", "000001", "SMITH"), "F150AB", "grp2");
  put_model("qv000001.xxx", desc("B", "000001", "JONES"), "F150AB", "grp1");
  testing::write_host_file(file("groupctl.xxx", "grp1"), std::string(832, 'c'));
  testing::write_host_file(file("groupctl.xxx", "grp2"), std::string(832, 'c'));
  ASSERT_EQ(rebuild_all_groups('C', layout_, lines_), Status::ok);
  size_t first = out().find("FOUND 1 USER(S) IN GROUP GRP1.");
  size_t second = out().find("FOUND 1 USER(S) IN GROUP GRP2.");
  // Both positions are checked before they are compared: a missing text gives npos, the largest
  // value, and a missing GRP2 line would otherwise pass the comparison.
  EXPECT_NE(first, std::string::npos) << out();
  EXPECT_NE(second, std::string::npos) << out();
  EXPECT_LT(first, second);
  EXPECT_EQ(users(), std::vector<std::string>{"JONES "});
}

// Stands outside the fixture with a drive of its own on which no group is laid out. Having no
// store is a failure, not a success with nothing to do.
TEST(RebuildAllGroups, ADriveWithoutAStoreGivesOne) {
  testing::TempDrive drive('D');
  Output out;
  RebuildLines lines(out);
  EXPECT_EQ(rebuild_all_groups('D', DrawingIdLayout{}, lines), Status::failed);
}

}  // namespace
}  // namespace zarn
