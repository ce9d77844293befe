#include "transfer/format_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "support/memory_file.h"
#include "support/transfer_builder.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::ModelDesc;
using testing::TransferKind;

// A memory file that counts the reads made through it.
class CountingFileImpl : public testing::MemoryFileImpl {
 public:
  CountingFileImpl(Bytes bytes, int* reads) : MemoryFileImpl(std::move(bytes)), reads_(reads) {}
  int64_t read(void* buffer, size_t count) override {
    ++*reads_;
    return MemoryFileImpl::read(buffer, count);
  }

 private:
  int* reads_;
};

File counting_file(const Bytes& bytes, int* reads) { return File(std::make_unique<CountingFileImpl>(bytes, reads)); }

Bytes transfer_of(TransferKind kind) {
  ModelDesc m;
  m.name = "PART";
  m.key = "000001";
  return testing::build_transfer_file({.kind = kind, .models = {m}});
}

TEST(FormatTable, EachFormatHasOneEntryAndEachExportOneOption) {
  std::set<int16_t> codes;
  std::set<std::string> names, options;
  for (const TransferFormat& f : transfer_formats()) {
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(codes.insert(f.code).second);
    EXPECT_TRUE(names.insert(f.name).second);
    EXPECT_EQ(find_transfer_format(f.code), &f);
    EXPECT_NE(f.recognise, nullptr);
    EXPECT_NE(f.read_directory, nullptr);
    if (f.exported) {
      EXPECT_TRUE(options.insert(f.exported->option).second);
      EXPECT_EQ(find_export_format(f.exported->option), &f);
      // A format that is written must be one that is read back.
      EXPECT_TRUE(importable(f));
    }
  }
  EXPECT_EQ(find_transfer_format(0), nullptr);
  EXPECT_EQ(find_export_format("HEADED"), nullptr);
}

// The detection runs each check of the table once, however many entries
// share it: it reads the file no more than the distinct checks do, one
// after the other.
TEST(FormatTable, DetectionRunsACheckThatEntriesShareOnce) {
  // A VIRNAX 1 file whose entry length leaves the file: the shared check
  // sees the marker, walks and fails, and nothing recognises the file.
  Bytes broken = transfer_of(TransferKind::virnax1);
  put_i32le(broken.data(), kEntryHeaderLength, 1 << 20);
  struct Case {
    const char* what;
    Bytes bytes;
    bool recognised;
  };
  const Case cases[] = {
      {"a VIRNAX 3 file", transfer_of(TransferKind::virnax3), true},
      {"a VIRNAX file that nothing recognises", broken, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int detection_reads = 0;
    File detected = counting_file(c.bytes, &detection_reads);
    DiskFormat format{};
    EXPECT_EQ(detect_disk_format(detected, &format) == Status::ok, c.recognised);

    int check_reads = 0;
    std::vector<FormatCheck> run;
    for (const TransferFormat& f : transfer_formats()) {
      if (std::find(run.begin(), run.end(), f.recognise) != run.end()) continue;
      run.push_back(f.recognise);
      File checked = counting_file(c.bytes, &check_reads);
      DiskFormat found{};
      if (f.recognise(checked, 0, static_cast<int64_t>(c.bytes.size()), &found)) break;
    }
    EXPECT_LT(run.size(), transfer_formats().size());
    EXPECT_EQ(detection_reads, check_reads);
  }
}

}  // namespace
}  // namespace zarn
