// sense and RALDEX against a profile that refuses their change, through the
// profile double: what they report, what they still show, and their status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/raldex/raldex.h"
#include "general/sense/sense.h"
#include "platform/host.h"
#include "platform/posix_profile_host.h"
#include "platform/testing/faulty_profile_host.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::read_host_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_host_file;

TEST(RefusedProfileChange, IsReportedInOneLineAndTheProgramsStillEndWithZero) {
  TempDir dir;
  const std::string file = dir.path() + "/win.ini";
  // A value longer than the room sense reads it back into.
  const std::string held = "[qel-zarn]\r\nos-version=ABCDEFGHIJ\r\n";
  // The file is written once for all the cases, so the comparison that ends each of them also
  // catches a change left by an earlier one.
  write_host_file(file, held);
  ScopedEnv profile_env("ZARN_WININI", file);
  PosixProfileHost real(host());

  ProfileChange no_space;
  no_space.error = HostError::no_space;
  no_space.path = file;
  no_space.reason = "cannot write " + file + ".Ab12Cd: No space left on device";
  ProfileChange pipe;
  pipe.error = HostError::invalid;
  // Set, this goes with "was not changed" in the expected line; no_space leaves it alone and
  // expects "could not be written".
  pipe.not_regular = true;
  pipe.path = file;
  pipe.reason = "it is a named pipe, not a regular file";

  struct Case {
    const char* program;
    const char* command_line;
    const ProfileChange* change;
    std::string errors;
    const char* boxes;
  };
  // Only sense with D expects a box: after the refusal it still shows the held value, cut from ten
  // characters to the first seven, ABCDEFG. The empty texts make an unexpected box fail the other
  // cases.
  const Case cases[] = {
      {"sense", "", &no_space, "sense: profile " + file + " could not be written: " + no_space.reason + "\n", ""},
      {"sense", "D", &pipe, "sense: profile " + file + " was not changed: " + pipe.reason + "\n",
       "OS Version: ABCDEFG\n"},
      {"raldex", "", &no_space, "raldex: profile " + file + " could not be written: " + no_space.reason + "\n", ""},
      {"raldex", "", &pipe, "raldex: profile " + file + " was not changed: " + pipe.reason + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.command_line + " " + c.change->reason);
    // A new double for each case keeps the errors and boxes of one run out of the next.
    FaultyProfileHost faulty(real);
    faulty.fail_changes(*c.change);
    // The entry points differ only in letter case: WINMAIN runs sense, WinMain runs raldex. The
    // std::string is needed because == on two char pointers compares addresses.
    const int status = std::string(c.program) == "sense" ? WINMAIN(faulty, nullptr, nullptr, c.command_line, 1)
                                                         : WinMain(faulty, nullptr, nullptr, c.command_line, 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(faulty.errors(), c.errors);
    EXPECT_EQ(faulty.message_boxes(), c.boxes);
    std::vector<uint8_t> bytes = read_host_file(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), held);
  }
}

}  // namespace
}  // namespace zarn
