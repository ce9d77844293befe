#include "zarnstore/cli.h"

#include <CLI/CLI.hpp>

#include <string>
#include <utility>
#include <vector>

#include "front/version.h"
#include "platform/host.h"
#include "report/output.h"
#include "settings/product_paths.h"
#include "settings/settings_reader.h"
#include "settings/settings_record.h"
#include "zarnstore/subcommands.h"

namespace zarn {

namespace {

constexpr const char* kProgram = "zarnstore";

const char kOverviewHead[] =
    "Usage: zarnstore SUBCOMMAND [ARGUMENTS]\n"
    "The maintenance command of a DRELLO model store: lists transfer files and\n"
    "the store, imports, exports, deletes, checks, recovers and rebuilds, backs\n"
    "up and restores groups, and keeps the settings file.\n"
    "\n"
    "Subcommands:\n";

const char kOverviewTail[] =
    "  help [SUBCOMMAND]\n"
    "      This text, or the help of one subcommand (also SUBCOMMAND --help).\n"
    "  -V, --version\n"
    "      The version of zarnstore.\n"
    "\n"
    "Options go before, between or after the operands of a subcommand; -h\n"
    "(--help) and -V (--version) are taken by every subcommand, and \"--\" ends\n"
    "the options. A value follows its option or an equals sign: --format\n"
    "virnax1, --format=virnax1. A switch may be given =yes or =no\n"
    "(--replace=no); short ones go together: -nq for --dry-run --quiet.\n"
    "\n"
    "Locations are written as DRELLO writes them: c:grp1,smith (a group,user),\n"
    "c:grp1 (a group), c: (a drive). Model names and patterns are drawing\n"
    "identifiers, fields separated by commas, * for any characters at the end of\n"
    "a field: bolt*, part-a,0001.\n"
    "\n"
    "Exit status: 0 success; 1 failure (also a problem found by check); 2 the\n"
    "group lock could not be taken; 64 usage error.\n";

void write_out(const std::string& text) { host().write_console(ConsoleStream::out, text); }
void write_err(const std::string& text) { host().write_console(ConsoleStream::err, text); }

const Subcommand* find_subcommand(const std::string& name) {
  for (const Subcommand& s : subcommands()) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

std::string subcommand_help(const Subcommand& s) {
  return std::string("Usage: zarnstore ") + s.name + " " + s.synopsis + "\n" + s.help;
}

}  // namespace

const std::vector<Subcommand>& subcommands() {
  static const std::vector<Subcommand> table = {
      list_subcommand(),
      groups_subcommand(),
      users_subcommand(),
      models_subcommand(),
      log_subcommand(),
      import_subcommand(),
      export_subcommand(),
      delete_subcommand(),
      rebuild_subcommand(),
      check_subcommand(),
      verify_subcommand(),
      recover_subcommand(),
      backup_subcommand(),
      restore_subcommand(),
      settings_subcommand(),
      locks_subcommand(),
  };
  return table;
}

std::string overview_text() {
  std::string text = kOverviewHead;
  for (const Subcommand& s : subcommands()) {
    text += std::string("  ") + s.name + " " + s.synopsis + "\n";
    text += std::string("      ") + s.summary + "\n";
  }
  return text + kOverviewTail;
}

namespace {

// One letter for one meaning: a subcommand that has the long option takes
// the short one too.
struct ShortOption {
  const char* long_name;
  const char* short_name;
};
constexpr ShortOption kShortOptions[] = {{"--quiet", "-q"}, {"--dry-run", "-n"}};

// The names the parser knows an option by: "-q,--quiet".
std::string parser_names(const std::string& long_option) {
  const char* letter = short_option(long_option);
  return letter != nullptr ? std::string(letter) + "," + long_option : long_option;
}

// "-1", "-0.5", "-.5": a value, never an option. The parser takes "-1" and
// "-0.5" for operands, but "-.5" for the option "-." with the value 5.
bool is_negative_number(const std::string& a) {
  return a.size() >= 2 && a[0] == '-' && ((a[1] >= '0' && a[1] <= '9') || a[1] == '.');
}

// Negative numbers cross the parser as stand-ins that no argument can be (a
// command line holds no NUL byte), which are put back in the results.
class NumberStandIns {
 public:
  std::string stand_in(const std::string& number) {
    numbers_.push_back(number);
    return std::string(1, '\0') + std::to_string(numbers_.size() - 1);
  }
  std::string put_back(const std::string& text) const {
    if (text.empty() || text[0] != '\0') return text;
    return numbers_[std::stoul(text.substr(1))];
  }

