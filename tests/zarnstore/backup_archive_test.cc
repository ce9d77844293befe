// The archive form a backup takes: ustar while every name and size fits its
// headers, pax for a long name or a file over 8 GiB, whose member then
// reads back with its whole size. The archive goes to a file that keeps
// only its first block and refuses the rest, so that a 9 GiB member costs
// neither disk nor time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/host.h"
#include "support/memory_file.h"
#include "zarnstore/backup_archive.h"

namespace zarn::testing {
namespace {

// Keeps what is written up to `room` bytes; a write past it fails.
class FirstBytesFile : public FileImpl {
 public:
  FirstBytesFile(std::vector<uint8_t>& kept, size_t room) : kept_(kept), room_(room) {}
  int64_t read(void*, size_t) override { return -1; }
  int64_t write(const void* bytes, size_t count) override {
    if (kept_.size() + count > room_) return -1;
    const auto* p = static_cast<const uint8_t*>(bytes);
    kept_.insert(kept_.end(), p, p + count);
    return static_cast<int64_t>(count);
  }
  int64_t seek(int64_t, Whence) override { return -1; }
  int64_t tell() override { return static_cast<int64_t>(kept_.size()); }
  int64_t length() override { return static_cast<int64_t>(kept_.size()); }
  HostError truncate(int64_t) override { return HostError::invalid; }
  HostError close() override { return HostError::ok; }

 private:
  std::vector<uint8_t>& kept_;
  size_t room_;
};

TEST(BackupArchive, UstarWhileNamesAndSizesFitPaxBeyond) {
  EXPECT_EQ(archive_form_for(12, kUstarSizeLimit), ArchiveForm::ustar);
  EXPECT_EQ(archive_form_for(kUstarNameRoom, 0), ArchiveForm::ustar);
  EXPECT_EQ(archive_form_for(12, kUstarSizeLimit + 1), ArchiveForm::pax);
  EXPECT_EQ(archive_form_for(kUstarNameRoom + 1, 0), ArchiveForm::pax);
}

TEST(BackupArchive, AFileOverEightGibibytesIsAPaxMemberWithItsWholeSize) {
  constexpr int64_t kSize = int64_t{9} << 30;
  ASSERT_EQ(archive_form_for(12, kSize), ArchiveForm::pax);
  {
    // ustar cannot say it: refused at its header.
    std::vector<uint8_t> kept;
    File out(std::make_unique<FirstBytesFile>(kept, 1 << 20));
    ArchiveWriter writer;
    ASSERT_TRUE(writer.open(out, ArchiveCompression::none, ArchiveForm::ustar)) << writer.error();
    EXPECT_FALSE(writer.begin_file("qv000001.xxx", kSize, 0664, 0));
  }
  std::vector<uint8_t> kept;
  {
    File out(std::make_unique<FirstBytesFile>(kept, 1 << 20));
    ArchiveWriter writer;
    ASSERT_TRUE(writer.open(out, ArchiveCompression::none, ArchiveForm::pax)) << writer.error();
    ASSERT_TRUE(writer.begin_file("qv000001.xxx", kSize, 0664, 0)) << writer.error();
    const std::vector<uint8_t> bytes(1 << 19, 0x5A);
    ASSERT_TRUE(writer.write(bytes.data(), bytes.size())) << writer.error();
    // Let go unfinished: the file refuses what lies past its first MiB.
  }
  ASSERT_GE(kept.size(), 1024u);
  File in = memory_file(kept);
  ArchiveReader reader;
  ASSERT_TRUE(reader.open(in)) << reader.error();
  ArchiveMember m;
  ASSERT_EQ(reader.next(&m), ArchiveReader::Next::member) << reader.error();
  EXPECT_EQ(m.name, "qv000001.xxx");
  EXPECT_TRUE(m.is_file);
  EXPECT_TRUE(m.size_known);
  EXPECT_EQ(m.size, kSize);
  uint8_t first[16];
  ASSERT_EQ(reader.read(first, sizeof first), static_cast<int64_t>(sizeof first));
  EXPECT_EQ(first[0], 0x5A);
}

}  // namespace
}  // namespace zarn::testing
