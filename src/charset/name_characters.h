// Whether a text may be used in a store name.
#pragma once

#include <cstdint>

namespace zarn {

// What check_name_characters found.
enum class [[nodiscard]] NameCheck : int16_t {
  allowed = 0,     // every character may stand in a name
  refused = 1,     // one may not
  no_memory = -130,  // no memory could be had for the working copy
};

// Whether every character of `text`, taken into the store's set, is allowed
// in a name.
NameCheck check_name_characters(const char* text);

}  // namespace zarn
