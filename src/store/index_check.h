// The check of one user index file: its header and its two lists agree.
// Used after failed updates (tests) and by the maintenance command.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/store_target.h"
#include "base/status.h"

namespace zarn {

struct IndexCheckReport {
  uint16_t entries = 0;       // records met on the entry list
  uint16_t free_records = 0;  // records met on the free list
  std::string problem;        // the first problem found; empty when sound
  bool is_sound() const { return problem.empty(); }
};

// Checks the index file at path (a DOS or host path):
// - the file holds the header and every record the lists name; record
//   numbers lie within 1 to 9999 and below the header's next record;
// - the entry list runs from first to last over link A, each record's link B
//   names the record before it, without a cycle, and holds entry count
//   records; each entry's key ends in its own record number and begins with
//   the header's user number;
// - the free list runs from free top to free bottom over link B, each
//   record's link A names the record above it (0 at the top);
// - no record is on both lists and every record below next record is on one.
// ok when the file was checked, the report telling whether it is sound;
// -105 when the file cannot be read; -130 without memory for it.
Status check_index_file(std::string_view path, IndexCheckReport* report);

// The same for the index file of the target's user.
Status check_user_index(const StoreTarget& user, IndexCheckReport* report);

}  // namespace zarn
