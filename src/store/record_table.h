// Record tables: arrays of 49-byte model entries in one block, entry i at
// byte i x 49. Each table is owned by the operation that makes it and is
// released by its destructor; declare the owners in the order the tables
// are made, so that they are released last-first.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "platform/host.h"
#include "store/model_entry.h"

namespace zarn {

class RecordTable {
 public:
  RecordTable() = default;
  RecordTable(RecordTable&&) noexcept = default;
  RecordTable& operator=(RecordTable&&) noexcept = default;
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;
  ~RecordTable() = default;

  // A table of n entries (0 allowed), in place of the one held; no_memory
  // when the block cannot be had, and nothing is held then.
  Status make(uint32_t entries);
  // Room for n entries, keeping those that fit; no_memory when the table is
  // not made or the new block cannot be had (the old one stays then).
  Status resize(uint32_t entries);
  void release();
  bool is_made() const { return static_cast<bool>(block_); }
  uint32_t entries() const { return entries_; }

  // The table does not check indexes: its users keep within its entries.
  ModelEntry get(uint32_t index) const { return decode_model_entry(slot(index)); }
  void put(uint32_t index, const ModelEntry& entry) { encode_model_entry(entry, slot(index)); }
  void get_bytes(uint32_t index, uint8_t* out49) const;
  void put_bytes(uint32_t index, const uint8_t* entry49);

 private:
  uint8_t* slot(uint32_t index) const { return block_.get() + static_cast<size_t>(index) * kModelEntrySize; }

  Memory block_;
  uint32_t entries_ = 0;
};

}  // namespace zarn
