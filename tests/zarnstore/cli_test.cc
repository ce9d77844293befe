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

// Calls zarnstore_main inside the test process, with the console captured, and checks the exit
// status and both output streams word for word. Tables of command lines cover help, the version,
// usage errors and the end of options, and every row goes through the same helper. The expected
// help texts are put together from the subcommand table, so they follow it when a subcommand is
// added or reworded. The last two tests call the argument splitter directly, the second of them
// with the options that the table lists for each subcommand.
struct CommandRun {
  int status;
  std::string out;
  std::string err;
};

// Runs zarnstore in this process with its console captured.
CommandRun run_zarnstore(std::vector<std::string> args) {
  // Wraps the current host and collects what would go to the console.
  FaultyHost captured(host());
  captured.capture_console(true);
  // Puts the capturing host in place until this function returns, so it must be made before
  // zarnstore_main is called.
  ScopedHost scope(&captured);
  // The program name becomes argv[0]. It has to go in before the pointers are taken below, since
  // inserting moves the strings, and before size() is used as the argument count.
  args.insert(args.begin(), "zarnstore");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // The closing null that C programs expect after the last argument. It is not in the count, which
  // comes from args.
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
    // The leading spaces and the line end tie the match to a full entry, name and synopsis
    // together, so a name that merely occurs in some sentence does not count.
    EXPECT_NE(text.find(std::string("  ") + s.name + " " + s.synopsis + "\n"), std::string::npos) << s.name;
  }
  EXPECT_NE(text.find("Exit status: 0 success; 1 failure"), std::string::npos);
  EXPECT_NE(text.find("64 usage error"), std::string::npos);
}

