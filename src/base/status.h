// The system's 16-bit results: 0 success, 1 a failure that needs no detail
// (or was already reported), negative codes with the meanings below.
#pragma once

#include <cstdint>

namespace zarn {

using Status = int16_t;

inline constexpr Status STATUS_OK = 0;
inline constexpr Status STATUS_FAILED = 1;
inline constexpr Status STATUS_NOT_FOUND = -102;          // path missing, or a search found nothing
inline constexpr Status STATUS_NO_WRITE_ACCESS = -103;    // missing, or read-only
inline constexpr Status STATUS_NO_READ_ACCESS = -104;     // missing, or unreadable
inline constexpr Status STATUS_OPEN_FAILED = -105;        // cannot be opened or created
inline constexpr Status STATUS_SOURCE_UNREADABLE = -110;  // copy source cannot be read
inline constexpr Status STATUS_CANNOT_CREATE = -111;      // target cannot be created or completed
inline constexpr Status STATUS_DRIVE_NOT_READY = -120;    // removable drive empty or protected
inline constexpr Status STATUS_WRITE_FAILED = -121;       // a copy could not write all bytes
inline constexpr Status STATUS_NO_MEMORY = -130;
inline constexpr Status STATUS_BAD_NAME_INPUT = -131;     // drawing identifier edit refused
inline constexpr Status STATUS_BAD_NAME_PATTERN = -132;   // drawing identifier pattern refused
inline constexpr Status STATUS_MODEL_READ_ONLY = -133;
inline constexpr Status STATUS_MODEL_PROTECTED = -134;

}  // namespace zarn
