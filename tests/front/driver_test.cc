#include "front/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/testing/faulty_host.h"
#include "report/output.h"
#include "store/record_table.h"

namespace zarn {
namespace {

class DriverPiecesTest : public ::testing::Test {
 protected:
  DriverPiecesTest() : faulty_(host()), scoped_(&faulty_) { faulty_.capture_console(true); }
  FaultyHost faulty_;
  ScopedHost scoped_;
  Output out_;
};

TEST_F(DriverPiecesTest, MemoryCheckReleasesItsTable) {
  EXPECT_EQ(check_memory(out_), 0);
  EXPECT_EQ(faulty_.console_out(), "");
}

TEST_F(DriverPiecesTest, MemoryCheckPrintsTheWholeMessageWhenNoTableCanBeHad) {
  faulty_.fail_allocations(true);
  EXPECT_EQ(check_memory(out_), 1);
  EXPECT_EQ(faulty_.console_out(),
            "ERROR: MEMORY ALLOCATION ERROR.\n"
            "This application requires the use of memory beyond the \n"
            "standard 640k allocated for the standard base Operating System.\n"
            "\n"
            "This application can make use of either Expanded Memory \n"
            "(EMS/LIM Speci" "fication 4.0 or newer) and/or Extended Memory \n"
            "(that has been supplied via the XMS Memory Speci" "fication).\n"
            "\n"
            "XMS memory can be allocated to the system through many commercial\n"
            "Memory Manager Applications or by the use of HIMEM.SYS that \n"
            "is supplied with some Operating Systems. EMS memory can also \n"
            "be supplied to the Operating System by use of a Memory Manager\n"
            "Application, installation of a EMS compatible memory card, or \n"
            "the use of EMM386.EXE as shipped with some Operating Systems.\n");
}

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
    int16_t want;
  };
  const Case cases[] = {
      {"C", "GRP1", "SMITH", 1},
      {"Z", "G", "", 1},
      {"A", "!#$%", "&'()-@", 1},
      {"C", "^_`{", "}~9", 1},
      {"c", "G", "U", 0},  // the scan raises letters: a lower-case drive is not one
      {"1", "G", "U", 0},
      {":", "G", "U", 0},
      {"", "G", "U", 0},
      {"C", "", "U", 0},
      {"C", "..", "U", 0},
      {"C", "G", "..", 0},
      {"C", "A/B", "U", 0},
      {"C", "A\\B", "U", 0},
      {"C", "G", "A:B", 0},
      {"C", "G*", "U", 0},
      {"C", "G", "U?", 0},
      {"C", "G H", "U", 0},
      {"C", "G", "U,V", 0},
      {"C", "G\t", "U", 0},
      {"C", "G", "\xC4", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive) + ":" + c.group + "," + c.user);
    EXPECT_EQ(target_names_are_safe(location(c.drive, c.group, c.user)), c.want);
  }
}

}  // namespace
}  // namespace zarn
