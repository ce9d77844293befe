#include <gtest/gtest.h>

#include <filesystem>

#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "store/file_copy.h"
#include "store/record_table.h"
#include "store/store_access.h"
#include "store/store_paths.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::TempDrive;

std::vector<uint8_t> bytes_of(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

TEST(StoreAccess, ReadOnlyFileRefusesOnlyWriteMode) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("ro.xxx"), std::string("x"));
  testing::set_host_file_mode(drive.path("ro.xxx"), 0444);  // as root access(2) would say yes
  EXPECT_EQ(check_store_access("C:\\ro.xxx", ACCESS_EXISTS), STATUS_OK);
  EXPECT_EQ(check_store_access("C:\\ro.xxx", ACCESS_READ), STATUS_OK);
  EXPECT_EQ(check_store_access("C:\\ro.xxx", ACCESS_WRITE), STATUS_NO_WRITE_ACCESS);
  EXPECT_EQ(remove_store_file("C:\\ro.xxx"), STATUS_FAILED);
  EXPECT_TRUE(testing::host_file_exists(drive.path("ro.xxx")));
}

TEST(StoreAccess, MissingFileGivesTheCodeOfTheMode) {
  TempDrive drive('C');
  EXPECT_EQ(check_store_access("C:\\none", ACCESS_EXISTS), STATUS_NOT_FOUND);
  EXPECT_EQ(check_store_access("C:\\none", ACCESS_WRITE), STATUS_NO_WRITE_ACCESS);
  EXPECT_EQ(check_store_access("C:\\none", ACCESS_READ), STATUS_NO_READ_ACCESS);
  EXPECT_EQ(check_store_access("C:\\none", ACCESS_DRIVE), STATUS_FAILED);
  EXPECT_EQ(remove_store_file("C:\\none"), STATUS_FAILED);
}

TEST(StoreAccess, MarkSetsHiddenAndArchiveOnly) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("m.xxx"), std::string("x"));
  testing::set_host_file_mode(drive.path("m.xxx"), 0470);  // read-only and "system"
  mark_store_file("C:\\m.xxx");
  FileInfo info;
  ASSERT_EQ(host().stat("C:\\m.xxx", &info), HostError::ok);
  EXPECT_EQ(info.attributes, kAttrHidden | kAttrArchive);
}

TEST(StoreAccess, ModelAccessLevels) {
  struct Case {
    int16_t access;
    Status read, write;
  } cases[] = {{1, 0, 0}, {3, 0, STATUS_MODEL_READ_ONLY}, {2, STATUS_MODEL_PROTECTED, STATUS_MODEL_PROTECTED},
               {0, STATUS_MODEL_PROTECTED, STATUS_MODEL_PROTECTED}, {4, STATUS_MODEL_PROTECTED, STATUS_MODEL_PROTECTED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    ModelEntry e;
    e.access = c.access;
    EXPECT_EQ(check_model_access(e, ACCESS_READ), c.read);
    EXPECT_EQ(check_model_access(e, ACCESS_WRITE), c.write);
  }
}

class CopyBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_host_file(drive_.path("src.bin"), bytes_of(100000));
    ASSERT_EQ(host().open("C:\\src.bin", kOpenRead, &source_), HostError::ok);
    ASSERT_EQ(host().open("C:\\dst.bin", kOpenRead | kOpenWrite | kOpenCreate, &target_), HostError::ok);
  }
  std::vector<uint8_t> target_bytes() {
    target_.close();
    return testing::read_host_file(drive_.path("dst.bin"));
  }
  TempDrive drive_{'C'};
  File source_, target_;
};

TEST_F(CopyBytes, WithoutLimitCopiesToTheEnd) {
  source_.seek(10);
  EXPECT_EQ(copy_bytes(source_, target_, 0), STATUS_OK);
  auto all = bytes_of(100000);
  EXPECT_EQ(target_bytes(), std::vector<uint8_t>(all.begin() + 10, all.end()));
}

TEST_F(CopyBytes, LimitPastTheEndLeavesTheSourceAtStartPlusLimit) {
  source_.seek(99000);
  EXPECT_EQ(copy_bytes(source_, target_, 5000), STATUS_OK);
  EXPECT_EQ(source_.tell(), 104000);
  EXPECT_EQ(target_bytes().size(), 1000u);
}

TEST_F(CopyBytes, LimitWithinTheSourceCopiesExactly) {
  EXPECT_EQ(copy_bytes(source_, target_, 40000), STATUS_OK);  // more than one chunk
  EXPECT_EQ(source_.tell(), 40000);
  auto all = bytes_of(100000);
  EXPECT_EQ(target_bytes(), std::vector<uint8_t>(all.begin(), all.begin() + 40000));
}

TEST(CopyBytesFaults, ShortWriteAndNoMemory) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("src.bin"), bytes_of(1000));
  FaultyHost faulty(host());
  ScopedHost use(&faulty);
  faulty.short_writes_matching("dst");
  File s, t;
  ASSERT_EQ(host().open("C:\\src.bin", kOpenRead, &s), HostError::ok);
  ASSERT_EQ(host().open("C:\\dst.bin", kOpenWrite | kOpenCreate, &t), HostError::ok);
  EXPECT_EQ(copy_bytes(s, t, 0), STATUS_WRITE_FAILED);
  faulty.fail_allocations(true);
  EXPECT_EQ(copy_bytes(s, t, 0), STATUS_NO_MEMORY);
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
  EXPECT_EQ(copy_bytes(s, t, 0), STATUS_WRITE_FAILED);
  EXPECT_TRUE(faulty.failed());
  t.close();
  EXPECT_TRUE(testing::read_host_file(drive.path("dst.bin")).empty());
}

