// The command-line shell of zarnstore: help, usage errors, option splitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/version.h"
#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "zarnstore/cli.h"

namespace zarn {
namespace {

struct CommandRun {
  int status;
  std::string out;
  std::string err;
};

// Runs zarnstore in this process with its console captured.
CommandRun run_zarnstore(std::vector<std::string> args) {
  FaultyHost captured(host());
  captured.capture_console(true);
  ScopedHost scope(&captured);
  args.insert(args.begin(), "zarnstore");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = zarnstore_main(static_cast<int>(args.size()), argv.data());
  return {status, captured.console_out(), captured.console_err()};
}

TEST(ZarnstoreHelp, OverviewOnRequestAndOnMissingSubcommand) {
  for (const char* word : {"help", "--help", "-h"}) {
    SCOPED_TRACE(word);
    CommandRun r = run_zarnstore({word});
    EXPECT_EQ(r.status, exit_code(kExitSuccess));
    EXPECT_EQ(r.out, overview_text());
    EXPECT_EQ(r.err, "");
  }
  // No subcommand at all is a usage error; the overview goes to the error stream.
  CommandRun r = run_zarnstore({});
  EXPECT_EQ(r.status, exit_code(kExitUsage));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, overview_text());
}

TEST(ZarnstoreHelp, OverviewNamesEverySubcommandAndTheExitStatuses) {
  const std::string text = overview_text();
  for (const Subcommand& s : subcommands()) {
    EXPECT_NE(text.find(std::string("  ") + s.name + " " + s.synopsis + "\n"), std::string::npos) << s.name;
  }
  EXPECT_NE(text.find("Exit status: 0 success; 1 failure"), std::string::npos);
  EXPECT_NE(text.find("64 usage error"), std::string::npos);
}

TEST(ZarnstoreHelp, EverySubcommandHasItsOwnHelp) {
  for (const Subcommand& s : subcommands()) {
    SCOPED_TRACE(s.name);
    const std::string expected = std::string("Usage: zarnstore ") + s.name + " " + s.synopsis + "\n" + s.help;
    CommandRun asked = run_zarnstore({s.name, "--help"});
    EXPECT_EQ(asked.status, exit_code(kExitSuccess));
    EXPECT_EQ(asked.out, expected);
    // Help wins over anything else on the line, even malformed operands.
    CommandRun mixed = run_zarnstore({s.name, "x", "y", "z", "-h"});
    EXPECT_EQ(mixed.status, exit_code(kExitSuccess));
    EXPECT_EQ(mixed.out, expected);
    CommandRun via_help = run_zarnstore({"help", s.name});
    EXPECT_EQ(via_help.status, exit_code(kExitSuccess));
    EXPECT_EQ(via_help.out, expected);
  }
}

// The version is asked for, not a mistake: standard output and 0, in the
// release's own version line; anything after it is a usage error.
TEST(ZarnstoreVersion, OnStandardOutputWithSuccess) {
  CommandRun r = run_zarnstore({"--version"});
  EXPECT_EQ(r.status, exit_code(kExitSuccess));
  EXPECT_EQ(r.out, std::string(version_text("zarnstore", nullptr)) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(overview_text().find("  --version\n"), std::string::npos);

  CommandRun extra = run_zarnstore({"--version", "c:"});
  EXPECT_EQ(extra.status, exit_code(kExitUsage));
  EXPECT_EQ(extra.out, "");
  EXPECT_EQ(extra.err, "zarnstore: '--version' takes no arguments\nTry 'zarnstore help'.\n");
}

TEST(ZarnstoreUsageErrors, UnknownSubcommandOrOption) {
  CommandRun unknown = run_zarnstore({"frobnicate", "c:"});
  EXPECT_EQ(unknown.status, exit_code(kExitUsage));
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "zarnstore: no subcommand 'frobnicate'\nTry 'zarnstore help'.\n");

  CommandRun unknown_help = run_zarnstore({"help", "frobnicate"});
  EXPECT_EQ(unknown_help.status, exit_code(kExitUsage));

  for (const Subcommand& s : subcommands()) {
    SCOPED_TRACE(s.name);
    CommandRun r = run_zarnstore({s.name, "--no-such-option"});
    EXPECT_EQ(r.status, exit_code(kExitUsage));
    EXPECT_EQ(r.err, std::string("zarnstore: unknown option '--no-such-option'\nTry 'zarnstore ") + s.name +
                         " --help'.\n");
  }
}

TEST(SplitArguments, OperandsOptionsAndTheEndOfOptions) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> operands;
    std::string format;  // value of --format, "-" when absent
    bool help;
  };
  const std::vector<Case> cases = {
      {{"c:g,u", "f.dat"}, true, {"c:g,u", "f.dat"}, "-", false},
      {{"c:g,u", "--format", "virnax1", "f.dat"}, true, {"c:g,u", "f.dat"}, "virnax1", false},
      {{"--format=headed", "c:g,u"}, true, {"c:g,u"}, "headed", false},
      {{"c:g,u", "--", "--format", "-h"}, true, {"c:g,u", "--format", "-h"}, "-", false},
      {{"-"}, true, {"-"}, "-", false},  // a lone dash is an operand (a file name)
      {{"a", "--help"}, true, {"a"}, "-", true},
      {{"--format"}, false, {}, "-", false},
      {{"--colour=red"}, false, {}, "-", false},
      {{"-x"}, false, {}, "-", false},
      // Negative numbers are values, not options; a flag takes no value.
      {{"set", "max_model_size", "-1"}, true, {"set", "max_model_size", "-1"}, "-", false},
      {{"check", "plot_shift_x", "-.5"}, true, {"check", "plot_shift_x", "-.5"}, "-", false},
      {{"--here", "set", "k"}, true, {"set", "k"}, "-", false},
      {{"--here=x"}, false, {}, "-", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SplitArguments split;
    std::string error;
    ASSERT_EQ(split_arguments(c.args, {"--format"}, &split, &error, {"--here"}), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(split.operands, c.operands);
    auto it = split.options.find("--format");
    EXPECT_EQ(it == split.options.end() ? std::string("-") : it->second, c.format);
    EXPECT_EQ(split.help, c.help);
  }
}

}  // namespace
}  // namespace zarn
