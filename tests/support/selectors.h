// The selector DRELLO passes to the import: any group, any user, every name.
#pragma once

#include <cstring>

#include "store/model_entry.h"

namespace zarn::testing {

inline ModelEntry every_model_selector() {
  ModelEntry s;
  std::memcpy(s.location.group, "    ", 5);
  std::memcpy(s.location.user, "      ", 7);
  std::memcpy(s.name, "????????????????????", 21);
  return s;
}

}  // namespace zarn::testing
