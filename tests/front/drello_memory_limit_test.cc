// drello under an address-space limit: from the lowest limit at which the
// loader can start it upward, the program never dies of a signal. Without
// parameters it prints the usage; with them the memory message, or, once
// there is room, what it prints without a limit; the status is 1 each time.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/memory_message.h"
#include "support/run_program.h"

namespace zarn {
namespace {

using testing::ProgramRun;

using testing::kMemoryMessage;

constexpr uint64_t kPage = 4096;

// drello with its address space limited to `limit` bytes (0: no limit).
ProgramRun drello_within(uint64_t limit, const std::vector<std::string>& args) {
  return testing::run_program(ZARN_BUILD_DIR "/drello", args, {}, "", 20000, [limit] {
    if (limit == 0) return true;
    const struct rlimit r = {limit, limit};
    return ::setrlimit(RLIMIT_AS, &r) == 0;
  });
}

// The loader (or exec itself) could not start it: status 127, nothing printed.
bool started(const ProgramRun& run) { return !(run.exit_status == 127 && run.out.empty()); }

TEST(DrelloMemoryLimit, NoLimitAboveTheLoadersEndsInASignal) {
#ifdef ZARN_SANITIZED
  GTEST_SKIP() << "a sanitizer's run time maps far more than such a limit allows";
#endif
  const ProgramRun usage = drello_within(0, {});
  const ProgramRun bad_option = drello_within(0, {"op=3"});
  ASSERT_EQ(usage.exit_status, 1);
  ASSERT_EQ(bad_option.exit_status, 1);
  ASSERT_NE(bad_option.out, kMemoryMessage);

  // The lowest limit at which it starts, in pages, by halving.
  uint64_t low = 1, high = (256u << 20) / kPage;
  ASSERT_TRUE(started(drello_within(high * kPage, {}))) << "drello does not start within 256 MiB";
  while (low + 1 < high) {
    const uint64_t mid = (low + high) / 2;
    (started(drello_within(mid * kPage, {})) ? high : low) = mid;
  }
  const uint64_t lowest = high * kPage;

  // Every page from there up to 2 MiB above it (where the old program's
  // record table of 30,000 entries and the run's start fit).
  int memory_messages = 0, runs = 0;
  for (uint64_t limit = lowest; limit <= lowest + (2u << 20); limit += kPage) {
    SCOPED_TRACE("address space limited to " + std::to_string(limit) + " bytes");
    const ProgramRun bare = drello_within(limit, {});
    EXPECT_NE(bare.exit_status, -1) << "killed by a signal: " << bare.err;
    if (started(bare)) {
      EXPECT_EQ(bare.exit_status, 1) << bare.err;
      EXPECT_EQ(bare.out, usage.out);
    }
    const ProgramRun with_parameters = drello_within(limit, {"op=3"});
    EXPECT_NE(with_parameters.exit_status, -1) << "killed by a signal: " << with_parameters.err;
    if (started(with_parameters)) {
      ++runs;
      EXPECT_EQ(with_parameters.exit_status, 1) << with_parameters.err;
      const bool short_of_memory = with_parameters.out == kMemoryMessage;
      memory_messages += short_of_memory ? 1 : 0;
      EXPECT_TRUE(short_of_memory || with_parameters.out == bad_option.out) << with_parameters.out;
    }
    if (::testing::Test::HasFailure()) break;
  }
  // The band was reached: runs that started and found too little memory.
  EXPECT_GT(runs, 0);
  EXPECT_GT(memory_messages, 0);
}

}  // namespace
}  // namespace zarn
