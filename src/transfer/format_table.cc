#include "transfer/format_table.h"

#include <algorithm>
#include <iterator>

namespace zarn {
namespace {

Status read_virnax1_directory(File& file, RecordTable& table, OffsetTable& offsets, int16_t* count) {
  return read_virnax_directory(file, table, offsets, count, DISK_VIRNAX1);
}

Status read_virnax3_directory(File& file, RecordTable& table, OffsetTable& offsets, int16_t* count) {
  return read_virnax_directory(file, table, offsets, count, DISK_VIRNAX3);
}

const FormatExport kHeadedExport{"headed", holds_headed_start, start_headed_file, add_headed_model};
const FormatExport kVirnax1Export{"virnax1", holds_virnax1_start, nullptr, add_virnax1_model};

// The detection tries the checks in this order; the two VIRNAX entries share
// one check, which tells them apart by the version text.
const TransferFormat kFormats[] = {
    {DISK_HEADED, "HEADED", check_headed_format, read_headed_directory, read_block_source, {}, &kHeadedExport},
    {DISK_V1R5, "V1R5", check_v1r5_format, read_v1r5_directory, read_image_source, {}, nullptr},
    {DISK_VIRNAX1, "VIRNAX 1", check_virnax_format, read_virnax1_directory, read_virnax1_source, {},
     &kVirnax1Export},
    // Bodies of a later model version, which are not converted.
    {DISK_VIRNAX3, "VIRNAX 3", check_virnax_format, read_virnax3_directory, nullptr, ImportStop::virnax3, nullptr},
};

}  // namespace

std::span<const TransferFormat> transfer_formats() { return kFormats; }

const TransferFormat* find_transfer_format(int16_t code) {
  for (const TransferFormat& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

const TransferFormat* find_export_format(std::string_view option) {
  for (const TransferFormat& f : kFormats)
    if (f.exported && option == f.exported->option) return &f;
  return nullptr;
}

Status detect_disk_format(File& file, DiskFormat* format) {
  int64_t start = file.tell();
  int64_t end = file.length();
  Status result = Status::failed;
  if (start >= 0 && end >= 0 && end <= kMaxDiskFileLength) {
    for (auto f = std::begin(kFormats); f != std::end(kFormats); ++f) {
      // A check that an earlier entry shares has been run already.
      const FormatCheck check = f->recognise;
      if (std::any_of(std::begin(kFormats), f, [check](const TransferFormat& e) { return e.recognise == check; }))
        continue;
      if (check(file, start, end, format) && find_transfer_format(*format)) {
        result = Status::ok;
        break;
      }
    }
  }
  file.seek(start < 0 ? 0 : start);
  return result;
}

}  // namespace zarn
