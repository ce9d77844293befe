#include "store/record_table.h"

#include <cstring>

#include "platform/host.h"

namespace zarn {
namespace {

struct Registry {
  int16_t count = 0;
  Memory blocks[kMaxRecordTables + 1];  // index 1..5
  uint32_t sizes[kMaxRecordTables + 1] = {};
};

Registry& registry() {
  static Registry r;
  return r;
}

uint8_t* slot(int16_t handle, uint32_t index) {
  return registry().blocks[handle].get() + static_cast<size_t>(index) * kModelEntrySize;
}

}  // namespace

Status record_table_alloc(int16_t* handle, uint32_t entries) {
  Registry& r = registry();
  if (r.count >= kMaxRecordTables) return STATUS_NO_MEMORY;
  Memory block = host().allocate(static_cast<size_t>(entries) * kModelEntrySize);
  if (!block) return STATUS_NO_MEMORY;
  r.count = static_cast<int16_t>(r.count + 1);
  r.blocks[r.count] = std::move(block);
  r.sizes[r.count] = entries;
  *handle = r.count;
  return STATUS_OK;
}

Status record_table_resize(int16_t handle, uint32_t entries) {
  Registry& r = registry();
  if (handle < 1 || handle > r.count) return STATUS_NO_MEMORY;
  Memory block = host().allocate(static_cast<size_t>(entries) * kModelEntrySize);
  if (!block) return STATUS_NO_MEMORY;  // the old block stays in place
  uint32_t keep = entries < r.sizes[handle] ? entries : r.sizes[handle];
  std::memcpy(block.get(), r.blocks[handle].get(), static_cast<size_t>(keep) * kModelEntrySize);
  r.blocks[handle] = std::move(block);
  r.sizes[handle] = entries;
  return STATUS_OK;
}

Status record_table_free(int16_t handle) {
  Registry& r = registry();
  if (handle >= 1 && handle <= kMaxRecordTables) {
    r.blocks[handle].reset();
    r.sizes[handle] = 0;
  }
  if (r.count > 0) r.count = static_cast<int16_t>(r.count - 1);
  return STATUS_OK;
}

Status record_table_get(int16_t handle, uint32_t index, uint8_t* out49) {
  std::memcpy(out49, slot(handle, index), kModelEntrySize);
  return STATUS_OK;
}

Status record_table_put(int16_t handle, uint32_t index, const uint8_t* entry49) {
  std::memcpy(slot(handle, index), entry49, kModelEntrySize);
  return STATUS_OK;
}

Status record_table_get(int16_t handle, uint32_t index, ModelEntry* out) {
  *out = decode_model_entry(slot(handle, index));
  return STATUS_OK;
}

Status record_table_put(int16_t handle, uint32_t index, const ModelEntry& entry) {
  encode_model_entry(entry, slot(handle, index));
  return STATUS_OK;
}

int16_t record_table_count() { return registry().count; }

Status ScopedRecordTable::make(uint32_t entries) {
  release();
  int16_t h = 0;
  Status s = record_table_alloc(&h, entries);
  if (s == STATUS_OK) handle_ = h;
  return s;
}

void ScopedRecordTable::release() {
  if (handle_ > 0) record_table_free(handle_);
  handle_ = 0;
}

ModelEntry ScopedRecordTable::get(uint32_t index) const {
  ModelEntry e;
  record_table_get(handle_, index, &e);
  return e;
}

void ScopedRecordTable::put(uint32_t index, const ModelEntry& e) const { record_table_put(handle_, index, e); }

}  // namespace zarn
