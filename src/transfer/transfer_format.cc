#include "transfer/transfer_format.h"

#include <cstring>

#include "charset/code_page.h"
#include "platform/bytes.h"
#include "store/model_files.h"
#include "store/record_table.h"

namespace zarn {
namespace {

// Reads up to `count` bytes at `pos`, as many as the file holds: the bytes
// read, or -1 on an error.
int64_t read_at(File& file, int64_t pos, uint8_t* buffer, size_t count) {
  if (file.seek(pos) != pos) return -1;
  size_t total = 0;
  while (total < count) {
    int64_t n = file.read(buffer + total, count - total);
    if (n < 0) return -1;
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(total);
}

// The text of a fixed field up to its first NUL.
std::string field_text(const uint8_t* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

bool holds(const uint8_t* field, size_t width, const char* marker) {
  return field_text(field, width).find(marker) != std::string::npos;
}

// A walk step over `length` bytes of data after a header that ended at
// `pos`. Every walk must end and stay inside the file: a negative length
// (the walk would go back over what it just read) or one that points past
// the end makes the file corrupt.
bool step_over(int64_t* pos, int32_t length, int64_t end) {
  if (length < 0) return false;
  *pos += length;
  return *pos <= end;
}

// One step of a walk over records that are each a header of `size` bytes
// followed by the data bytes that the header's 32-bit length at
// `length_field` gives.
enum class WalkStep : uint8_t {
  record,    // a whole header is in `header`, and *pos is past its data
  file_end,  // nothing is left at *pos
  broken,    // a short header or failed read, or a length that leaves the file
};

WalkStep step_record(File& file, int64_t* pos, int64_t end, uint8_t* header, size_t size, size_t length_field) {
  const int64_t n = read_at(file, *pos, header, size);
  if (n == 0) return WalkStep::file_end;
  if (n != static_cast<int64_t>(size)) return WalkStep::broken;
  *pos += static_cast<int64_t>(size);
  return step_over(pos, get_i32le(header, length_field), end) ? WalkStep::record : WalkStep::broken;
}

// Steps over the revision blocks after a model block's data: each one must
// be whole.
bool step_over_revisions(File& file, int64_t* pos, int64_t end, int16_t count) {
  uint8_t header[kBlockHeaderSize];
  for (int16_t r = 0; r < count; ++r) {
    if (step_record(file, pos, end, header, sizeof header, kBlockLength) != WalkStep::record) return false;
  }
  return true;
}

// The walk over the blocks of a headed file: a model block is a header, the
// main file and N revision blocks. True when it ends exactly at the end of
// the file, every header read in full, with no more than kMaxDiskModels.
bool walk_headed_blocks(File& file, int64_t pos, int64_t end) {
  uint8_t header[kBlockHeaderSize];
  for (uint32_t models = 1;; ++models) {
    const WalkStep step = step_record(file, &pos, end, header, sizeof header, kBlockLength);
    if (step != WalkStep::record) return step == WalkStep::file_end && pos == end;
    if (models > kMaxDiskModels) return false;
    if (!step_over_revisions(file, &pos, end, get_i16le(header, kBlockRevisions))) return false;
  }
}

// The length of the model image at `pos`, from its two counts. Counts that
// cannot be read count as zero; a failed read also sets *read_error.
int64_t image_length_at(File& file, int64_t pos, bool* read_error = nullptr) {
  uint8_t counts[4] = {};
  if (read_at(file, pos + kImageCounts, counts, sizeof counts) < 0 && read_error) *read_error = true;
  return image_length(counts);
}

// The entry of a model block header as the directory lists it: its names
// converted from the store's set, and every text terminated inside its
// field whatever the file held there.
ModelEntry listed_block_entry(const uint8_t* header) {
  ModelEntry e = decode_model_entry(header + kBlockEntry);
  convert_field_text(CP_STORE, working_code_page, e.location.group, sizeof e.location.group - 1);
  convert_field_text(CP_STORE, working_code_page, e.location.user, sizeof e.location.user - 1);
  convert_field_text(CP_STORE, working_code_page, e.name, sizeof e.name - 1);
  e.location.drive[sizeof e.location.drive - 1] = 0;
  e.location.group[sizeof e.location.group - 1] = 0;
  e.location.user[sizeof e.location.user - 1] = 0;
  e.name[sizeof e.name - 1] = 0;
  e.key[sizeof e.key - 1] = 0;
  return e;
}

}  // namespace

void convert_field_text(int16_t from, int16_t to, char* field, size_t width) {
  const size_t n = strnlen(field, width);
  if (n == 0) return;
  convert_code_page(from, to, field, static_cast<int16_t>(n));
}

bool holds_headed_marker(const uint8_t* file_header) {
  // The product line is looked at only up to offset 25: byte 26 counts as
  // its end whatever it holds.
  return holds(file_header + kFileHeaderProduct, 24, "VEXAL");
}

bool holds_virnax_marker(const uint8_t* entry_header, DiskFormat* format) {
  // The version text is looked at only up to offset 29.
  if (holds(entry_header + kEntryHeaderVersion, 14, "(V-1.")) {
    *format = DISK_VIRNAX1;
  } else if (holds(entry_header + kEntryHeaderVersion, 14, "(V-3.")) {
    *format = DISK_VIRNAX3;
  } else {
    return false;
  }
  return true;
}

Status OffsetTable::make() {
  block_ = host().allocate(kMaxDiskModels * 4);
  return block_ ? Status::ok : Status::no_memory;
}

uint32_t OffsetTable::get(uint32_t index) const { return get_u32le(block_.get(), size_t{index} * 4); }

void OffsetTable::set(uint32_t index, uint32_t offset) { put_u32le(block_.get(), size_t{index} * 4, offset); }

bool check_headed_format(File& file, int64_t start, int64_t end, DiskFormat* format) {
  uint8_t header[kFileHeaderSize] = {};
  if (read_at(file, start, header, sizeof header) < 0) return false;
  if (!holds_headed_marker(header)) return false;
  if (!walk_headed_blocks(file, start + kFileHeaderSize, end)) return false;
  *format = DISK_HEADED;
  return true;
}

bool check_v1r5_format(File& file, int64_t start, int64_t end, DiskFormat* format) {
  int64_t p = start;
  uint32_t models = 0;
  do {
    if (++models > kMaxDiskModels) return false;
    p += image_length_at(file, p);
  } while (p < end);
  if (p != end) return false;
  *format = DISK_V1R5;
  return true;
}

bool check_virnax_format(File& file, int64_t start, int64_t end, DiskFormat* format) {
  uint8_t header[kEntryHeaderSize] = {};
  if (read_at(file, start, header, sizeof header) < 0) return false;
  if (!holds_virnax_marker(header, format)) return false;
  int64_t pos = start;
  for (uint32_t models = 1;; ++models) {
    const WalkStep step = step_record(file, &pos, end, header, sizeof header, kEntryHeaderLength);
    if (step != WalkStep::record) return step == WalkStep::file_end && pos == end;
    if (models > kMaxDiskModels) return false;
  }
}

Status read_file_header(File& file, uint8_t* header) {
  size_t total = 0;
  while (total < kFileHeaderSize) {
    int64_t n = file.read(header + total, kFileHeaderSize - total);
    if (n < 0) return Status::failed;
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return Status::ok;
}

Status write_file_header(File& file, const uint8_t* header) {
  return file.write(header, kFileHeaderSize) == static_cast<int64_t>(kFileHeaderSize) ? Status::ok
                                                                                       : Status::failed;
}

std::string owner_user(const uint8_t* owner) {
  char user[kOwnerSize + 1];
  cut_model_owner(owner, user);
  return user;
}

uint32_t image_length(const uint8_t* counts) {
  return static_cast<uint32_t>(kImageHeaderSize) + 4 * uint32_t{get_u16le(counts, 0)} +
         4 * uint32_t{get_u16le(counts, 2)};
}

ModelEntry image_entry(const uint8_t* image, const char* group) {
  StoreLocation location;
  location.drive[0] = 'C';
  std::strncpy(location.group, group, 4);
  // An owner without its "00" can be longer than the user field: its first
  // six characters are kept.
  std::string user = owner_user(image + kHeaderOwner).substr(0, 6);
  std::memcpy(location.user, user.data(), user.size());
  convert_code_page(CP_ACTIVE, working_code_page, location.user, 0);
  ModelEntry model;
  header_entry_to_model(image + kHeaderEntryArea, location, 0, &model);
  return model;
}

Status read_headed_directory(File& file, RecordTable& table, OffsetTable& offsets, int16_t* count) {
  uint8_t file_header[kFileHeaderSize] = {};
  if (read_file_header(file, file_header) != Status::ok) return Status::failed;
  int16_t stated = get_i16le(file_header, kFileHeaderCount);
  int64_t end = file.length();
  int64_t pos = file.tell();
  uint32_t i = 0;
  uint8_t header[kBlockHeaderSize];
  for (;;) {
    const int64_t at = pos;
    const WalkStep step = step_record(file, &pos, end, header, sizeof header, kBlockLength);
    if (step == WalkStep::file_end) break;
    if (step == WalkStep::broken || i == kMaxDiskModels) return Status::failed;
    offsets.set(i, static_cast<uint32_t>(at));
    table.put(i, listed_block_entry(header));
    ++i;
    if (!step_over_revisions(file, &pos, end, get_i16le(header, kBlockRevisions))) return Status::failed;
  }
  // The stated count is not reconciled with the blocks by the format, so
  // only entries that were actually read are given: the smaller number.
  int32_t listed = static_cast<int32_t>(i);
  *count = static_cast<int16_t>(stated < 0 ? 0 : (stated < listed ? stated : listed));
  return Status::ok;
}

Status read_v1r5_directory(File& file, RecordTable& table, OffsetTable& offsets, int16_t* count) {
  int64_t p = file.tell();
  int64_t end = file.length();
  uint32_t i = 0;
  uint8_t image[kImageHeaderSize];
  do {
    if (i == kMaxDiskModels) return Status::failed;
    std::memset(image, 0, sizeof image);
    // The detection's walk proved where the images lie, not that the medium
    // still reads: a failed read would list a blank model for every 256
    // bytes that are left.
    if (read_at(file, p, image, sizeof image) < 0) return Status::failed;
    table.put(i, image_entry(image, "V1R5"));
    offsets.set(i, static_cast<uint32_t>(p));
    bool read_error = false;
    int64_t length = image_length_at(file, p, &read_error);
    if (read_error) return Status::failed;
    p += length;
    ++i;
  } while (p < end);
  file.seek(p);
  *count = static_cast<int16_t>(i);
  return Status::ok;
}

Status read_virnax_directory(File& file, RecordTable& table, OffsetTable& offsets, int16_t* count,
                             DiskFormat format) {
  int64_t end = file.length();
  int64_t pos = file.tell();
  uint32_t i = 0;
  uint8_t header[kEntryHeaderSize];
  uint8_t body[kVirnaxBodyRead];
  for (;;) {
    const int64_t at = pos;
    const WalkStep step = step_record(file, &pos, end, header, sizeof header, kEntryHeaderLength);
    if (step == WalkStep::file_end) break;
    if (step == WalkStep::broken || i == kMaxDiskModels) return Status::failed;
    offsets.set(i, static_cast<uint32_t>(at));
    const int64_t body_pos = at + kEntryHeaderSize;
    std::memset(body, 0, sizeof body);
    // A body may be shorter than what is read of it; a failed read leaves
    // nothing to list.
    if (read_at(file, body_pos, body, sizeof body) < 0) return Status::failed;
    if (format == DISK_VIRNAX3) {
      // Only the name of a later model version is known; the rest stays blank.
      uint8_t blank[kModelEntrySize];
      std::memset(blank, ' ', sizeof blank);
      ModelEntry e = decode_model_entry(blank);
      std::memcpy(e.name, body + kVirnax3Name, sizeof e.name - 1);
      e.name[sizeof e.name - 1] = 0;
      table.put(i, e);
    } else {
      table.put(i, image_entry(body, "ZOL"));
    }
    ++i;
  }
  *count = static_cast<int16_t>(i);
  return Status::ok;
}

}  // namespace zarn
