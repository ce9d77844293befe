// A headed file's names are in the store's set. A name with a character
// above 7Ah is stored in the index as the block holds it, and a second
// import of the same file finds the model as a duplicate, or replaces it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/code_page.h"
#include "platform/testing/faulty_host.h"
#include "report/import_report.h"
#include "store/group_control.h"
#include "support/held_group.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"
#include "transfer/import_driver.h"

namespace zarn {
namespace {

TEST(HeadedNameImport, SecondImportFindsTheDuplicate) {
  testing::TempDrive drive('C');
  FaultyHost faulty(host());
  faulty.set_code_page(850);
  faulty.capture_console(true);
  ScopedHost use(&faulty);
  Output out;
  ImportLines lines(out);

  testing::ModelDesc m;
  m.name = "N\xD6T";  // 0xD6 of the store's set is 0x9B under 850
  m.revisions = {{1, {1, 2, 3}}};
  testing::TransferDesc file;
  file.models = {m};
  testing::write_transfer_file(drive.path("parts.dat"), file);

  StoreLocation target;
  std::memcpy(target.drive, "C", 2);
  std::memcpy(target.group, "GRP1", 5);
  std::memcpy(target.user, "SMITH", 6);
  ASSERT_EQ(ensure_group_user(target, "SMITH"), Status::ok);
  SourceSelector every;
  std::memcpy(every.location.group, "    ", 5);
  std::memcpy(every.location.user, "      ", 7);
  std::memcpy(every.name, "????????????????????", 21);

  StoreLocation t = target;
  ASSERT_EQ(testing::with_lock(resolve_target(t), [&](const GroupLock& lock) { return disk_file_import(lock, t, every, "C:\\parts.dat", SKIP_DUPLICATES, lines); }), Status::ok);
  const std::string first = faulty.console_out();
  EXPECT_NE(first.find(" SUCCESS.\n"), std::string::npos) << first;

  testing::StoreTree tree(drive);
  const testing::Bytes index = testing::read_host_file(tree.index_path("GRP1", "SMITH"));
  EXPECT_EQ(testing::index_record_of(index, 1).name, testing::pad_name("N\xD6T"));

  t = target;
  ASSERT_EQ(testing::with_lock(resolve_target(t), [&](const GroupLock& lock) { return disk_file_import(lock, t, every, "C:\\parts.dat", SKIP_DUPLICATES, lines); }), Status::ok);
  const std::string second = faulty.console_out().substr(first.size());
  EXPECT_NE(second.find(" MODEL ALREADY EXISTS IN TARGET.\n"), std::string::npos) << second;
  EXPECT_EQ(second.find(" SUCCESS."), std::string::npos) << second;
  EXPECT_EQ(testing::index_header_of(testing::read_host_file(tree.index_path("GRP1", "SMITH"))).entry_count, 1);

  // A third import that replaces duplicates replaces the entry in place
  // instead of adding a second entry of the same name.
  const size_t before_third = faulty.console_out().size();
  t = target;
  ASSERT_EQ(testing::with_lock(resolve_target(t), [&](const GroupLock& lock) { return disk_file_import(lock, t, every, "C:\\parts.dat", 0, lines); }), Status::ok);
  const std::string third = faulty.console_out().substr(before_third);
  EXPECT_NE(third.find(" SUCCESS.\n"), std::string::npos) << third;
  const testing::Bytes after = testing::read_host_file(tree.index_path("GRP1", "SMITH"));
  EXPECT_EQ(testing::index_header_of(after).entry_count, 1);
  EXPECT_EQ(testing::index_record_of(after, 1).name, testing::pad_name("N\xD6T"));

}

}  // namespace
}  // namespace zarn
