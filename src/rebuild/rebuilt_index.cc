// A user's new index file, made in memory from the models of its table: the
// entry list in table order, and the free list of the record numbers between.
#include <cstdio>
#include <cstring>
#include <vector>

#include "rebuild/group_rebuild.h"
#include "store/store_target.h"
#include "store/user_index.h"

namespace zarn {
namespace {

constexpr int kHighestRecord = 9999;

// The record number in a key's last four characters (repaired keys all
// hold one from 1 to 9999).
uint16_t record_number(const char* key) {
  int n = 0;
  for (int i = 2; i < 6; ++i) n = n * 10 + (key[i] - '0');
  return static_cast<uint16_t>(n);
}

// A free record: 20 blanks and the record's own key.
ModelEntry blank_entry(int user_number, int record) {
  ModelEntry e;
  std::memset(e.name, ' ', 20);
  e.p_flag = 1;
  e.access = ACCESS_RW;
  e.o_flag = 0;
  std::snprintf(e.key, sizeof e.key, "%.6s", format_model_key(user_number, record).c_str());
  return e;
}

}  // namespace

std::vector<uint8_t> rebuilt_index_image(uint16_t user_number, const FoundModels& models) {
  const uint32_t count = models.count();
  std::vector<uint8_t> image = new_index_image(user_number);
  std::vector<bool> used(kHighestRecord + 1, false);
  IndexHeader header;
  header.user_number = user_number;

  std::vector<uint16_t> records(count);
  for (uint32_t i = 0; i < count; ++i) records[i] = record_number(models.get(i).key);
  uint16_t highest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    IndexEntry entry;
    model_to_entry(models.get(i), &entry);
    const uint16_t next = i + 1 < count ? records[i + 1] : 0;
    const uint16_t previous = i > 0 ? records[i - 1] : 0;
    put_index_record(image, records[i], next, previous, entry);
    used[records[i]] = true;
    if (records[i] > highest) highest = records[i];
  }
  header.first = count > 0 ? records[0] : 0;
  header.last = count > 0 ? records[count - 1] : 0;
  header.next_record = static_cast<uint16_t>(highest + 1);
  header.entry_count = static_cast<uint16_t>(count);

  std::vector<uint16_t> free_records;
  for (int r = 1; r < highest; ++r)
    if (!used[r]) free_records.push_back(static_cast<uint16_t>(r));
  for (size_t k = 0; k < free_records.size(); ++k) {
    IndexEntry entry;
    model_to_entry(blank_entry(user_number, free_records[k]), &entry);
    const uint16_t above = k + 1 < free_records.size() ? free_records[k + 1] : 0;
    const uint16_t below = k > 0 ? free_records[k - 1] : 0;
    put_index_record(image, free_records[k], above, below, entry);
  }
  header.free_bottom = free_records.empty() ? 0 : free_records.front();
  header.free_top = free_records.empty() ? 0 : free_records.back();

  put_index_header(image, header);
  return image;
}

}  // namespace zarn