 private:
  Arguments numbers_;
};

// "--colour" of "--colour=red"; a short option as given.
std::string option_name(const std::string& argument) {
  return argument.compare(0, 2, "--") == 0 ? argument.substr(0, argument.find('=')) : argument;
}

// Whether a switch was given and is on: the last of "--x", "--x=yes" and
// "--x=no" wins. False with *refused set for a value that is neither.
bool switch_on(const CLI::Option* option, bool* refused) {
  *refused = false;
  if (option->count() == 0) return false;
  try {
    return option->as<bool>();
  } catch (const CLI::ConversionError&) {
    *refused = true;
    return false;
  }
}

std::string switch_refusal(const std::string& name) {
  return "option '" + name + "' is given alone, or as " + name + "=yes or " + name + "=no";
}

// Of help and version, the one given first, as a tool that acts on an option
// when it meets it would answer. False, with the refusal in *error, for
// --help or --version given a value that is neither yes nor no.
bool first_request(const CLI::App& parser, const CLI::Option* help, const CLI::Option* version, bool* help_asked,
                   bool* version_asked, std::string* error) {
  bool refused = false;
  const bool help_on = switch_on(help, &refused);
  if (refused) {
    *error = switch_refusal("--help");
    return false;
  }
  const bool version_on = switch_on(version, &refused);
  if (refused) {
    *error = switch_refusal("--version");
    return false;
  }
  for (const CLI::Option* o : parser.parse_order()) {
    if (o == help && help_on) {
      *help_asked = true;
      break;
    }
    if (o == version && version_on) {
      *version_asked = true;
      break;
    }
  }
  return true;
}

// A parser that answers with zarnstore's own texts: the help texts are the
// subcommands', and its errors become zarnstore's usage errors.
void add_requests(CLI::App* parser, CLI::Option** help, CLI::Option** version) {
  parser->set_help_flag();
  *help = parser->add_flag("-h,--help");
  *version = parser->add_flag("-V,--version");
}

}  // namespace

const char* short_option(const std::string& long_option) {
  for (const ShortOption& o : kShortOptions) {
    if (long_option == o.long_name) return o.short_name;
  }
  return nullptr;
}

bool split_arguments(const Arguments& args, const std::vector<std::string>& value_options, SplitArguments* out,
                     std::string* error, const std::vector<std::string>& flag_options) {
  NumberStandIns numbers;
  Arguments line;  // last first, as the parser takes it
  for (auto a = args.rbegin(); a != args.rend(); ++a) line.push_back(is_negative_number(*a) ? numbers.stand_in(*a) : *a);

  // The parser reports by exceptions; none leaves this function.
  try {
    CLI::App parser;
    CLI::Option* help = nullptr;
    CLI::Option* version = nullptr;
    add_requests(&parser, &help, &version);
    std::vector<std::pair<std::string, CLI::Option*>> switches;
    for (const std::string& f : flag_options) switches.emplace_back(f, parser.add_flag(parser_names(f)));
    std::vector<std::pair<std::string, CLI::Option*>> values;
    for (const std::string& v : value_options) {
      // Given twice, the last value holds, as with most tools.
      values.emplace_back(v, parser.add_option(parser_names(v))->multi_option_policy(CLI::MultiOptionPolicy::TakeLast));
    }
    Arguments operands;
    parser.add_option("operands", operands);

    std::string refusal;
    try {
      parser.parse(line);
    } catch (const CLI::ExtrasError&) {
      refusal = "unknown option '" + option_name(numbers.put_back(parser.remaining().front())) + "'";
    } catch (const CLI::ArgumentMismatch&) {
      // Only an option at the end of the line can miss its value: the
      // parser takes whatever follows as the value.
      refusal = "option '" + option_name(args.back()) + "' needs a value";
    }
    for (const std::string& o : operands) out->operands.push_back(numbers.put_back(o));
    // Help and version are answered whatever else the line holds.
    if (!first_request(parser, help, version, &out->help, &out->version, error)) return false;
    if (out->help || out->version) return true;
    if (!refusal.empty()) {
      *error = refusal;
      return false;
    }
    for (const auto& [name, option] : switches) {
      bool refused = false;
      if (switch_on(option, &refused)) out->options[name] = "";
      if (refused) {
        *error = switch_refusal(name);
        return false;
      }
    }
    for (const auto& [name, option] : values) {
      if (option->count() > 0) out->options[name] = numbers.put_back(option->as<std::string>());
    }
    return true;
  } catch (const CLI::Error& e) {
    *error = e.what();
    return false;
  }
}

Exit usage_error(const char* subcommand, const std::string& message) {
  std::string text = std::string(kProgram) + ": " + message + "\n";
  text += subcommand != nullptr ? std::string("Try 'zarnstore ") + subcommand + " --help'.\n"
                                : std::string("Try 'zarnstore help'.\n");
  write_err(text);
  return kExitUsage;
}

Exit command_error(const std::string& message, Exit status) {
  write_err(std::string(kProgram) + ": " + message + "\n");
  return status;
}

namespace {

void write_version() {
  // The family's own version line, so that zarnstore and DRELLO never
  // disagree about the release they belong to.
  char version[kVersionTextRoom];
  write_out(std::string(version_text("zarnstore", version)) + "\n");
}

// The help of the subcommand `name`, or the overview for "help".
Exit write_help_of(const std::string& name) {
  if (name == "help") {
    write_out(overview_text());
    return kExitSuccess;
  }
  const Subcommand* s = find_subcommand(name);
  if (s == nullptr) return usage_error(nullptr, "no subcommand '" + name + "'");
  write_out(subcommand_help(*s));
  return kExitSuccess;
}

// "zarnstore help [SUBCOMMAND]", with the options every subcommand takes.
Exit run_help(const Arguments& args) {
  SplitArguments split;
  std::string error;
  if (!split_arguments(args, {}, &split, &error)) return usage_error(nullptr, error);
  if (split.version) {
    write_version();
    return kExitSuccess;
  }
  if (split.operands.size() > 1) return usage_error(nullptr, "help takes one subcommand");
  return write_help_of(split.operands.empty() ? std::string("help") : split.operands[0]);
}

// The words before the subcommand: -h/--help, -V/--version and "--". The
// subcommand and what follows it are left to the subcommand's own line.
struct Lead {
  bool help = false;
  bool version = false;
  Arguments rest;          // from the subcommand on
  bool options_ended = false;  // a "--" came before the subcommand
};

bool split_lead(const Arguments& args, Lead* lead, std::string* error) {
  Arguments line(args.rbegin(), args.rend());
  try {
    CLI::App parser;
    CLI::Option* help = nullptr;
    CLI::Option* version = nullptr;
    add_requests(&parser, &help, &version);
    // The first operand and everything after it stay for the subcommand.
    parser.prefix_command();
    parser.parse(line);
    if (!first_request(parser, help, version, &lead->help, &lead->version, error)) return false;
    lead->rest = parser.remaining();
    if (!lead->rest.empty() && lead->rest.front() == "--") {
      lead->options_ended = true;
      lead->rest.erase(lead->rest.begin());
    } else if (!lead->rest.empty() && lead->rest.front().size() > 1 && lead->rest.front()[0] == '-' &&
               !lead->help && !lead->version) {
      *error = "unknown option '" + option_name(lead->rest.front()) + "'";
      return false;
    }
    return true;
  } catch (const CLI::Error& e) {
    *error = e.what();
    return false;
  }
}

Exit run_command(int argc, char** argv) {
  Lead lead;
  std::string error;
  if (!split_lead(Arguments(argv + 1, argv + argc), &lead, &error)) return usage_error(nullptr, error);
  if (lead.version) {
    write_version();
    return kExitSuccess;
  }
  if (lead.help) {
    // The help of the subcommand named after it; an unknown option there
    // was no name of one.
    const bool named = !lead.rest.empty() && (lead.options_ended || lead.rest.front()[0] != '-');
    return write_help_of(named ? lead.rest.front() : std::string("help"));
  }
  if (lead.rest.empty()) {
    write_err(overview_text());
    return kExitUsage;
  }
  const std::string name = lead.rest.front();
  Arguments args(lead.rest.begin() + 1, lead.rest.end());
  // After a "--" before the subcommand nothing is an option.
  if (lead.options_ended) args.insert(args.begin(), "--");
  if (name == "help") return run_help(args);
  const Subcommand* s = find_subcommand(name);
  if (s == nullptr) return usage_error(nullptr, "no subcommand '" + name + "'");

  SplitArguments split;
  if (!split_arguments(args, s->value_options, &split, &error, s->flag_options)) return usage_error(s->name, error);
  if (split.version) {
    write_version();
    return kExitSuccess;
  }
  if (split.help) {
    write_out(subcommand_help(*s));
    return kExitSuccess;
  }
  // As DRELLO does at start: the settings shape the drawing identifiers of
  // names and patterns. Without a settings file the defaults hold.
  char settings_path[PRODUCT_PATH_SIZE] = {};
  SettingsRecord settings;
  // A missing or unreadable settings file leaves the defaults.
  static_cast<void>(settings_load(host().current_drive(), settings_path, &settings));
  const DrawingIdLayout layout = drawing_id_layout(settings);
  Output out(layout);
  out.show_names_as_typed_back();
  return s->run(split.operands, split.options, RunContext{out, settings, layout});
}

}  // namespace

int zarnstore_main(int argc, char** argv) { return exit_code(run_command(argc, argv)); }

}  // namespace zarn
