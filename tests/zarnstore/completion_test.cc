// The bash completion of zarnstore, run by bash itself: the script is
// sourced, the line typed so far is handed to its function, and the
// candidates it leaves in COMPREPLY are compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runs.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using zarn::testing::ProgramRun;
using zarn::testing::run_drello;
using zarn::testing::run_program;
using zarn::testing::TempDrive;

const std::string kScript = std::string(ZARN_SOURCE_DIR) + "/completions/zarnstore.bash";
const std::string kZarnstore = std::string(ZARN_BUILD_DIR) + "/zarnstore";

// The candidates for `line`, the cursor at its end, one per line. `breaks` is
// COMP_WORDBREAKS: bash's default breaks words at the colon of a drive.
ProgramRun complete(const std::string& line, const std::string& breaks = "\"'><=;|&(:") {
  const char* driver =
      "source \"$1\" || exit 9\n"
      "COMP_WORDBREAKS=$3\n"
      "COMP_LINE=$2\n"
      "COMP_POINT=${#COMP_LINE}\n"
      "read -r -a COMP_WORDS <<<\"$COMP_LINE\"\n"
      "COMP_CWORD=${#COMP_WORDS[@]}\n"
      "_zarnstore\n"
      "for c in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$c\"; done\n";
  return run_program("/bin/bash", {"--norc", "-c", driver, "bash", kScript, line, breaks});
}

std::string lines(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += w + "\n";
  return out;
}

TEST(BashCompletion, SubcommandsOptionsAndValues) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"zarnstore ", {"list", "groups", "users", "models", "log", "export", "import", "delete", "rebuild", "check",
                      "verify", "recover", "backup", "restore", "settings", "locks", "help", "--help", "--version"}},
      {"zarnstore rec", {"recover"}},
      {"zarnstore re", {"rebuild", "recover", "restore"}},
      {"zarnstore backup c:g --", {"--wait", "--help"}},
      {"zarnstore restore x.tar c:g -", {"--replace-group", "-h", "--help"}},
      {"zarnstore restore x.tar Q", {"Q:"}},
      {"zarnstore backup Q", {"Q:"}},
      {"zarnstore recover c:g --", {"--discard-journal", "--help"}},
      {"zarnstore --v", {"--version"}},
      {"zarnstore gr", {"groups"}},
      {"zarnstore help im", {"import"}},
      {"zarnstore import --d", {"--dry-run"}},
      {"zarnstore import c:g,u x.dat --", {"--replace", "--dry-run", "--no-sync", "--quiet", "--json", "--tsv", "--help"}},
      {"zarnstore check --", {"--wait", "--json", "--tsv", "--help"}},
      {"zarnstore verify c:g --", {"--locked", "--record", "--json", "--help"}},
      {"zarnstore verify Q", {"Q:"}},
      {"zarnstore list --t", {"--tsv"}},
      {"zarnstore export --", {"--format", "--append", "--force", "--help"}},
      {"zarnstore export c:g,u out.dat --format ", {"headed", "virnax1"}},
      {"zarnstore delete --", {"--dry-run", "--help"}},
      {"zarnstore settings s", {"show", "set"}},
      {"zarnstore settings set --", {"--here", "--help"}},
      {"zarnstore settings get --", {}},
      {"zarnstore groups c", {"c:"}},
      {"zarnstore users Q", {"Q:"}},
      {"zarnstore users 7", {}},
      // Short options beside the long ones; options before the operands and
      // "--" are skipped when the operand is counted.
      {"zarnstore -", {"--help", "--version", "-h", "-V"}},
      {"zarnstore import -", {"--replace", "-n", "--dry-run", "--no-sync", "-q", "--quiet", "--json", "--tsv", "-h", "--help"}},
      {"zarnstore import -n c:g,u x.dat -q", {"-q"}},
      {"zarnstore models -", {"--json", "--tsv", "-h", "--help"}},
      {"zarnstore log -", {"--since", "--prune", "--wait", "--json", "--tsv", "-h", "--help"}},
      {"zarnstore log --since 2026-12-25 Q", {"Q:"}},  // the time is no operand
      {"zarnstore log --since ", {}},
      {"zarnstore log --prune 2026-01-01 Q", {"Q:"}},
      {"zarnstore log --prune ", {}},
      {"zarnstore settings set -", {"--here", "-h", "--help"}},
      {"zarnstore delete -", {"-n", "--dry-run", "-h", "--help"}},
      {"zarnstore -- gr", {"groups"}},
      {"zarnstore -V ch", {"check"}},
      {"zarnstore users -h Q", {"Q:"}},
      {"zarnstore -- users Q", {"Q:"}},
      {"zarnstore -- users --json Q", {}},  // after "--" --json is the first operand
      {"zarnstore users --tsv -- Q", {"Q:"}},
      {"zarnstore export c:g,u out.dat -- --format ", {}},
      {"zarnstore list " + std::string(ZARN_SOURCE_DIR) + "/examples/parts_v",
       {std::string(ZARN_SOURCE_DIR) + "/examples/parts_v1r5.dat",
        std::string(ZARN_SOURCE_DIR) + "/examples/parts_virnax1.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ProgramRun r = complete(c.line);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, lines(c.want));
    EXPECT_EQ(r.err, "");
  }
}

