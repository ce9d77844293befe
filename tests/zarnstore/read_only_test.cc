// The subcommands that only look at a store, run on a fresh machine: the
// default drive roots under the data home do not exist yet, and looking must
// not make them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runs.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

struct ReadOnlyCase {
  std::vector<std::string> args;
  std::string drive_missing;  // the drive whose missing store the run names, or "" (no such line)
  int exit_status;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* out) {
  for (const std::string& a : c.args) *out << a << ' ';
}

class ReadOnlyCommands : public ::testing::TestWithParam<ReadOnlyCase> {
 protected:
  Environment env() const {
    Environment e = {{"XDG_DATA_HOME", data_home_.path()}, {"ZARNENV", std::nullopt}};
    for (char l = 'A'; l <= 'Z'; ++l) e.push_back({std::string("ZARN_DRIVE_") + l, std::nullopt});
    return e;
  }
  TempDir data_home_;
  TempDir folder_;  // the current folder of every run
};

TEST_P(ReadOnlyCommands, CreateNothingAndNameAMissingStore) {
  const ReadOnlyCase& c = GetParam();
  std::vector<std::string> args = c.args;
  for (std::string& a : args) {
    if (a == "OUT") a = folder_.path() + "/out.dat";
  }
  ProgramRun r = run_zarnstore(args, env(), folder_.path());
  EXPECT_EQ(r.exit_status, c.exit_status) << r.out << r.err;
  EXPECT_EQ(list_host_dir(data_home_.path()), std::vector<std::string>{});
  if (c.drive_missing.empty()) return;
  const std::string root = data_home_.path() + "/zarn/drives/" + static_cast<char>(c.drive_missing[0] - 'A' + 'a');
  EXPECT_EQ(r.err, "zarnstore: drive " + c.drive_missing + ": has no store at " + root + "\n");
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    FreshDataHome, ReadOnlyCommands,
    ::testing::Values(ReadOnlyCase{{"groups", "z:"}, "Z", 1}, ReadOnlyCase{{"users", "d:abcd"}, "D", 1},
                      ReadOnlyCase{{"models", "c:grp1,smith"}, "C", 1}, ReadOnlyCase{{"check", "c:grp1"}, "C", 1},
                      ReadOnlyCase{{"export", "e:grp1,smith", "OUT"}, "E", 1},
                      ReadOnlyCase{{"list", "c:\\parts.dat"}, "", 1}, ReadOnlyCase{{"settings", "show"}, "", 0},
                      ReadOnlyCase{{"settings", "check", "upi", "mm"}, "", 0}),
    [](const ::testing::TestParamInfo<ReadOnlyCase>& info) {
      // "Groups", "SettingsCheck": the command and, for settings, its verb.
      std::string name;
      for (size_t a = 0; a < (info.param.args[0] == "settings" ? 2u : 1u); ++a) {
        std::string word = info.param.args[a];
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        name += word;
      }
      return name;
    });

}  // namespace
}  // namespace zarn::testing

namespace zarn::testing {
namespace {

// What writes still makes the default root: the first import on a fresh
// machine finds its store there afterwards.
TEST_F(ReadOnlyCommands, AnImportMakesTheDefaultRootThatTheListingsThenRead) {
  ProgramRun imported = run_drello({"t=c:grp1,smith", std::string("ds=") + ZARN_SOURCE_DIR + "/examples/parts.dat"}, env());
  ASSERT_EQ(imported.exit_status, 0) << imported.out << imported.err;
  ProgramRun groups = run_zarnstore({"groups", "c:"}, env(), folder_.path());
  EXPECT_EQ(groups.exit_status, 0) << groups.err;
  EXPECT_EQ(groups.out, "GRP1\n");
  EXPECT_TRUE(host_file_exists(data_home_.path() + "/zarn/drives/c/dravik/grp1/groupctl.xxx"));
}

// The arguments of the read-only subcommands are read in one order (the
// output form, the number of operands, the location) and each refusal is a
// usage error that looks at nothing.
TEST_F(ReadOnlyCommands, RefuseTheirArgumentsInOneOrder) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"groups", "--json", "--tsv"}, "--json and --tsv exclude each other"},
      {{"groups"}, "groups needs one drive, as c:"},
      {{"groups", "c:grp1"}, "not a drive: 'c:grp1'"},
      {{"users", "--tsv", "--json", "c:", "d:"}, "--json and --tsv exclude each other"},
      {{"users"}, "users needs one group, as c:grp1"},
      {{"users", "c:"}, "not a group: 'c:'"},
      {{"models", "c:grp1,smith", "*", "x"}, "models needs a group,user, as c:grp1,smith"},
      {{"models", "c:grp1"}, "not a group,user: 'c:grp1'"},
      {{"check", "a", "b"}, "check needs one group, as c:grp1"},
      {{"check", "c:grp1,smith"}, "not a group: 'c:grp1,smith'"},
      {{"list", "--json", "--tsv"}, "--json and --tsv exclude each other"},
      {{"list"}, "list needs one transfer file"},
      {{"list", std::string(80, 'p')}, "FILE must be a path of 1 to 79 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.message);
    ProgramRun r = run_zarnstore(c.args, env(), folder_.path());
    EXPECT_EQ(r.exit_status, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("zarnstore: ") + c.message + "\nTry 'zarnstore " + c.args[0] + " --help'.\n");
  }
  EXPECT_EQ(list_host_dir(data_home_.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace zarn::testing
