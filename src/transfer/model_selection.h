// Selection of models by name: from one record table into another, in the
// order of the source.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zarn {

inline constexpr int16_t MATCH_NAME_PATTERN = 0;  // position by position, "?" any one character
inline constexpr int16_t MATCH_NAME_TEXT = 1;     // the pattern occurs in the name
inline constexpr int16_t MATCH_MODEL_TEXT = 2;    // the pattern occurs in the model text
inline constexpr int16_t MATCH_NAME_OR_TEXT = 3;  // 1, or else 2

// 0 when the 20-character name matches the 20-character pattern, else 1.
// All 20 positions are compared, NULs included; case counts.
Status match_name_pattern(const char* name, const char* pattern);

// Puts each of the first `count` entries of table `source` that the pattern
// selects in `mode` into table `destination` (which has room for `count`),
// and gives their number in `selected`. Always 0.
Status select_models(int16_t source, uint32_t count, const char* pattern, int16_t mode,
                     int16_t destination, uint32_t* selected);

}  // namespace zarn
