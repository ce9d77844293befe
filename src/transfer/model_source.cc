#include "transfer/model_source.h"

#include <algorithm>
#include <cstring>

#include "charset/code_page.h"
#include "platform/bytes.h"
#include "store/model_files.h"
#include "transfer/format_table.h"
#include "transfer/transfer_format.h"

namespace zarn {
namespace {

// Reads what there is of [offset, offset + count) into out; false on an error.
bool read_some(File& disk, uint64_t offset, size_t count, std::vector<uint8_t>* out) {
  out->resize(count);
  const int64_t got = disk.read_at(static_cast<int64_t>(offset), out->data(), count);
  if (got < 0) return false;
  out->resize(static_cast<size_t>(got));
  return true;
}

// The whole image of 256 + 4A + 4B bytes at `start`.
Status read_image_at(File& disk, uint64_t start, ModelSource* out) {
  std::vector<uint8_t> bytes;
  if (!read_some(disk, start, kModelReadAhead, &bytes) || bytes.size() < kImageHeaderSize + 4) return Status::failed;
  StoreLocation none;
  header_entry_to_model(bytes.data() + kHeaderEntryArea, none, 0, &out->entry);
  out->length = image_length(bytes.data() + kImageCounts);
  out->offset = start;
  out->head = std::move(bytes);
  if (out->head.size() > out->length) out->head.resize(out->length);
  return Status::ok;
}

}  // namespace

Status read_block_source(File& disk, uint32_t offset, ModelSource* out) {
  std::vector<uint8_t> bytes;
  if (!read_some(disk, offset, kBlockHeaderSize + kModelReadAhead, &bytes) || bytes.size() < kBlockHeaderSize)
    return Status::failed;
  const uint8_t* h = bytes.data();
  const ModelEntry block = decode_model_entry(h + kBlockEntry);
  ModelEntry& e = out->entry;
  std::memcpy(e.name, block.name, strnlen(block.name, sizeof e.name - 1));
  // The block holds the name in the store's set, and the index converts the
  // working set to it: taken unconverted it would be converted twice.
  if (e.name[0] != 0) convert_code_page(CP_STORE, working_code_page, e.name, 0);
  std::memcpy(e.key, block.key, strnlen(block.key, sizeof e.key - 1));
  e.p_flag = block.p_flag;
  e.access = block.access;
  e.o_flag = block.o_flag;
  out->length = get_u32le(h, kBlockLength);
  out->offset = static_cast<uint64_t>(offset) + kBlockHeaderSize;
  out->head.assign(bytes.begin() + kBlockHeaderSize, bytes.end());
  if (out->head.size() > out->length) out->head.resize(out->length);

  // The revision blocks follow the data, each a header and its bytes.
  const int16_t count = get_i16le(h, kBlockRevisions);
  uint64_t at = out->offset + out->length;
  for (int16_t i = 0; i < count; ++i) {
    uint8_t r[kBlockHeaderSize];
    if (disk.read_at(static_cast<int64_t>(at), r, sizeof r) != static_cast<int64_t>(sizeof r)) {
      out->revisions_whole = false;
      break;
    }
    RevisionSource rev;
    rev.length = get_u32le(r, kBlockLength);
    rev.number = get_i16le(r, kBlockRevisions);
    rev.offset = at + kBlockHeaderSize;
    out->revisions.push_back(rev);
    at = rev.offset + rev.length;
  }
  return Status::ok;
}

Status read_image_source(File& disk, uint32_t offset, ModelSource* out) { return read_image_at(disk, offset, out); }

Status read_virnax1_source(File& disk, uint32_t offset, ModelSource* out) {
  // The entry header is skipped, but it must be there.
  std::vector<uint8_t> entry_header;
  if (!read_some(disk, offset, kEntryHeaderSize, &entry_header) || entry_header.size() < kEntryHeaderSize)
    return Status::failed;
  return read_image_at(disk, static_cast<uint64_t>(offset) + kEntryHeaderSize, out);
}

Status read_model_source(File& disk, uint32_t offset, DiskFormat format, ModelSource* out) {
  *out = ModelSource();
  const TransferFormat* f = find_transfer_format(format);
  if (!f || !importable(*f)) return Status::failed;
  return f->read_source(disk, offset, out);
}

}  // namespace zarn
