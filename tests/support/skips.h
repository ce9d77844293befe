// Skipping a test for want of something on the machine. A tool or service
// that the suite needs and the machine lacks (man, smbd, lintian ...) skips
// the test with its reason; where the run says that nothing may be missing
// (ZARN_TESTS_STRICT=1, as CI runs the suite after installing every
// prerequisite), the same test fails instead, so that a skip cannot hide a
// part of the system that the README promises is tested. A test that needs
// root skips without it in either case: the suite is also run as root.
#pragma once

#include <gtest/gtest.h>

namespace zarn::testing {

// Read once by the test programs' entry, before it clears the variables
// the programs read.
void note_skip_policy();
bool missing_is_failure();

}  // namespace zarn::testing

// if (!have("smbd")) ZARN_SKIP_MISSING("smbd is not installed");
#define ZARN_SKIP_MISSING(reason)                                      \
  do {                                                                 \
    if (::zarn::testing::missing_is_failure()) {                       \
      FAIL() << "needed by the suite and missing here: " << (reason); \
    } else {                                                           \
      GTEST_SKIP() << (reason);                                        \
    }                                                                  \
  } while (false)
