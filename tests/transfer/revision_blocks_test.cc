/*
 * Exercises both ways a model's revisions travel: blocks in a transfer file become single files in
 * the group folder, and such files become blocks again. Extraction starts wherever the open disk
 * file stands, so its test seeks to the first revision block beforehand and reads the position
 * afterwards as part of the result. The export is checked at fixed offsets, because a block is a
 * 256-byte header followed directly by the revision's content. Both tests work on a temporary
 * drive and judge the outcome by the host files left there.
 */
#include "transfer/revision_blocks.h"

#include "store/group_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/bytes.h"
#include "support/revision_group.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::model_with_key;
using testing::read_host_file;
using testing::write_host_file;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

class RevisionBlocks : public testing::RevisionGroup {};

TEST_F(RevisionBlocks, ExtractTakesBlocksFromTheDiskFile) {
  testing::ModelDesc desc;
  desc.name = "BOLT";
  // Revisions 1 and 12 show the two-digit form of the file extension: r01 is padded, r12 is not.
  desc.revisions = {{1, bytes_of("first revision")}, {12, bytes_of("twelfth")}};
  testing::TransferDesc file;
  file.models = {desc};
  const testing::BuiltTransfer built = testing::build_transfer(file);
  write_host_file(drive_.path("parts.dat"), built.bytes);
  std::filesystem::create_directories(drive_.path("dravik/grp1"));

  File disk;
  ASSERT_EQ(host().open("C:\\parts.dat", kOpenRead, &disk), HostError::ok);
  // The first revision block comes after the model's own 256-byte header and its data, hence start
  // + 256 + data size.
  const int64_t revisions_at = built.offsets[0] + 256 + static_cast<int64_t>(testing::model_data(desc).size());
  ASSERT_EQ(disk.seek(revisions_at), revisions_at);

  // Count 0 reads nothing.
  EXPECT_EQ(extract_revision_files(0, disk, model_with_key("000004")), Status::ok);
  EXPECT_EQ(disk.tell(), revisions_at);
  EXPECT_TRUE(testing::list_host_dir(drive_.path("dravik/grp1")).empty());

  // The files are made under the group's lock: while another holds it,
  // nothing is made.
  // (A file of the group keeps its folder past the unlock.)
  write_host_file(drive_.path("dravik/grp1/groupctl.xxx"), std::string("control"));
  {
    GroupLock other;
    ASSERT_EQ(other.take(resolve_group("C", "GRP1")), Status::ok);
    EXPECT_EQ(extract_revision_files(2, disk, model_with_key("000004")), Status::failed);
    EXPECT_EQ(testing::list_host_dir(drive_.path("dravik/grp1")),
              (std::vector<std::string>{"groupctl.xxx", "lock.xxx", "lock.zlh"}));
  }
  // Extraction reads from the current position, so the refused call above must not decide where
  // the next one starts.
  ASSERT_EQ(disk.seek(revisions_at), revisions_at);

  ASSERT_EQ(extract_revision_files(2, disk, model_with_key("000004")), Status::ok);
  EXPECT_EQ(disk.tell(), static_cast<int64_t>(built.bytes.size()));
  EXPECT_EQ(content("qv000004.r01"), "first revision");
  EXPECT_EQ(content("qv000004.r12"), "twelfth");
  EXPECT_EQ(attributes("qv000004.r12"), kAttrHidden | kAttrArchive);

  // A revision file that exists already stops the extraction.
  ASSERT_EQ(disk.seek(revisions_at), revisions_at);
  EXPECT_EQ(extract_revision_files(2, disk, model_with_key("000004")), Status::failed);
}

TEST_F(RevisionBlocks, ExportWritesOneBlockPerFile) {
  put_revision("qv010002.r03", "third");
  put_revision("qv010002.r05", "fifth!");
  ModelEntry m = model_with_key("010002", "N\x9B");
  m.p_flag = 1;
  m.access = ACCESS_RO;
  m.o_flag = 1;

  File out;
  ASSERT_EQ(host().open("C:\\out.dat", kOpenWrite | kOpenCreate, &out), HostError::ok);
  ASSERT_EQ(export_revision_files(resolve_target(m.location), m, out), Status::ok);
  out.close();

  Bytes b = read_host_file(drive_.path("out.dat"));
  // Two blocks: 256 + 5 for "third" and 256 + 6 for "fifth!", 523 bytes in all. The second header
  // therefore starts at 261 and its content at 517.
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
  // The name field ends at 26 + 21 = 47 and the key starts at 48, which leaves this one gap byte.
  // After the key, filler runs from 48 + 7 = 55 to the header's end.
  EXPECT_EQ(h[47], kRevisionHeaderFiller);
  for (size_t i = 55; i < 256; ++i) ASSERT_EQ(h[i], kRevisionHeaderFiller) << i;
  EXPECT_EQ(std::string(b.begin() + 256, b.begin() + 261), "third");
  EXPECT_EQ(get_i16le(b.data() + 261, 4), 5);
  EXPECT_EQ(std::string(b.begin() + 517, b.end()), "fifth!");

  // No revision file: nothing written, success.
  File empty;
  ASSERT_EQ(host().open("C:\\empty.dat", kOpenWrite | kOpenCreate, &empty), HostError::ok);
  const ModelEntry none = model_with_key("000099");
  EXPECT_EQ(export_revision_files(resolve_target(none.location), none, empty), Status::ok);
  empty.close();
  EXPECT_TRUE(read_host_file(drive_.path("empty.dat")).empty());
}

}  // namespace
}  // namespace zarn
