// Record tables: numbered arrays of 49-byte model entries, handles 1 to 5,
// made and released last-first. The registry is process-wide.
#pragma once

#include <cstdint>

#include "store/model_entry.h"
#include "base/status.h"

namespace zarn {

inline constexpr int16_t kMaxRecordTables = 5;

Status record_table_alloc(int16_t* handle, uint32_t entries);
Status record_table_resize(int16_t handle, uint32_t entries);
Status record_table_free(int16_t handle);
Status record_table_get(int16_t handle, uint32_t index, uint8_t* out49);
Status record_table_put(int16_t handle, uint32_t index, const uint8_t* entry49);
// The same, through the decoded record.
Status record_table_get(int16_t handle, uint32_t index, ModelEntry* out);
Status record_table_put(int16_t handle, uint32_t index, const ModelEntry& entry);

// Number of tables that exist now (for tests of the release order).
int16_t record_table_count();

// Owns one table for a scope. Declare owners in the order the tables are
// made, so that their destructors release them last-first.
class ScopedRecordTable {
 public:
  ScopedRecordTable() = default;
  ~ScopedRecordTable() { release(); }
  ScopedRecordTable(const ScopedRecordTable&) = delete;
  ScopedRecordTable& operator=(const ScopedRecordTable&) = delete;

  Status make(uint32_t entries);
  void release();
  bool made() const { return handle_ > 0; }
  int16_t handle() const { return handle_; }
  ModelEntry get(uint32_t index) const;
  void put(uint32_t index, const ModelEntry& e) const;

 private:
  int16_t handle_ = 0;
};

}  // namespace zarn
