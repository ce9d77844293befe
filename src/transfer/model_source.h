// Where one model's bytes lie in a transfer file: its entry as the target
// receives it, its model file's bytes and its revision blocks.
#pragma once

#include <cstdint>

#include "platform/host.h"
#include "store/model_entry.h"
#include "store/model_write.h"
#include "base/status.h"
#include "transfer/disk_format.h"

namespace zarn {

// The bytes read ahead with a model's header, so that a small model needs
// no second read.
inline constexpr size_t kModelReadAhead = 8192;

// Reads the description of the model at `offset` (its BlockHeader, model
// image or EntryHeader) of a DISK_HEADED, DISK_V1R5 or DISK_VIRNAX1 file:
//   headed: the entry from the block header (name converted from the
//     store's set), the L data bytes after it, then its revision blocks;
//   images: the entry from the image's entry area (nothing converted), the
//     whole image of 256 + 4A + 4B bytes (after the 128-byte entry header
//     of a VIRNAX 1 entry).
// 0; 1 when the header cannot be read, or the format is not imported. The
// format's entry in the format table names its reader.
Status read_model_source(File& disk, uint32_t offset, DiskFormat format, ModelSource* out);

// The readers of the formats (into a cleared `out`): a headed file's model
// block; a V1R5 model image; a VIRNAX 1 entry's image after its entry header.
Status read_block_source(File& disk, uint32_t offset, ModelSource* out);
Status read_image_source(File& disk, uint32_t offset, ModelSource* out);
Status read_virnax1_source(File& disk, uint32_t offset, ModelSource* out);

}  // namespace zarn
