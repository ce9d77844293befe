/*
 * Exercises the store's low-level parts on files of a temporary drive: access checks, byte copies,
 * path forms and the in-memory table of model entries. A test puts a file in place by its host
 * path from drive.path() and then hands the code under test the "C:\..." name of that same file.
 * Failures come from a FaultyHost laid over the current host, and ScopedHost makes host() answer
 * with it until the scope ends. Files must therefore be opened after the ScopedHost, or their
 * calls would pass the faults by.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "store/file_copy.h"
#include "store/record_table.h"
#include "store/store_access.h"
#include "store/store_target.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::TempDrive;

// Byte i is (i * 7 + 3) mod 256, so byte 0 is 3 and byte 10 is 73. The pattern repeats only after
// 256 bytes, so a copy that starts one or a few bytes off does not compare equal.
std::vector<uint8_t> bytes_of(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

TEST(StoreAccess, ReadOnlyFileRefusesOnlyWriteMode) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("ro.xxx"), std::string("x"));
  testing::set_host_file_mode(drive.path("ro.xxx"), 0444);  // as root access(2) would say yes
  EXPECT_EQ(check_store_access("C:\\ro.xxx", ACCESS_EXISTS), Status::ok);
  EXPECT_EQ(check_store_access("C:\\ro.xxx", ACCESS_READ), Status::ok);
  EXPECT_EQ(check_store_access("C:\\ro.xxx", ACCESS_WRITE), Status::no_write_access);
  EXPECT_EQ(remove_store_file("C:\\ro.xxx"), Status::failed);
  EXPECT_TRUE(testing::host_file_exists(drive.path("ro.xxx")));
}

// The mode asked for picks the code, so a caller that asks for writing gets no_write_access for a
// missing file just as for a read-only one.
TEST(StoreAccess, MissingFileGivesTheCodeOfTheMode) {
  TempDrive drive('C');
  EXPECT_EQ(check_store_access("C:\\none", ACCESS_EXISTS), Status::not_found);
  EXPECT_EQ(check_store_access("C:\\none", ACCESS_WRITE), Status::no_write_access);
  EXPECT_EQ(check_store_access("C:\\none", ACCESS_READ), Status::no_read_access);
  EXPECT_EQ(check_store_access("C:\\none", ACCESS_DRIVE), Status::failed);
  EXPECT_EQ(remove_store_file("C:\\none"), Status::failed);
}

TEST(StoreAccess, MarkSetsHiddenAndArchiveOnly) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("m.xxx"), std::string("x"));
  // The owner has no write bit, and the group's execute bit stands for "system". Both must be gone
  // afterwards, which is why the attributes are compared for equality and not tested bit by bit.
  testing::set_host_file_mode(drive.path("m.xxx"), 0470);  // read-only and "system"
  ASSERT_EQ(mark_store_file("C:\\m.xxx"), Status::ok);
  FileInfo info;
  ASSERT_EQ(host().stat("C:\\m.xxx", &info), HostError::ok);
  EXPECT_EQ(info.attributes, kAttrHidden | kAttrArchive);
}

TEST(StoreAccess, ModelAccessLevels) {
  // Level 1 allows both modes and level 3 reading only. Level 2 is protected against both, and so
  // are 0 and 4: a level outside 1 to 3 is refused, not taken as open.
  struct Case {
    int16_t access;
    Status read, write;
  } cases[] = {{1, Status::ok, Status::ok}, {3, Status::ok, Status::model_read_only}, {2, Status::model_protected, Status::model_protected},
               {0, Status::model_protected, Status::model_protected}, {4, Status::model_protected, Status::model_protected}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    ModelEntry e;
    e.access = c.access;
    EXPECT_EQ(check_model_access(e, ACCESS_READ), c.read);
    EXPECT_EQ(check_model_access(e, ACCESS_WRITE), c.write);
  }
}

// Each test starts with both files open at offset 0 and an empty target, so a source position
// other than 0 comes from the test's own seek.
class CopyBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_host_file(drive_.path("src.bin"), bytes_of(100000));
    ASSERT_EQ(host().open("C:\\src.bin", kOpenRead, &source_), HostError::ok);
    ASSERT_EQ(host().open("C:\\dst.bin", kOpenRead | kOpenWrite | kOpenCreate, &target_), HostError::ok);
  }
  std::vector<uint8_t> target_bytes() {
    // The target is closed first so that the host file holds what was written. A test can call
    // this once, as its last use of target_.
    target_.close();
    return testing::read_host_file(drive_.path("dst.bin"));
  }
  TempDrive drive_{'C'};
  File source_, target_;
};

// The copy starts where the source stands and not at its beginning, and a limit of 0 means no
// limit: from offset 10, 99990 bytes arrive.
TEST_F(CopyBytes, WithoutLimitCopiesToTheEnd) {
  source_.seek(10);
  EXPECT_EQ(copy_bytes(source_, target_, 0), Status::ok);
  auto all = bytes_of(100000);
  EXPECT_EQ(target_bytes(), std::vector<uint8_t>(all.begin() + 10, all.end()));
}

// The source has 1000 bytes left after 99000, so only those are written and the result is still
// ok. The position nevertheless ends at 99000 + 5000 = 104000, past the end, so a caller can go on
// at start plus limit without asking how much was there.
TEST_F(CopyBytes, LimitPastTheEndLeavesTheSourceAtStartPlusLimit) {
  source_.seek(99000);
  EXPECT_EQ(copy_bytes(source_, target_, 5000), Status::ok);
  EXPECT_EQ(source_.tell(), 104000);
  EXPECT_EQ(target_bytes().size(), 1000u);
}

TEST_F(CopyBytes, LimitWithinTheSourceCopiesExactly) {
  EXPECT_EQ(copy_bytes(source_, target_, 40000), Status::ok);  // more than one chunk
  EXPECT_EQ(source_.tell(), 40000);
  auto all = bytes_of(100000);
  EXPECT_EQ(target_bytes(), std::vector<uint8_t>(all.begin(), all.begin() + 40000));
}

// The second call gives no_memory although the first has already read from the source: the buffer
// is asked for before the first read, so the state of the files does not matter.
TEST(CopyBytesFaults, ShortWriteAndNoMemory) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("src.bin"), bytes_of(1000));
  FaultyHost faulty(host());
  ScopedHost use(&faulty);
  faulty.short_writes_matching("dst");
  File s, t;
  ASSERT_EQ(host().open("C:\\src.bin", kOpenRead, &s), HostError::ok);
  ASSERT_EQ(host().open("C:\\dst.bin", kOpenWrite | kOpenCreate, &t), HostError::ok);
  EXPECT_EQ(copy_bytes(s, t, 0), Status::write_failed);
  faulty.fail_allocations(true);
  EXPECT_EQ(copy_bytes(s, t, 0), Status::no_memory);
}

TEST(CopyBytesFaults, ReadErrorWritesNothingUnread) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("src.bin"), bytes_of(1000));
  FaultyHost faulty(host());
  ScopedHost use(&faulty);
  File s, t;
  ASSERT_EQ(host().open("C:\\src.bin", kOpenRead, &s), HostError::ok);
  ASSERT_EQ(host().open("C:\\dst.bin", kOpenWrite | kOpenCreate, &t), HostError::ok);
  faulty.fail_call(3);  // tell, allocate, then the first read
  EXPECT_EQ(copy_bytes(s, t, 0), Status::write_failed);
  // Shows that the armed call was reached. Without this a write_failed with another cause would
  // pass for the read error.
  EXPECT_TRUE(faulty.failed());
  t.close();
  EXPECT_TRUE(testing::read_host_file(drive.path("dst.bin")).empty());
}

// The exact copy of a range: in the host, or through the buffer when the
// host offers no copy; whole, or a failure when the source ends early (it was
// cut while it was read), a read fails or a write inside the copy falls short.
TEST(CopyExactRange, IsWholeOrAFailure) {
  constexpr uint64_t kFrom = 1000, kAt = 10, kCount = 100000;  // three 32 KiB reads and a part
  using Fault = FaultyHost::WriteFault;
  struct Case {
    const char* what;
    // Here and in write_fault_from, -1 means no fault. Zero cannot serve for that, because a cut
    // to 0 is a case of its own.
    int64_t cut = -1;  // the source's length while it is copied
    int64_t write_fault_from = -1;
    Fault write_fault = Fault::shortened;
    Status want;
  };
  // The range is read as 3 * 32768 = 98304 bytes and a part of 1696. A cut at kFrom + 65536 leaves
  // two full reads and then nothing, one at kFrom + 40000 stops 7232 bytes into the second read,
  // and the cut one byte early shortens only the last part to 1695. The write faults begin at
  // target offset 50010, within the second piece, so a good first piece must not hide them.
  const Case cases[] = {
      {"whole", -1, -1, Fault::shortened, Status::ok},
      {"the source ends on a read's edge", kFrom + 65536, -1, Fault::shortened, Status::write_failed},
      {"the source ends inside a read", kFrom + 40000, -1, Fault::shortened, Status::write_failed},
      {"the source ends one byte early", kFrom + kCount - 1, -1, Fault::shortened, Status::write_failed},
      {"the source is gone", 0, -1, Fault::shortened, Status::write_failed},
      {"a short write", -1, kAt + 50000, Fault::shortened, Status::write_failed},
      {"a failing write", -1, kAt + 50000, Fault::failing, Status::write_failed},
  };
  for (bool in_host : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (in_host ? ", in the host" : ", through the buffer"));
      TempDrive drive('C');
      // The 500 bytes past the range make a copy that runs too far show up as a longer target.
      testing::write_host_file(drive.path("src.bin"), bytes_of(kFrom + kCount + 500));
      FaultyHost faulty(host());
      ScopedHost use(&faulty);
      faulty.refuse_host_copies(!in_host);
      if (c.cut >= 0) faulty.cut_files_matching("src.bin", c.cut);
      if (c.write_fault_from >= 0) faulty.fail_writes_matching("dst.bin", c.write_fault_from, c.write_fault);
      File source, target;
      ASSERT_EQ(host().open("C:\\src.bin", kOpenRead, &source), HostError::ok);
      ASSERT_EQ(host().open("C:\\dst.bin", kOpenRead | kOpenWrite | kOpenCreate, &target), HostError::ok);
      EXPECT_EQ(copy_exact_range(source, kFrom, target, kAt, kCount), c.want);
      ASSERT_EQ(target.close(), HostError::ok);
      if (c.want == Status::ok) {
        const std::vector<uint8_t> all = bytes_of(kFrom + kCount + 500);
        // The target is new and nothing is written before kAt, so its first 10 bytes read as
        // zeros. The contents are compared for a whole copy only; after a failure the status alone
        // is checked.
        std::vector<uint8_t> want(kAt, 0);
        want.insert(want.end(), all.begin() + kFrom, all.begin() + kFrom + kCount);
        EXPECT_EQ(testing::read_host_file(drive.path("dst.bin")), want);
      }
    }
  }
  // Through the buffer: no buffer, or a read that fails.
  struct Fail {
    int call;
    Status want;
  };
  for (const Fail f : {Fail{2, Status::no_memory}, Fail{3, Status::write_failed}}) {
    SCOPED_TRACE(f.call);
    TempDrive drive('C');
    testing::write_host_file(drive.path("src.bin"), bytes_of(kFrom + kCount));
    FaultyHost faulty(host());
    ScopedHost use(&faulty);
    faulty.refuse_host_copies(true);
    File source, target;
    ASSERT_EQ(host().open("C:\\src.bin", kOpenRead, &source), HostError::ok);
    ASSERT_EQ(host().open("C:\\dst.bin", kOpenRead | kOpenWrite | kOpenCreate, &target), HostError::ok);
    faulty.fail_call(f.call);  // the refused host copy, the allocation, the first read
    EXPECT_EQ(copy_exact_range(source, kFrom, target, kAt, kCount), f.want);
    EXPECT_TRUE(faulty.failed());
    ASSERT_EQ(target.close(), HostError::ok);
    EXPECT_TRUE(testing::read_host_file(drive.path("dst.bin")).empty());  // nothing unread is written
  }
}

// A third argument of 1 keeps an existing target and 0 replaces it. Replacing still respects a
// read-only target, which gives cannot_create, while a missing source has its own code.
TEST(CopyStoreFile, KeepReplaceAndShortWrite) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("a"), bytes_of(70000));
  testing::write_host_file(drive.path("b"), std::string("old"));
  EXPECT_EQ(copy_store_file("C:\\a", "C:\\b", 1), Status::cannot_create);
  EXPECT_EQ(testing::read_host_file(drive.path("b")).size(), 3u);
  EXPECT_EQ(copy_store_file("C:\\a", "C:\\b", 0), Status::ok);
  EXPECT_EQ(testing::read_host_file(drive.path("b")), bytes_of(70000));
  testing::set_host_file_mode(drive.path("b"), 0444);
  EXPECT_EQ(copy_store_file("C:\\a", "C:\\b", 0), Status::cannot_create);
  EXPECT_EQ(copy_store_file("C:\\none", "C:\\c", 0), Status::source_unreadable);

  FaultyHost faulty(host());
  ScopedHost use(&faulty);
  // The pattern is matched against the path, and the backslash keeps it to the target "C:\c"; the
  // source "C:\a" is read without faults.
  faulty.short_writes_matching("\\c");
  EXPECT_EQ(copy_store_file("C:\\a", "C:\\c", 0), Status::write_failed);
  EXPECT_FALSE(testing::host_file_exists(drive.path("c")));  // the partial target is gone
  // A close that loses what was written (a write-back error of NFS or SMB).
  faulty.short_writes_matching("");
  // Every write succeeds here and only the close fails, so the copy has to take the result of the
  // close into account before it reports ok, and remove the target as after a short write.
  faulty.fail_closes_matching("\\c");
  EXPECT_EQ(copy_store_file("C:\\a", "C:\\c", 0), Status::write_failed);
  EXPECT_FALSE(testing::host_file_exists(drive.path("c")));
}

// The paths of a user's own files use forward slashes and end the user at the first blank; those
// of the group use backslashes. All come out in lower case. A model key is two digits of user
// number and four of record number, so 5 and 17 give 050017.
TEST(StorePaths, FormsAsTheFamilyDoes) {
  StoreLocation loc{"C", "GRP1", "AB CD"};
  const StoreTarget user = resolve_target(loc);
  EXPECT_EQ(user.index_path(), "c:/dravik/grp1/ab00.xxx");
  EXPECT_EQ(user.second_path(), "c:/dravik/grp1/ab11.xxx");
  EXPECT_EQ(format_model_key(5, 17), "050017");
  const StoreTarget grp1 = resolve_group("C", "GRP1");
  EXPECT_EQ(grp1.model_file("050017"), "c:\\dravik\\grp1\\qv050017.xxx");
  EXPECT_EQ(grp1.revision_file("050017", 7), "c:\\dravik\\grp1\\qv050017.r07");
  EXPECT_EQ(grp1.lock(), "c:\\dravik\\grp1\\lock.xxx");
  EXPECT_EQ(grp1.root(), "c:\\dravik");
  // The names within the group directory follow the same forms; a revision
  // number of more than two digits is written whole, as "%-2.2d" gives it.
  EXPECT_EQ(index_file_name("AB CD"), "ab00.xxx");
  EXPECT_EQ(second_user_file_name("AB CD"), "ab11.xxx");
  // A key of five characters is filled to six with a blank, which stays in the file name.
  EXPECT_EQ(model_file_name("05001"), "qv05001 .xxx");
  EXPECT_EQ(revision_file_name("050017", 7), "qv050017.r07");
  EXPECT_EQ(revision_file_name("050017", 123), "qv050017.r123");
}

TEST(RecordTables, HoldEveryEntryTheyAreMadeForAndMayBeEmpty) {
  RecordTable big;
  ASSERT_EQ(big.make(10000), Status::ok);
  EXPECT_EQ(big.entries(), 10000u);
  ModelEntry e;
  e.p_flag = 1;
  e.access = 3;
  // The 21 bytes are the 20 characters of the padded name and the terminating zero; the 7 of the
  // key are counted the same way.
  std::memcpy(e.name, "LAST ENTRY          ", 21);
  std::memcpy(e.key, "001234", 7);
  big.put(9999, e);
  const ModelEntry back = big.get(9999);
  EXPECT_EQ(std::string(back.name), std::string(e.name));
  EXPECT_EQ(back.access, 3);
  uint8_t bytes[kModelEntrySize];
  big.get_bytes(9999, bytes);
  EXPECT_STREQ(decode_model_entry(bytes).key, "001234");

  // A table made for no entries is still a made table. Callers must ask is_made() and not
  // entries() to tell it from a released one.
  RecordTable empty;
  ASSERT_EQ(empty.make(0), Status::ok);
  EXPECT_TRUE(empty.is_made());
  EXPECT_EQ(empty.entries(), 0u);
  empty.release();
  EXPECT_FALSE(empty.is_made());
}

TEST(RecordTables, NoMemoryMakesNothingAndResizeKeepsEntries) {
  FaultyHost faulty(host());
  ScopedHost use(&faulty);
  {
    RecordTable t;
    EXPECT_EQ(t.resize(10), Status::no_memory);  // a table not made has nothing to keep
    ASSERT_EQ(t.make(2), Status::ok);
    ModelEntry e;
    std::memcpy(e.key, "000001", 7);
    t.put(1, e);
    ASSERT_EQ(t.resize(100), Status::ok);
    EXPECT_EQ(t.entries(), 100u);
    EXPECT_STREQ(t.get(1).key, "000001");
    faulty.fail_allocations(true);
    // A resize that gets no memory must leave the old table usable: the count stays 100, not 200,
    // and entry 1 can still be read.
    EXPECT_EQ(t.resize(200), Status::no_memory);
    EXPECT_EQ(t.entries(), 100u);
    EXPECT_STREQ(t.get(1).key, "000001");
    RecordTable u;
    EXPECT_EQ(u.make(5), Status::no_memory);
    EXPECT_FALSE(u.is_made());
  }
}

// The offsets are fixed: three 16-bit numbers at 0, 2 and 4 with the low byte first, then drive at
// 6, group at 8, user at 13, name at 20 and key at 42, each text with room for its zero. The name
// ends with its zero at 40, so byte 41 lies between name and key and belongs to neither.
TEST(ModelEntryForm, EncodesFieldByFieldIn49Bytes) {
  ModelEntry e;
  e.p_flag = 1;
  e.access = 2;
  e.o_flag = 0;
  std::memcpy(e.location.drive, "C", 2);
  std::memcpy(e.location.group, "G1", 3);
  std::memcpy(e.location.user, "USR", 4);
  std::memcpy(e.name, "NAME                ", 21);
  std::memcpy(e.key, "000123", 7);
  uint8_t b[49];
  encode_model_entry(e, b);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[2], 2);
  EXPECT_EQ(b[6], 'C');
  EXPECT_EQ(b[8], 'G');
  EXPECT_EQ(b[13], 'U');
  EXPECT_EQ(b[20], 'N');
  EXPECT_EQ(b[40], 0);
  EXPECT_EQ(b[42], '0');
  EXPECT_EQ(b[47], '3');
  EXPECT_EQ(b[48], 0);
}

}  // namespace
}  // namespace zarn
