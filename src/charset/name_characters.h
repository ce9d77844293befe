// Whether a text may be used in a store name.
#pragma once

#include <cstdint>

namespace zarn {

// 0 when every character of `text`, taken into the store's set, is allowed
// in a name; 1 when one is not; STATUS_NO_MEMORY when no memory could be had
// for the working copy.
int16_t check_name_characters(const char* text);

}  // namespace zarn
