/*
 * Checks what the driver's memory check returns and prints, and which drive, group and user names
 * it accepts as a target. The memory tests swap in a fault-injecting host, so that a refused
 * allocation can be staged and console text captured. The name test is a table and sets up no
 * host.
 */
#include "front/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/testing/faulty_host.h"
#include "report/output.h"
#include "store/record_table.h"
#include "support/memory_message.h"

namespace zarn {
namespace {

class DriverPiecesTest : public ::testing::Test {
 protected:
  DriverPiecesTest() : faulty_(host()), scoped_(&faulty_) { faulty_.capture_console(true); }
  // Must stay declared before scoped_: members are built in this order and destroyed in reverse,
  // so the host exists before it is installed and outlives that.
  FaultyHost faulty_;
  ScopedHost scoped_;
  Output out_;
};

TEST_F(DriverPiecesTest, MemoryCheckReleasesItsTable) {
  EXPECT_TRUE(check_memory(out_));
  EXPECT_EQ(faulty_.console_out(), "");
}

TEST_F(DriverPiecesTest, MemoryCheckPrintsTheWholeMessageWhenNoTableCanBeHad) {
  faulty_.fail_allocations(true);
  EXPECT_FALSE(check_memory(out_));
  EXPECT_EQ(faulty_.console_out(), testing::kMemoryMessage);
}

// snprintf cuts a name longer than its field and still terminates it, so a case must fit to be
// tested whole.
StoreLocation location(const char* drive, const char* group, const char* user) {
  StoreLocation l;
  std::snprintf(l.drive, sizeof l.drive, "%s", drive);
  std::snprintf(l.group, sizeof l.group, "%s", group);
  std::snprintf(l.user, sizeof l.user, "%s", user);
  return l;
}

TEST(TargetNames, OnlyNamesThatStayInsideTheStore) {
  struct Case {
    const char* drive;
    const char* group;
    const char* user;
    bool want;
  };
  // An empty user passes (Z, G), but an empty drive or group does not.
  const Case cases[] = {
      {"C", "GRP1", "SMITH", true},
      {"Z", "G", "", true},
      {"A", "!#$%", "&'()-@", true},
      {"C", "^_`{", "}~9", true},
      {"c", "G", "U", false},  // the scan raises letters: a lower-case drive is not one
      {"1", "G", "U", false},
      {":", "G", "U", false},
      {"", "G", "U", false},
      {"C", "", "U", false},
      {"C", "..", "U", false},
      {"C", "G", "..", false},
      {"C", "A/B", "U", false},
      {"C", "A\\B", "U", false},
      {"C", "G", "A:B", false},
      {"C", "G*", "U", false},
      {"C", "G", "U?", false},
      {"C", "G H", "U", false},
      {"C", "G", "U,V", false},
      {"C", "G\t", "U", false},
      {"C", "G", "\xC4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive) + ":" + c.group + "," + c.user);
    EXPECT_EQ(target_names_are_safe(location(c.drive, c.group, c.user)), c.want);
  }
}

}  // namespace
}  // namespace zarn
