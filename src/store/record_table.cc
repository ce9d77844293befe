/*
 * Holds a record table's storage: one host block sized as entries times the entry size, with the
 * count kept beside it and whole entries copied in and out by index.
 */
#include "store/record_table.h"

#include <cstring>
#include <utility>

namespace zarn {

Status RecordTable::make(uint32_t entries) {
  // The old block goes before the new one is requested, so both are never held at once.
  release();
  Memory block = host().allocate(static_cast<size_t>(entries) * kModelEntrySize);
  if (!block) return Status::no_memory;
  block_ = std::move(block);
  entries_ = entries;
  return Status::ok;
}

Status RecordTable::resize(uint32_t entries) {
  if (!block_) return Status::no_memory;
  Memory block = host().allocate(static_cast<size_t>(entries) * kModelEntrySize);
  if (!block) return Status::no_memory;  // the old block stays in place
  // Going from 10 entries to 4 copies 4 x 49 = 196 bytes; going from 4 to 10 copies the same 196
  // and leaves entries 4 to 9 as allocate returned them.
  const uint32_t keep = entries < entries_ ? entries : entries_;
  std::memcpy(block.get(), block_.get(), static_cast<size_t>(keep) * kModelEntrySize);
  block_ = std::move(block);
  entries_ = entries;
  return Status::ok;
}

void RecordTable::release() {
  block_.reset();
  entries_ = 0;
}

void RecordTable::get_bytes(uint32_t index, uint8_t* out49) const { std::memcpy(out49, slot(index), kModelEntrySize); }

void RecordTable::put_bytes(uint32_t index, const uint8_t* entry49) {
  std::memcpy(slot(index), entry49, kModelEntrySize);
}

}  // namespace zarn
