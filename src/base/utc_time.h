// The time now in UTC, in the two forms the store's texts take it.
#pragma once

#include <string>

namespace zarn {

enum class UtcForm {
  iso,      // 2026-03-14T10:15:00Z: a history line
  compact,  // 20260314T101500Z: a name zarnstore gives what it sets aside
};

std::string utc_time_now(UtcForm form);

}  // namespace zarn