TEST(CopyStoreFile, KeepReplaceAndShortWrite) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("a"), bytes_of(70000));
  testing::write_host_file(drive.path("b"), std::string("old"));
  EXPECT_EQ(copy_store_file("C:\\a", "C:\\b", 1), STATUS_CANNOT_CREATE);
  EXPECT_EQ(testing::read_host_file(drive.path("b")).size(), 3u);
  EXPECT_EQ(copy_store_file("C:\\a", "C:\\b", 0), STATUS_OK);
  EXPECT_EQ(testing::read_host_file(drive.path("b")), bytes_of(70000));
  testing::set_host_file_mode(drive.path("b"), 0444);
  EXPECT_EQ(copy_store_file("C:\\a", "C:\\b", 0), STATUS_CANNOT_CREATE);
  EXPECT_EQ(copy_store_file("C:\\none", "C:\\c", 0), STATUS_SOURCE_UNREADABLE);

  FaultyHost faulty(host());
  ScopedHost use(&faulty);
  faulty.short_writes_matching("\\c");
  EXPECT_EQ(copy_store_file("C:\\a", "C:\\c", 0), STATUS_WRITE_FAILED);
  EXPECT_FALSE(testing::host_file_exists(drive.path("c")));  // the partial target is gone
}

TEST(StorePaths, FormsAsTheFamilyDoes) {
  StoreLocation loc{"C", "GRP1", "AB CD"};
  IndexFilePaths p = index_file_paths(loc);
  EXPECT_EQ(p.index, "c:/dravik/grp1/ab00.xxx");
  EXPECT_EQ(p.second, "c:/dravik/grp1/ab11.xxx");
  EXPECT_EQ(format_model_key(5, 17), "050017");
  EXPECT_EQ(model_file_path("C", "GRP1", "050017"), "c:\\dravik\\grp1\\qv050017.xxx");
  EXPECT_EQ(revision_file_path("C", "GRP1", "050017", 7), "c:\\dravik\\grp1\\qv050017.r07");
  EXPECT_EQ(group_lock_path("C", "GRP1"), "c:\\dravik\\grp1\\lock.xxx");
  EXPECT_EQ(store_root_path("C"), "c:\\dravik");
  // The names within the group directory follow the same forms; a revision
  // number of more than two digits is written whole, as "%-2.2d" gives it.
  EXPECT_EQ(index_file_name("AB CD"), "ab00.xxx");
  EXPECT_EQ(second_user_file_name("AB CD"), "ab11.xxx");
  EXPECT_EQ(model_file_name("05001"), "qv05001 .xxx");
  EXPECT_EQ(revision_file_name("050017", 7), "qv050017.r07");
  EXPECT_EQ(revision_file_name("050017", 123), "qv050017.r123");
}

TEST(RecordTables, HandlesAreGivenAndTakenLastFirst) {
  int16_t h[6] = {};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(record_table_alloc(&h[i], i == 0 ? 10000 : 0), STATUS_OK);
  EXPECT_EQ(h[0], 1);
  EXPECT_EQ(h[4], 5);
  EXPECT_EQ(record_table_alloc(&h[5], 1), STATUS_NO_MEMORY);  // a sixth table
  EXPECT_EQ(record_table_count(), 5);

  ModelEntry e;
  e.p_flag = 1;
  e.access = 3;
  std::memcpy(e.name, "LAST ENTRY          ", 21);
  std::memcpy(e.key, "001234", 7);
  record_table_put(h[0], 9999, e);
  ModelEntry back;
  record_table_get(h[0], 9999, &back);
  EXPECT_EQ(std::string(back.name), std::string(e.name));
  EXPECT_EQ(back.access, 3);

  record_table_free(h[4]);
  int16_t again = 0;
  ASSERT_EQ(record_table_alloc(&again, 3), STATUS_OK);
  EXPECT_EQ(again, 5);
  for (int i = 4; i >= 0; --i) record_table_free(i == 4 ? again : h[i]);
  EXPECT_EQ(record_table_count(), 0);
}

TEST(RecordTables, NoMemoryMakesNothingAndResizeKeepsEntries) {
  FaultyHost faulty(host());
  ScopedHost use(&faulty);
  {
    ScopedRecordTable t;
    ASSERT_EQ(t.make(2), STATUS_OK);
    ModelEntry e;
    std::memcpy(e.key, "000001", 7);
    t.put(1, e);
    ASSERT_EQ(record_table_resize(t.handle(), 100), STATUS_OK);
    EXPECT_STREQ(t.get(1).key, "000001");
    faulty.fail_allocations(true);
    EXPECT_EQ(record_table_resize(t.handle(), 200), STATUS_NO_MEMORY);
    EXPECT_STREQ(t.get(1).key, "000001");
    ScopedRecordTable u;
    EXPECT_EQ(u.make(5), STATUS_NO_MEMORY);
    EXPECT_EQ(record_table_count(), 1);
  }
  EXPECT_EQ(record_table_count(), 0);
}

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
