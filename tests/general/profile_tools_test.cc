// sense and RALDEX, run as built, against a profile file of their own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"
#include "support/temp_drive.h"
#include "support/skips.h"

namespace zarn {
namespace {

using testing::ProgramRun;
using testing::read_host_file;
using testing::run_program;
using testing::TempDir;
using testing::write_host_file;
using testing::list_host_dir;

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The build folder is a string literal set at compile time, so these are the programs just built
// and not installed ones.
const std::string kSense = ZARN_BUILD_DIR "/sense";
const std::string kRaldex = ZARN_BUILD_DIR "/raldex";

// Every test gets its own temporary folder, and ZARN_WININI points both tools at a win.ini inside
// it, so no profile of the machine is touched.
class ProfileTools : public ::testing::Test {
 protected:
  std::string file() const { return dir_.path() + "/win.ini"; }
  std::string text() const {
    std::vector<uint8_t> bytes = read_host_file(file());
    return std::string(bytes.begin(), bytes.end());
  }
  // An empty optional stands for a variable that is not set, which differs from one set to an
  // empty string.
  Env env(std::optional<std::string> os, std::optional<std::string> winver) const {
    return {{"ZARN_WININI", file()}, {"OS", std::move(os)}, {"ZARN_WINVER", std::move(winver)}};
  }
  // With the defaults sense finds NT and records WNT; tests that need another value pass their
  // own.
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
  // OS is looked at first and must match Windows_NT exactly. Otherwise the version decides: 3.95
  // gives W95 and 3.10 gives W31.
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
    // The cases share one profile, so finding a single section with a single key also shows that
    // each run replaces the old value instead of adding another.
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
      // No options: these are command lines that do not begin with D.
      {{"--help"}, ""},
      {{"--version"}, ""},
      {{"-D"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    ProgramRun run = sense(c.args, std::nullopt, "3.95");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, c.out);
    // The value is recorded whether or not it is shown.
    EXPECT_EQ(text(), "[qel-zarn]\r\nos-version=W95\r\n");
  }
}

TEST_F(ProfileTools, SenseReplacesItsValueAndRaldexRemovesOnlyItsSection) {
  const std::string original =
      "; machine profile\r\n[windows]\r\nload=\r\nrun=clock.exe\r\n\r\n[fonts]\r\nArial=arial.fon\r\n";
  write_host_file(file(), original);

  ASSERT_EQ(sense({}, std::nullopt, "3.95").exit_status, 0);
  // The second run finds NT, so W95 from the first run has to become WNT in the same place.
  ASSERT_EQ(sense({"D"}).exit_status, 0);
  EXPECT_EQ(text(), original + "[qel-zarn]\r\nos-version=WNT\r\n");

  ProgramRun first = raldex({"ignored", "arguments"});
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.out, "");
  // Removing the section must restore the file byte for byte, including its comment line and blank
  // line.
  EXPECT_EQ(text(), original);