// --format=VALUE: bash replaces what follows the equals sign when it breaks
// words there, else the whole word.
TEST(BashCompletion, TheValueOfFormatAfterAnEqualsSign) {
  EXPECT_EQ(complete("zarnstore export c:g,u out.dat --format=v").out, lines({"virnax1"}));
  EXPECT_EQ(complete("zarnstore export c:g,u out.dat --format=", " ").out,
            lines({"--format=headed", "--format=virnax1"}));
}

TEST(BashCompletion, EveryDriveLetterWhereALocationStarts) {
  std::vector<std::string> drives;
  for (char l = 'A'; l <= 'Z'; ++l) drives.push_back(std::string(1, l) + ":");
  for (const char* line : {"zarnstore groups ", "zarnstore models ", "zarnstore import "}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(complete(line).out, lines(drives));
  }
}

// Groups and users come from the store that the zarnstore typed on the line
// lists; a name with a shell character is offered as it is, not expanded.
TEST(BashCompletion, GroupsAndUsersOfADrive) {
  TempDrive drive('C');
  const std::string sample = std::string(ZARN_SOURCE_DIR) + "/examples/parts.dat";
  for (const char* target : {"t=c:demo,user1", "t=c:gr$p,smith", "t=c:demo,smith"}) {
    ProgramRun made = run_drello({target, "ds=" + sample});
    ASSERT_EQ(made.exit_status, 0) << made.out << made.err;
  }
  struct Case {
    std::string line;
    std::string breaks;
    std::vector<std::string> want;
  };
  const std::string colon = "\"'><=;|&(:";
  const std::vector<Case> cases = {
      // Bash replaces only what follows the colon when the colon breaks words.
      {kZarnstore + " users c:", colon, {"demo", "gr$p"}},
      {kZarnstore + " check C:G", colon, {"gr$p"}},
      {kZarnstore + " models c:d", colon, {"demo,"}},
      {kZarnstore + " import c:demo,s", colon, {"demo,smith"}},
      {kZarnstore + " models c:demo,", colon, {"demo,smith", "demo,user1"}},
      {kZarnstore + " users c:d", " ", {"c:demo"}},
      {kZarnstore + " backup c:d", " ", {"c:demo"}},
      {kZarnstore + " restore demo.tar c:", colon, {"demo", "gr$p"}},
      {kZarnstore + " import c:demo,u", " ", {"c:demo,user1"}},
      // A drive without a store has no names, and says nothing about it.
      {kZarnstore + " users q:", colon, {}},
      {kZarnstore + " groups c:", colon, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " / " + c.breaks);
    ProgramRun r = complete(c.line, c.breaks);
    EXPECT_EQ(r.out, lines(c.want));
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace zarn
