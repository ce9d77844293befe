// The transfer file in its four formats: detection of the format
// from the content alone, and the directory listing that the import works
// from (one model entry and one file offset per model).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host.h"
#include "store/model_entry.h"
#include "store/record_table.h"
#include "base/status.h"
#include "transfer/disk_format.h"

namespace zarn {

// A directory holds at most this many models; a file with more is refused.
inline constexpr uint32_t kMaxDiskModels = 10000;
// Offsets are 32-bit in every format; a longer file cannot be described.
inline constexpr int64_t kMaxDiskFileLength = 0xFFFFFFFFll;

inline constexpr size_t kFileHeaderSize = 28;
inline constexpr size_t kBlockHeaderSize = 256;
inline constexpr size_t kEntryHeaderSize = 128;
inline constexpr size_t kImageHeaderSize = 256;
// What the VIRNAX reader takes of a body.
inline constexpr size_t kVirnaxBodyRead = 400;

// FileHeader fields.
inline constexpr size_t kFileHeaderCount = 0;
inline constexpr size_t kFileHeaderProduct = 2;
inline constexpr const char* kProductLineText = "TORVI VEXAL ZARN V1R6";

// BlockHeader fields (model and revision blocks).
inline constexpr size_t kBlockLength = 0;
inline constexpr size_t kBlockRevisions = 4;  // revision blocks; a revision number in a revision block
// The model entry in the store's 49-byte form (encode_model_entry), its
// names in the store's set.
inline constexpr size_t kBlockEntry = 6;

// EntryHeader fields.
inline constexpr size_t kEntryHeaderLength = 0;
inline constexpr size_t kEntryHeaderVersion = 16;
inline constexpr const char* kVirnax1VersionText = "VIRNAX(V-1.60)";

// Model image fields (header base 0). A model image is a model file as the
// store holds it, untagged: its owner and entry area lie where
// store/model_files.h places them (kHeaderOwner, kHeaderEntryArea).
inline constexpr size_t kImageCounts = 256;
inline constexpr size_t kVirnax3Name = 40;

// One 32-bit file offset per directory entry, in one 40000-byte block.
class OffsetTable {
 public:
  Status make();  // 0, or -130 when the block cannot be had
  void release() { block_.reset(); }
  bool made() const { return block_ != nullptr; }
  uint32_t get(uint32_t index) const;
  void set(uint32_t index, uint32_t offset);

 private:
  Memory block_;
};

// 0 with the format code set, or 1 when the file is not recognised. Starts
// at the file's current position (its start) and returns there. It runs the
// checks of the format table (transfer/format_table.cc) in its order.
Status detect_disk_format(File& file, DiskFormat* format);

// The recognition checks of the formats over [start, end) of the file: each
// true with the code found in *format when the file's first header holds the
// format's marker (none for V1R5) and a walk over its records ends exactly
// at `end` with no more than kMaxDiskModels. The VIRNAX check tells VIRNAX 1
// from VIRNAX 3 and sets *format from the marker before it walks.
bool check_headed_format(File& file, int64_t start, int64_t end, DiskFormat* format);
bool check_v1r5_format(File& file, int64_t start, int64_t end, DiskFormat* format);
bool check_virnax_format(File& file, int64_t start, int64_t end, DiskFormat* format);

// Each lists the models of a file whose format was just detected, from its
// start: the entries into `table` (room for kMaxDiskModels), their offsets into
// `offsets`, their number into `count`. 0 listed; 1 the file header cannot
// be read (headed), or the file is not one that the detection accepts.
Status read_headed_directory(File& file, RecordTable& table, OffsetTable& offsets, int16_t* count);
Status read_v1r5_directory(File& file, RecordTable& table, OffsetTable& offsets, int16_t* count);
Status read_virnax_directory(File& file, RecordTable& table, OffsetTable& offsets, int16_t* count,
                             DiskFormat format);

// The 28 bytes of a FileHeader at the current position. 1 only when the read
// or write itself fails; a short read leaves the rest of `header` as it was.
Status read_file_header(File& file, uint8_t* header);
Status write_file_header(File& file, const uint8_t* header);

// The markers of the formats in the first header of a file: "VEXAL" in the
// product line of a FileHeader (offsets 2 to 25); "(V-1." (VIRNAX 1) or else
// "(V-3." (VIRNAX 3) in the version text of an EntryHeader (16 to 29).
bool holds_headed_marker(const uint8_t* file_header);
bool holds_virnax_marker(const uint8_t* entry_header, DiskFormat* format);

// Converts the text of a fixed field in place, up to its terminator and at
// most `width` bytes (the names of a block header are in the store's set).
void convert_field_text(int16_t from, int16_t to, char* field, size_t width);

// The user name in the 8-byte owner field of a model image: the text up to a
// NUL, cut where the first "00" that ends the text or stands before a blank
// begins ("ABC00   " gives ABC, "A00B00  " gives A00B).
std::string owner_user(const uint8_t* owner);

// The length of a model image, 256 + 4A + 4B, from its two counts (the four
// bytes at kImageCounts).
uint32_t image_length(const uint8_t* counts);

// The directory entry of a model image: drive C, the given group, the owner's
// user (its first 6 characters), name, key and flags from the entry area.
ModelEntry image_entry(const uint8_t* image, const char* group);

}  // namespace zarn
