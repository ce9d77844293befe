// libFuzzer target: format detection and directory reading of an arbitrary
// byte string, as the import opens a disk file. Beyond what the sanitizers
// catch, it stops on a broken promise of the readers: a recognised file that
// its reader refuses, more entries than the tables hold, an offset that is
// not inside the file or not in file order, an entry text without its
// terminator. Each reader is also run on the bytes whatever the detection
// said, since none of them may loop or read outside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "store/record_table.h"
#include "support/memory_file.h"
#include "transfer/format_table.h"
#include "transfer/transfer_format.h"

namespace {

using zarn::DiskFormat;
using zarn::File;
using zarn::OffsetTable;
using zarn::RecordTable;
using zarn::Status;

void require(bool ok) {
  if (!ok) std::abort();
}

bool terminated(const char* field, size_t room) { return std::memchr(field, 0, room) != nullptr; }

// Reads one directory; checks what every listing must hold.
void list(const std::vector<uint8_t>& bytes, DiskFormat format, bool recognised) {
  File file = zarn::testing::memory_file(bytes);
  RecordTable table;
  OffsetTable offsets;
  require(table.make(zarn::kMaxDiskModels) == zarn::Status::ok && offsets.make() == zarn::Status::ok);
  int16_t count = -1;
  const Status result = zarn::find_transfer_format(format)->read_directory(file, table, offsets, &count);
  if (recognised) require(result == zarn::Status::ok);
  if (result != zarn::Status::ok) return;
  require(count >= 0 && static_cast<uint32_t>(count) <= zarn::kMaxDiskModels);
  uint32_t previous = 0;
  for (int16_t i = 0; i < count; ++i) {
    uint32_t offset = offsets.get(static_cast<uint32_t>(i));
    require(i == 0 || offset > previous);
    if (recognised) require(offset < bytes.size());
    previous = offset;
    zarn::ModelEntry e = table.get(static_cast<uint32_t>(i));
    require(terminated(e.name, sizeof e.name));
    if (format != zarn::DISK_VIRNAX3) {
      require(terminated(e.location.drive, sizeof e.location.drive));
      require(terminated(e.location.group, sizeof e.location.group));
      require(terminated(e.location.user, sizeof e.location.user));
      require(terminated(e.key, sizeof e.key));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  File file = zarn::testing::memory_file(bytes);
  DiskFormat format{};
  bool recognised = zarn::detect_disk_format(file, &format) == zarn::Status::ok;
  require(file.tell() == 0);
  if (recognised) {
    require(zarn::find_transfer_format(format) != nullptr);
    list(bytes, format, true);
  }
  for (const zarn::TransferFormat& other : zarn::transfer_formats()) {
    if (!recognised || other.code != format) list(bytes, other.code, false);
  }
  return 0;
}
