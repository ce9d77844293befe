// sense and RALDEX, run as built, against a profile file of their own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::ProgramRun;
using testing::read_host_file;
using testing::run_program;
using testing::TempDir;
using testing::write_host_file;

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

const std::string kSense = ZARN_BUILD_DIR "/sense";
const std::string kRaldex = ZARN_BUILD_DIR "/raldex";

class ProfileTools : public ::testing::Test {
 protected:
  std::string file() const { return dir_.path() + "/win.ini"; }
  std::string text() const {
    std::vector<uint8_t> bytes = read_host_file(file());
    return std::string(bytes.begin(), bytes.end());
  }
  Env env(std::optional<std::string> os, std::optional<std::string> winver) const {
    return {{"ZARN_WININI", file()}, {"OS", std::move(os)}, {"ZARN_WINVER", std::move(winver)}};
  }
  ProgramRun sense(const std::vector<std::string>& args, std::optional<std::string> os = "Windows_NT",
                   std::optional<std::string> winver = std::nullopt) const {
    return run_program(kSense, args, env(std::move(os), std::move(winver)));
  }
  ProgramRun raldex(const std::vector<std::string>& args = {}) const {
    return run_program(kRaldex, args, env(std::nullopt, std::nullopt));
  }

  TempDir dir_;
};

TEST_F(ProfileTools, SenseRecordsTheWindowsItRunsOn) {
  struct Case {
    std::optional<std::string> os;
    std::optional<std::string> winver;
    const char* want;
  };
  const Case cases[] = {
      {"Windows_NT", "3.95", "WNT"},        // NT whatever the version says
      {"Windows_NT", std::nullopt, "WNT"},
      {"windows_nt", "3.95", "W95"},        // the case of OS matters
      {"windows_nt", std::nullopt, "W31"},
      {std::nullopt, "3.95", "W95"},
      {std::nullopt, std::nullopt, "W31"},  // 3.10 when the version is not set
      {"", "3.10", "W31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.os.value_or("(unset)")) + " " + c.winver.value_or("(unset)"));
    ProgramRun run = sense({}, c.os, c.winver);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(text(), std::string("[qel-zarn]\r\nos-version=") + c.want + "\r\n");
  }
}

TEST_F(ProfileTools, OnlyACommandLineBeginningWithUpperCaseDShowsTheValue) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  const Case cases[] = {
      {{"D"}, "OS Version: W95\n"},
      {{"DEBUG"}, "OS Version: W95\n"},
      {{"Debug", "more"}, "OS Version: W95\n"},
      {{"d"}, ""},
      {{"xD"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    ProgramRun run = sense(c.args, std::nullopt, "3.95");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(text(), "[qel-zarn]\r\nos-version=W95\r\n");
  }
}

TEST_F(ProfileTools, SenseReplacesItsValueAndRaldexRemovesOnlyItsSection) {
  const std::string original =
      "; machine profile\r\n[windows]\r\nload=\r\nrun=clock.exe\r\n\r\n[fonts]\r\nArial=arial.fon\r\n";
  write_host_file(file(), original);

  ASSERT_EQ(sense({}, std::nullopt, "3.95").exit_status, 0);
  ASSERT_EQ(sense({"D"}).exit_status, 0);
  EXPECT_EQ(text(), original + "[qel-zarn]\r\nos-version=WNT\r\n");

  ProgramRun first = raldex({"ignored", "arguments"});
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(text(), original);

  ProgramRun second = raldex();
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(text(), original);
}

TEST_F(ProfileTools, RaldexTakesEveryKeyOfTheSectionAndLeavesTheSectionsAround) {
  const std::string before = "[windows]\r\nload=\r\n\r\n";
  const std::string after = "[Fonts]\r\nArial=arial.fon\r\n; end\r\n";
  write_host_file(file(), before + "[QEL-ZARN]\r\nos-version=W31\r\nother=1\r\n\r\n" + after);
  EXPECT_EQ(raldex().exit_status, 0);
  EXPECT_EQ(text(), before + after);
}

TEST_F(ProfileTools, RaldexWithoutAProfileEndsWithZeroAndMakesNone) {
  EXPECT_EQ(raldex().exit_status, 0);
  EXPECT_FALSE(testing::host_file_exists(file()));
}

}  // namespace
}  // namespace zarn
