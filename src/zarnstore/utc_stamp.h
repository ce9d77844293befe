// The time in UTC as the names that zarnstore gives what it sets aside
// take it: 20260314T101500Z (a set-aside journal, a group moved aside).
#pragma once

#include <string>

namespace zarn {

std::string utc_stamp();

}  // namespace zarn
