#include "store/revision_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "charset/code_page.h"
#include "platform/testing/faulty_host.h"
#include "platform/bytes.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::host_file_exists;
using testing::read_host_file;
using testing::TempDrive;
using testing::write_host_file;

ModelEntry model_with_key(const char* key, const char* user = "SMITH") {
  ModelEntry m;
  m.location.drive[0] = 'C';
  std::snprintf(m.location.group, sizeof m.location.group, "GRP1");
  std::snprintf(m.location.user, sizeof m.location.user, "%s", user);
  std::snprintf(m.name, sizeof m.name, "%-20.20s", "BOLT");
  std::snprintf(m.key, sizeof m.key, "%s", key);
  m.access = ACCESS_RW;
  return m;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

class RevisionFiles : public ::testing::Test {
 protected:
  RevisionFiles() { code_page_.set_code_page(850); }

  // A revision file as the store leaves it: hidden and archive.
  void put_revision(const std::string& name, const std::string& content) {
    write_host_file(drive_.path("dravik/grp1/" + name), content);
    host().set_attributes("C:\\dravik\\grp1\\" + name, kAttrHidden | kAttrArchive);
  }
  std::string content(const std::string& name) {
    Bytes b = read_host_file(drive_.path("dravik/grp1/" + name));
    return std::string(b.begin(), b.end());
  }
  uint8_t attributes(const std::string& name) {
    FileInfo info;
    EXPECT_EQ(host().stat("C:\\dravik\\grp1\\" + name, &info), HostError::ok) << name;
    return info.attributes;
  }

  TempDrive drive_{'C'};
  FaultyHost code_page_{host()};
  ScopedHost use_{&code_page_};
};

TEST_F(RevisionFiles, NumberComesFromTheExtension) {
  EXPECT_EQ(revision_number_of("qv000001.r07"), 7);
  EXPECT_EQ(revision_number_of("QV000001.R12"), 12);
  EXPECT_EQ(revision_number_of("qv000001.r"), 0);
  EXPECT_EQ(revision_number_of("qv000001"), 0);
}

TEST_F(RevisionFiles, CopiedUnderAnotherKeyWithTheSameNumber) {
  put_revision("qv000001.r07", "seven");
  put_revision("qv000001.r01", "one");
  put_revision("qv000002.r03", "other model");
  write_host_file(drive_.path("dravik/grp1/qv000001.xxx"), std::string("main"));

  ASSERT_EQ(copy_revision_files(model_with_key("000001"), model_with_key("010005")), Status::ok);
  EXPECT_EQ(testing::list_host_dir(drive_.path("dravik/grp1")),
            (std::vector<std::string>{"qv000001.r01", "qv000001.r07", "qv000001.xxx", "qv000002.r03",
                                      "qv010005.r01", "qv010005.r07"}));
  EXPECT_EQ(content("qv010005.r07"), "seven");
  EXPECT_EQ(attributes("qv010005.r07"), kAttrHidden | kAttrArchive);

  // An existing target is replaced.
  put_revision("qv020000.r07", "old");
  ASSERT_EQ(copy_revision_files(model_with_key("000001"), model_with_key("020000")), Status::ok);
  EXPECT_EQ(content("qv020000.r07"), "seven");
}

TEST_F(RevisionFiles, CountSizeAndRemoveTouchOnlyTheModelsOwnFiles) {
  put_revision("qv000001.r01", "12345");
  put_revision("qv000001.r02", "123");
  put_revision("qv000011.r01", "not mine");
  put_revision("qv000001.xxx", "main file");

  int16_t count = -1;
  uint32_t total = 0;
  ASSERT_EQ(count_revision_files(model_with_key("000001"), &count), Status::ok);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(revision_files_size(model_with_key("000001"), &total), Status::ok);
  EXPECT_EQ(total, 8u);

  EXPECT_EQ(remove_revision_files(model_with_key("000001")), Status::ok);
  EXPECT_EQ(testing::list_host_dir(drive_.path("dravik/grp1")),
            (std::vector<std::string>{"qv000001.xxx", "qv000011.r01"}));
  ASSERT_EQ(count_revision_files(model_with_key("000001"), &count), Status::ok);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(remove_revision_files(model_with_key("000001")), Status::ok);  // none is no failure
}

TEST_F(RevisionFiles, ExtractTakesBlocksFromTheDiskFile) {
  testing::ModelSpec desc;
  desc.name = "BOLT";
  desc.revisions = {{1, bytes_of("first revision")}, {12, bytes_of("twelfth")}};
  testing::TransferSpec file;
  file.models = {desc};
  const testing::BuiltTransfer built = testing::build_transfer(file);
  write_host_file(drive_.path("parts.dat"), built.bytes);
  std::filesystem::create_directories(drive_.path("dravik/grp1"));

  File disk;
  ASSERT_EQ(host().open("C:\\parts.dat", kOpenRead, &disk), HostError::ok);
  const int64_t revisions_at = built.offsets[0] + 256 + static_cast<int64_t>(testing::model_data(desc).size());
  ASSERT_EQ(disk.seek(revisions_at), revisions_at);

  // Count 0 reads nothing.
  EXPECT_EQ(extract_revision_files(0, disk, model_with_key("000004")), Status::ok);
  EXPECT_EQ(disk.tell(), revisions_at);
  EXPECT_TRUE(testing::list_host_dir(drive_.path("dravik/grp1")).empty());

  ASSERT_EQ(extract_revision_files(2, disk, model_with_key("000004")), Status::ok);
  EXPECT_EQ(disk.tell(), static_cast<int64_t>(built.bytes.size()));
  EXPECT_EQ(content("qv000004.r01"), "first revision");
  EXPECT_EQ(content("qv000004.r12"), "twelfth");
  EXPECT_EQ(attributes("qv000004.r12"), kAttrHidden | kAttrArchive);

  // A revision file that exists already stops the extraction.
  ASSERT_EQ(disk.seek(revisions_at), revisions_at);
  EXPECT_EQ(extract_revision_files(2, disk, model_with_key("000004")), Status::failed);
}

TEST_F(RevisionFiles, ExportWritesOneBlockPerFile) {
  put_revision("qv010002.r03", "third");
  put_revision("qv010002.r05", "fifth!");
  ModelEntry m = model_with_key("010002", "N\x9B");
  m.p_flag = 1;
  m.access = ACCESS_RO;
  m.o_flag = 1;

  File out;
  ASSERT_EQ(host().open("C:\\out.dat", kOpenWrite | kOpenCreate, &out), HostError::ok);
  ASSERT_EQ(export_revision_files(m, out), Status::ok);
  out.close();

  Bytes b = read_host_file(drive_.path("out.dat"));
  ASSERT_EQ(b.size(), 256u + 5 + 256 + 6);
  const uint8_t* h = b.data();
  EXPECT_EQ(get_u32le(h, 0), 5u);
  EXPECT_EQ(get_i16le(h, 4), 3);
  EXPECT_EQ(get_i16le(h, 6), 1);
  EXPECT_EQ(get_i16le(h, 8), ACCESS_RO);
  EXPECT_EQ(get_i16le(h, 10), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 12), 2), std::string("C\0", 2));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 14), 5), std::string("GRP1\0", 5));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 19), 3), std::string("N\xD6\0", 3));  // store's set
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 26), 21), std::string(20, ' ') + '\0');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 48), 7), std::string("010002\0", 7));
  EXPECT_EQ(h[47], kRevisionHeaderFiller);
  for (size_t i = 55; i < 256; ++i) ASSERT_EQ(h[i], kRevisionHeaderFiller) << i;
  EXPECT_EQ(std::string(b.begin() + 256, b.begin() + 261), "third");
  EXPECT_EQ(get_i16le(b.data() + 261, 4), 5);
  EXPECT_EQ(std::string(b.begin() + 517, b.end()), "fifth!");

  // No revision file: nothing written, success.
  File empty;
  ASSERT_EQ(host().open("C:\\empty.dat", kOpenWrite | kOpenCreate, &empty), HostError::ok);
  EXPECT_EQ(export_revision_files(model_with_key("000099"), empty), Status::ok);
  empty.close();
  EXPECT_TRUE(read_host_file(drive_.path("empty.dat")).empty());
}

}  // namespace
}  // namespace zarn
