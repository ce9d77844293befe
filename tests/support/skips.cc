/*
 * Keeps one flag per program, false until note_skip_policy runs; only the exact value "1" sets it.
 */
#include "support/skips.h"

#include <stdlib.h>

#include <string_view>

namespace zarn::testing {
namespace {

bool strict = false;

}  // namespace

void note_skip_policy() {
  const char* value = ::getenv("ZARN_TESTS_STRICT");
  strict = value != nullptr && std::string_view(value) == "1";
}

bool missing_is_failure() { return strict; }

}  // namespace zarn::testing
