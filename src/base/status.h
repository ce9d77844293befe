// The system's 16-bit results: 0 success, 1 a failure that needs no detail
// (or was already reported), negative codes with the meanings below. The
// 16-bit value is what files and reports carry: code() gives it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace zarn {

enum class [[nodiscard]] Status : int16_t {
  ok = 0,
  failed = 1,
  not_found = -102,          // path missing, or a search found nothing
  no_write_access = -103,    // missing, or read-only
  no_read_access = -104,     // missing, or unreadable
  open_failed = -105,        // cannot be opened or created
  source_unreadable = -110,  // copy source cannot be read
  cannot_create = -111,      // target cannot be created or completed
  drive_not_ready = -120,    // removable drive empty or protected
  write_failed = -121,       // a copy could not write all bytes
  no_memory = -130,
  bad_name_input = -131,     // drawing identifier edit refused
  bad_name_pattern = -132,   // drawing identifier pattern refused
  model_read_only = -133,
  model_protected = -134,
};

// The 16-bit value, where a status is stored or shown.
constexpr int16_t code(Status s) { return static_cast<int16_t>(s); }

constexpr std::string_view status_name(Status s) {
  switch (s) {
    case Status::ok: return "ok";
    case Status::failed: return "failed";
    case Status::not_found: return "not_found";
    case Status::no_write_access: return "no_write_access";
    case Status::no_read_access: return "no_read_access";
    case Status::open_failed: return "open_failed";
    case Status::source_unreadable: return "source_unreadable";
    case Status::cannot_create: return "cannot_create";
    case Status::drive_not_ready: return "drive_not_ready";
    case Status::write_failed: return "write_failed";
    case Status::no_memory: return "no_memory";
    case Status::bad_name_input: return "bad_name_input";
    case Status::bad_name_pattern: return "bad_name_pattern";
    case Status::model_read_only: return "model_read_only";
    case Status::model_protected: return "model_protected";
  }
  return "unnamed";
}

// The name and the code ("no_memory (-130)"), as test failures show a
// status. What the programs print of a status is its code().
inline std::ostream& operator<<(std::ostream& out, Status s) {
  return out << status_name(s) << " (" << code(s) << ")";
}

}  // namespace zarn
