// The transfer file formats. The codes share their numbers with some status
// codes, but they are only kept in a format variable and compared, never
// returned as a status.
#pragma once

#include <cstdint>

namespace zarn {

enum DiskFormat : int16_t {
  DISK_HEADED = -100,   // file header, then model blocks with revision blocks
  DISK_V1R5 = -101,     // model images back to back
  DISK_VIRNAX3 = -102,  // entry headers with bodies of a later model version
  DISK_VIRNAX1 = -103,  // entry headers with model images
};

}  // namespace zarn
