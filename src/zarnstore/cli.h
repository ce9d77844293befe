// The command line of zarnstore: a subcommand and its arguments, read by
// CLI11's parser as Unix tools read theirs; the usage texts, the exit
// statuses and the dispatch to the subcommands.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/drawing_id.h"
#include "zarnstore/exit_status.h"

namespace zarn {

struct SettingsRecord;
class Output;


using Arguments = std::vector<std::string>;

// What a subcommand runs with, made by zarnstore_main once the settings are
// read: the run's output for the lines it prints as DRELLO does, the
// settings, and the drawing identifier layout of the names it reads and
// prints (the settings' own, or the default without a settings file).
struct RunContext {
  Output& out;
  const SettingsRecord& settings;
  DrawingIdLayout layout;
};

// One subcommand: its name, the one-line form of its arguments, a short
// description for the overview, its help text and its entry.
struct Subcommand {
  const char* name;
  const char* synopsis;
  const char* summary;
  const char* help;
  Exit (*run)(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext& context);
  // Options that take a value ("--format"): "--format virnax1" and
  // "--format=virnax1". Anything else starting with "-" is a usage error.
  std::vector<std::string> value_options;
  // Switches ("--here"); given, they stand in the options with an empty
  // value. "--here=yes" and "--here=no" also serve, the last one given wins.
  // The common ones have a short form in every subcommand that has them
  // (short_option).
  std::vector<std::string> flag_options = {};
};

// The short form of a long option ("-q" for "--quiet"), the same letter in
// every subcommand that has the option; nullptr when it has none. -h
// (--help) and -V (--version) are taken by every subcommand.
const char* short_option(const std::string& long_option);

// The arguments of a subcommand split into operands and options by the
// command-line parser: options anywhere among the operands, short ones
// alone or together (-nq), "--" ends the options. A negative number ("-1",
// "-0.5", "-.5") is an operand, not an option. -h/--help and -V/--version
// ask for the help text and the version; the first of them given is the
// one asked for, and it is answered whatever else the arguments hold.
struct SplitArguments {
  Arguments operands;
  std::map<std::string, std::string> options;  // by long name
  bool help = false;
  bool version = false;
};
// False (with the reason in *error) for an unknown option, a missing value
// or a switch given a value that is not yes or no.
bool split_arguments(const Arguments& args, const std::vector<std::string>& value_options, SplitArguments* out,
                     std::string* error, const std::vector<std::string>& flag_options = {});

// Writes "zarnstore: <message>" and the pointer to the help on the error
// stream; gives kExitUsage.
Exit usage_error(const char* subcommand, const std::string& message);
// Writes "zarnstore: <message>" on the error stream; gives `status`.
Exit command_error(const std::string& message, Exit status = kExitFailure);

// The overview of all subcommands.
std::string overview_text();

// The subcommands, in the order the overview lists them.
const std::vector<Subcommand>& subcommands();

// Runs zarnstore and gives its exit status.
int zarnstore_main(int argc, char** argv);

}  // namespace zarn