  // A profile that no longer has the section is not an error.
  ProgramRun second = raldex();
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(text(), original);
}

// No options: --help and --version are arguments, ignored like any other.
TEST_F(ProfileTools, RaldexTakesNoOptions) {
  for (const char* option : {"--help", "--version", "-h"}) {
    SCOPED_TRACE(option);
    // Written anew for each option, because the run before has already emptied it.
    write_host_file(file(), std::string("[qel-zarn]\r\nos-version=W31\r\n"));
    ProgramRun run = raldex({option});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(text(), "");
  }
}

TEST_F(ProfileTools, RaldexTakesEveryKeyOfTheSectionAndLeavesTheSectionsAround) {
  const std::string before = "[windows]\r\nload=\r\n\r\n";
  const std::string after = "[Fonts]\r\nArial=arial.fon\r\n; end\r\n";
  // The section name is matched in any case. The blank line after its last key goes with it, while
  // the one before its heading belongs to the section above and stays.
  write_host_file(file(), before + "[QEL-ZARN]\r\nos-version=W31\r\nother=1\r\n\r\n" + after);
  EXPECT_EQ(raldex().exit_status, 0);
  EXPECT_EQ(text(), before + after);
}

// lstat looks at the path without opening it, so it cannot block on a named pipe, and it reports a
// symbolic link as a link instead of following it.
bool is_kind(const std::string& path, mode_t type) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// A profile that the tools must leave alone. Each is run with sense, sense D
// and raldex under `timeout`, so that a wait in an open fails the case
// instead of stopping the suite.
TEST_F(ProfileTools, AProfileThatCannotBeChangedIsLeftAloneWithOneLineOnTheErrorStream) {
  const std::string timeout = "/usr/bin/timeout";
  if (::access(timeout.c_str(), X_OK) != 0) ZARN_SKIP_MISSING(timeout + " is not installed");
  const std::string held = "[qel-zarn]\r\nos-version=W31\r\n";
  struct Case {
    const char* name;
    const char* profile;                              // below the case's folder
    std::function<bool(const std::string&)> make;     // given the case's folder; false: cannot be made here
    std::function<bool(const std::string&)> intact;   // what was there is still there
    const char* why;                                  // the end of the error line
    const char* shown;                                // what sense D shows
    bool missing = false;  // no profile: raldex has nothing to remove, and says nothing
  };
  // sense D shows what the profile holds if it can be read, and otherwise what was just detected.
  // That is why the read-only file shows its old W31 while the other cases show WNT.
  const Case cases[] = {
      {"named pipe", "win.ini", [](const std::string& d) { return ::mkfifo((d + "/win.ini").c_str(), 0600) == 0; },
       [](const std::string& d) { return is_kind(d + "/win.ini", S_IFIFO); },
       " was not changed: it is a named pipe, not a regular file", "OS Version: WNT\n"},
      // A copy of the null device, only ever looked at: nothing opens it.
      {"character device", "win.ini",
       [](const std::string& d) { return ::mknod((d + "/win.ini").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0; },
       [](const std::string& d) { return is_kind(d + "/win.ini", S_IFCHR); },
       " was not changed: it is a character device, not a regular file", "OS Version: WNT\n"},
      {"folder", "win.ini", [](const std::string& d) { return ::mkdir((d + "/win.ini").c_str(), 0700) == 0; },
       [](const std::string& d) { return is_kind(d + "/win.ini", S_IFDIR); },
       " was not changed: it is a folder, not a regular file", "OS Version: WNT\n"},
      {"read-only file", "win.ini",
       [&](const std::string& d) {
         // The text has to be written before the mode is changed, as the file is read-only
         // afterwards.
         write_host_file(d + "/win.ini", held);
         return ::chmod((d + "/win.ini").c_str(), 0444) == 0;
       },
       [&](const std::string& d) {
         // The kind of file would not reveal a change here, so the contents are compared.
         std::vector<uint8_t> bytes = read_host_file(d + "/win.ini");
         return std::string(bytes.begin(), bytes.end()) == held;
       },
       " could not be written: it is read-only", "OS Version: W31\n"},
      {"folder path through a file", "blocker/win.ini",
       [](const std::string& d) {
         // With a regular file where a folder is expected, nothing can be created below it, and
         // the system reports "Not a directory".
         write_host_file(d + "/blocker", std::string("x"));
         return true;
       },
       [](const std::string& d) { return list_host_dir(d) == std::vector<std::string>{"blocker"}; },
       " could not be written: cannot make a temporary file beside it: Not a directory", "OS Version: WNT\n", true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index advances for skipped cases too, so no two cases share a folder.
    const std::string folder = dir_.path() + "/case" + std::to_string(index++);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // Making a device node usually needs special rights, so a case that cannot be set up is
    // reported and passed over instead of failing the test. errno still holds the reason given by
    // the failed call.
    if (!c.make(folder)) {
      std::printf("skipped case: a %s cannot be made here (%s)\n", c.name, std::strerror(errno));
      continue;
    }
    const std::string profile = folder + "/" + c.profile;
    // OS is set to NT so that the detected WNT differs from the W31 in the held text; a write that
    // got through would be visible.
    const Env env = {{"ZARN_WININI", profile}, {"OS", "Windows_NT"}, {"ZARN_WINVER", std::nullopt}};
    struct Run {
      const char* program;
      std::vector<std::string> args;
      const char* out;
    };
    // The three runs follow one another on the same profile, and each must leave it intact for the
    // next.
    const Run runs[] = {{"sense", {}, ""}, {"sense", {"D"}, c.shown}, {"raldex", {}, ""}};
    for (const Run& r : runs) {
      SCOPED_TRACE(std::string(r.program) + (r.args.empty() ? "" : " " + r.args[0]));
      // timeout kills the tool after ten seconds. If the tool ends by itself, its own exit status
      // is passed on, so a zero below comes from the tool.
      std::vector<std::string> args = {"-s", "KILL", "10", std::string(ZARN_BUILD_DIR "/") + r.program};
      args.insert(args.end(), r.args.begin(), r.args.end());
      ProgramRun run = run_program(timeout, args, env);
      // Failing to change the profile does not alter the exit status; only the error stream tells
      // of it.
      EXPECT_EQ(run.exit_status, 0);
      EXPECT_EQ(run.out, r.out);
      const bool silent = c.missing && std::string(r.program) == "raldex";
      // The line names the program, the full path and the reason, for example "sense: profile
      // <path> could not be written: it is read-only".
      EXPECT_EQ(run.err, silent ? "" : std::string(r.program) + ": profile " + profile + c.why + "\n");
      EXPECT_TRUE(c.intact(folder));
    }
  }
}

TEST_F(ProfileTools, RaldexWithoutAProfileEndsWithZeroAndMakesNone) {
  EXPECT_EQ(raldex().exit_status, 0);
  // Removing from a missing profile must not leave an empty file behind.
  EXPECT_FALSE(testing::host_file_exists(file()));
}

}  // namespace
}  // namespace zarn