TEST(ZarnstoreHelp, EverySubcommandHasItsOwnHelp) {
  for (const Subcommand& s : subcommands()) {
    SCOPED_TRACE(s.name);
    // The full help is a usage line made from name and synopsis, followed by the subcommand's own
    // text. All three ways of asking below must give exactly this.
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
// release's own version line.
TEST(ZarnstoreVersion, OnStandardOutputWithSuccess) {
  CommandRun r = run_zarnstore({"--version"});
  EXPECT_EQ(r.status, exit_code(kExitSuccess));
  EXPECT_EQ(r.out, std::string(version_text("zarnstore", nullptr)) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(overview_text().find("  -V, --version\n"), std::string::npos);
}

std::string help_of(const char* name) {
  for (const Subcommand& s : subcommands()) {
    // One side is made a std::string so that the characters are compared and not two pointers.
    if (std::string(name) == s.name) return std::string("Usage: zarnstore ") + s.name + " " + s.synopsis + "\n" + s.help;
  }
  // ADD_FAILURE marks the test as failed but lets it go on, and it can be used in a function that
  // returns a value, where the ASSERT macros cannot. The empty string then serves as the expected
  // text.
  ADD_FAILURE() << "no subcommand " << name;
  return "";
}

// Help and the version wherever a user asks for them: before the
// subcommand, after it, through help, short or long; the first one asked for
// is answered, and it is answered whatever else the line holds.
TEST(ZarnstoreHelp, AndTheVersionInEveryPosition) {
  const std::string version = std::string(version_text("zarnstore", nullptr)) + "\n";
  const std::string overview = overview_text();
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The order decides, even within one group of letters: -Vh gives the version and -hV the
  // overview. When help comes first, a subcommand named on the line selects the text, so "-h
  // import c:grp1,smith" gives the help of import. Unknown options such as --bogus do not stop the
  // answer, whether they stand before or after the request.
  const std::vector<Case> cases = {
      {{"-V"}, version},
      {{"--version", "list"}, version},
      {{"-V", "list", "x"}, version},
      {{"--version", "c:"}, version},
      {{"--version", "nosuch"}, version},
      {{"list", "-V"}, version},
      {{"list", "parts.dat", "--version"}, version},
      {{"import", "c:grp1,smith", "f.dat", "-V", "--bogus"}, version},
      {{"help", "--version"}, version},
      {{"help", "-V"}, version},
      {{"help", "list", "--version"}, version},
      {{"settings", "set", "-V"}, version},
      {{"--version=yes"}, version},
      {{"-Vh"}, version},
      {{"list", "-V", "-h"}, version},
      {{"help", "help"}, overview},
      {{"help", "-h"}, overview},
      {{"help", "--"}, overview},
      {{"-hV"}, overview},
      {{"-h", "--version"}, overview},
      {{"--help", "--bogus"}, overview},
      {{"--bogus", "-h"}, overview},
      {{"help", "list"}, help_of("list")},
      {{"help", "--", "list"}, help_of("list")},
      {{"--", "help", "list"}, help_of("list")},
      {{"help", "list", "-h"}, help_of("list")},
      {{"--help", "list"}, help_of("list")},
      {{"-h", "import", "c:grp1,smith"}, help_of("import")},
      {{"list", "-h"}, help_of("list")},
      {{"list", "--help", "--version"}, help_of("list")},
      {{"list", "--help=yes"}, help_of("list")},
      {{"import", "--bogus", "--help"}, help_of("import")},
      {{"import", "c:grp1,smith", "f.dat", "-nqh"}, help_of("import")},
      {{"export", "--format=virnax1", "-h"}, help_of("export")},
      {{"settings", "set", "--here", "-h"}, help_of("settings")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandRun r = run_zarnstore(c.args);
    // Status 0 holds for every row, also for those with an unknown option or subcommand beside the
    // request.
    EXPECT_EQ(r.status, exit_code(kExitSuccess));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// What the command line refuses, with the cause on the error stream and the
// pointer to the help, and nothing on standard output.
TEST(ZarnstoreUsageErrors, NameTheirCause) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Not the overview itself but the hint that points to it. It ends the errors found before a
  // subcommand is settled, and those of help; later errors point to the subcommand's own help.
  const std::string overview = "Try 'zarnstore help'.\n";
  // Options belong to their subcommand: -q is refused before import and after list, though import
  // takes it. In -nqx only the x is named, as n and q are known there. A long name must be written
  // in full, so --form is not taken for --format, and the message for --colour=red leaves out the
  // value.
  const std::vector<Case> cases = {
      {{"-q", "import"}, "zarnstore: unknown option '-q'\n" + overview},
      {{"--json", "list", "x"}, "zarnstore: unknown option '--json'\n" + overview},
      {{"--colour=red", "list"}, "zarnstore: unknown option '--colour'\n" + overview},
      {{"--", "nosuch"}, "zarnstore: no subcommand 'nosuch'\n" + overview},
      {{"-h", "nosuch"}, "zarnstore: no subcommand 'nosuch'\n" + overview},
      {{"help", "list", "models"}, "zarnstore: help takes one subcommand\n" + overview},
      {{"help", "--json"}, "zarnstore: unknown option '--json'\n" + overview},
      {{"list", "-q", "x"}, "zarnstore: unknown option '-q'\nTry 'zarnstore list --help'.\n"},
      {{"models", "-x", "c:grp1,smith"}, "zarnstore: unknown option '-x'\nTry 'zarnstore models --help'.\n"},
      {{"import", "-nqx"}, "zarnstore: unknown option '-x'\nTry 'zarnstore import --help'.\n"},
      {{"import", "c:grp1,smith", "f.dat", "--quiet=maybe"},
       "zarnstore: option '--quiet' is given alone, or as --quiet=yes or --quiet=no\nTry 'zarnstore import --help'.\n"},
      {{"settings", "set", "--here=x", "k", "v"},
       "zarnstore: option '--here' is given alone, or as --here=yes or --here=no\nTry 'zarnstore settings --help'.\n"},
      {{"--version=maybe"}, "zarnstore: option '--version' is given alone, or as --version=yes or --version=no\n" + overview},
      {{"list", "x", "--help=perhaps"},
       "zarnstore: option '--help' is given alone, or as --help=yes or --help=no\nTry 'zarnstore list --help'.\n"},
      {{"export", "c:grp1,smith", "f.dat", "--format"},
       "zarnstore: option '--format' needs a value\nTry 'zarnstore export --help'.\n"},
      {{"export", "c:grp1,smith", "f.dat", "--form", "virnax1"},
       "zarnstore: unknown option '--form'\nTry 'zarnstore export --help'.\n"},
      // After "--" an option is an operand: one too many here.
      {{"list", "--", "--json", "x"}, "zarnstore: list needs one transfer file\nTry 'zarnstore list --help'.\n"},
      {{"--", "list", "--json", "x"}, "zarnstore: list needs one transfer file\nTry 'zarnstore list --help'.\n"},
      {{"--", "list"}, "zarnstore: list needs one transfer file\nTry 'zarnstore list --help'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandRun r = run_zarnstore(c.args);
    EXPECT_EQ(r.status, exit_code(kExitUsage));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// "--" anywhere, negative numbers as values, options before, between and
// after the operands: the settings check answers without a store.
TEST(ZarnstoreOperands, EndOfOptionsAndNegativeNumbers) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // After "--" even --help and -V are plain values, so the check answers OK where help or the
  // version would otherwise appear. The -1 for curve_quality ends with 1 and not with the usage
  // status: it was accepted as an operand and then refused as a value.
  const std::vector<Case> cases = {
      {{"--", "settings", "check", "curve_quality", "8"}, 0, "OK\n"},
      {{"settings", "--", "check", "curve_quality", "8"}, 0, "OK\n"},
      {{"settings", "check", "curve_quality", "8", "--"}, 0, "OK\n"},
      {{"settings", "check", "--", "pointer_port", "--help"}, 0, "OK\n"},
      {{"--", "settings", "check", "pointer_port", "-V"}, 0, "OK\n"},
      {{"settings", "check", "plot_shift_x", "-.5"}, 0, "OK\n"},
      {{"settings", "check", "plot_shift_x", "-0.5"}, 0, "OK\n"},
      {{"settings", "check", "plot_shift_x", "-1"}, 0, "OK\n"},
      {{"settings", "check", "curve_quality", "-1"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandRun r = run_zarnstore(c.args);
    EXPECT_EQ(r.status, c.status);
    // For the refused value the output is not compared, so the empty text in its row is only a
    // filler.
    if (c.status == 0) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, "");
  }
}

TEST(ZarnstoreUsageErrors, UnknownSubcommandOrOption) {
  CommandRun unknown = run_zarnstore({"frobnicate", "c:"});
  EXPECT_EQ(unknown.status, exit_code(kExitUsage));
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "zarnstore: no subcommand 'frobnicate'\nTry 'zarnstore help'.\n");

  CommandRun unknown_help = run_zarnstore({"help", "frobnicate"});
  EXPECT_EQ(unknown_help.status, exit_code(kExitUsage));

  // No operands are given, yet the error is about the option: an unknown option is reported ahead
  // of operands that are lacking.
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
  // A value option takes the next argument or the text after "=", and fails when neither is there.
  // A dash followed by a digit, or by a point and a digit, begins a number and stays an operand.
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
    // Here --format is declared as taking a value and --here as a flag. --help is in neither list
    // and is still recognised.
    ASSERT_EQ(split_arguments(c.args, {"--format"}, &split, &error, {"--here"}), c.ok);
    if (!c.ok) {
      // On a refusal only the presence of a message is checked; what the split holds by then is
      // not looked at.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(split.operands, c.operands);
    auto it = split.options.find("--format");
    // The dash stands for "not given", which keeps an absent option apart from one present with an
    // empty value.
    EXPECT_EQ(it == split.options.end() ? std::string("-") : it->second, c.format);
    EXPECT_EQ(split.help, c.help);
  }
}

// Every option of every subcommand in each of its forms, among operands,
// gives what its long form gives; short forms are the same letter wherever
// the long option is.
TEST(SplitArguments, EveryOptionOfEverySubcommandInEachForm) {
  const std::vector<std::pair<std::string, std::string>> kShort = {{"--quiet", "-q"}, {"--dry-run", "-n"}};
  for (const auto& [long_name, letter] : kShort) {
    // Stops the test on a null, because the next line compares the result with a string and needs
    // real characters.
    ASSERT_NE(short_option(long_name), nullptr) << long_name;
    EXPECT_EQ(short_option(long_name), letter);
  }
  int checked = 0;
  for (const Subcommand& s : subcommands()) {
    // Uses EXPECT and returns the result, since a function that returns bool cannot use ASSERT.
    // Callers skip their comparisons when the split failed, so one bad form gives one clear
    // failure.
    const auto split = [&s](std::vector<std::string> args, SplitArguments* out) {
      std::string error;
      const bool ok = split_arguments(args, s.value_options, out, &error, s.flag_options);
      EXPECT_TRUE(ok) << ::testing::PrintToString(args) << ": " << error;
      return ok;
    };
    for (const std::string& f : s.flag_options) {
      SCOPED_TRACE(std::string(s.name) + " " + f);
      // Every row must leave the flag on. In the last one =no is followed by the bare flag, and
      // the later of the two counts.
      std::vector<std::vector<std::string>> on = {{f, "a", "b"}, {"a", f, "b"}, {"a", "b", f}, {"a", f + "=yes", "b"},
                                                  {"a", f + "=no", f, "b"}};
      // Only some flags have a letter; for the others short_option gives null and no row is added.
      if (const char* letter = short_option(f)) on.push_back({"a", letter, "b"});
      for (const std::vector<std::string>& args : on) {
        SplitArguments out;
        if (!split(args, &out)) continue;
        EXPECT_EQ(out.operands, (Arguments{"a", "b"})) << ::testing::PrintToString(args);
        // Comparing the whole map shows two things at once: a flag is stored with an empty value,
        // even when written as =yes, and nothing else was stored.
        EXPECT_EQ(out.options, (std::map<std::string, std::string>{{f, ""}})) << ::testing::PrintToString(args);
      }
      // Rows that must leave the flag absent: =no alone, =no after the flag was given, and the
      // flag after "--", where it is an operand. That last row has three operands, which is why
      // only the options are checked here.
      for (const std::vector<std::string>& args :
           std::vector<std::vector<std::string>>{{"a", f + "=no", "b"}, {f, f + "=no", "a", "b"}, {"a", "--", f, "b"}}) {
        SplitArguments out;
        if (split(args, &out)) {
          EXPECT_EQ(out.options.count(f), 0u) << ::testing::PrintToString(args);
        }
      }
      ++checked;
    }
    for (const std::string& v : s.value_options) {
      SCOPED_TRACE(std::string(s.name) + " " + v);
      // All four rows must end with the value x. In the last one the option is given twice, first
      // with y and then with x, and the later value replaces the earlier.
      for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
               {v, "x", "a", "b"}, {"a", v + "=x", "b"}, {"a", "b", v, "x"}, {"a", v, "y", "b", v + "=x"}}) {
        SplitArguments out;
        if (!split(args, &out)) continue;
        EXPECT_EQ(out.operands, (Arguments{"a", "b"})) << ::testing::PrintToString(args);
        EXPECT_EQ(out.options, (std::map<std::string, std::string>{{v, "x"}})) << ::testing::PrintToString(args);
      }
      // A value that looks like an option or a negative number is the value.
      for (const char* value : {"-1", "-.5", "--json"}) {
        SplitArguments out;
        if (split({"a", v, value}, &out)) {
          EXPECT_EQ(out.options[v], value);
        }
      }
      ++checked;
    }
  }
  // Guards against an empty pass: if the table listed no options, the loops would compare nothing
  // and the test would still succeed.
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace zarn
