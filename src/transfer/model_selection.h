// Selection of models by name: from one record table into another, in the
// order of the source.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "store/record_table.h"

namespace zarn {

inline constexpr int16_t MATCH_NAME_PATTERN = 0;  // position by position, "?" any one character
inline constexpr int16_t MATCH_NAME_TEXT = 1;     // the pattern occurs in the name
inline constexpr int16_t MATCH_MODEL_TEXT = 2;    // the pattern occurs in the model text
inline constexpr int16_t MATCH_NAME_OR_TEXT = 3;  // 1, or else 2

// Whether the 20-character name matches the 20-character pattern. All 20
// positions are compared, NULs included; case counts.
bool is_name_pattern_match(const char* name, const char* pattern);

// Puts each of the first `count` entries of table `source` that the pattern
// selects in `mode` into table `destination` (which has room for `count`),
// and gives their number in `selected`.
void select_models(const RecordTable& source, uint32_t count, const char* pattern, int16_t mode,
                   RecordTable& destination, uint32_t* selected);

}  // namespace zarn
