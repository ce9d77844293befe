#include "zarnstore/cli.h"

#include <cstring>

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
    "the store, imports, exports, deletes, checks, recovers and rebuilds, and\n"
    "keeps the settings file.\n"
    "\n"
    "Subcommands:\n";

const char kOverviewTail[] =
    "  help [SUBCOMMAND]\n"
    "      This text, or the help of one subcommand (also SUBCOMMAND --help).\n"
    "  --version\n"
    "      The version of zarnstore.\n"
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

bool is_help_word(const std::string& a) { return a == "help" || a == "--help" || a == "-h"; }

std::string subcommand_help(const Subcommand& s) {
  return std::string("Usage: zarnstore ") + s.name + " " + s.synopsis + "\n" + s.help;
}

// "zarnstore help [SUBCOMMAND]".
Exit run_help(int argc, char** argv) {
  if (argc < 3) {
    write_out(overview_text());
    return kExitSuccess;
  }
  const Subcommand* s = find_subcommand(argv[2]);
  if (s == nullptr) return usage_error(nullptr, std::string("no subcommand '") + argv[2] + "'");
  write_out(subcommand_help(*s));
  return kExitSuccess;
}

}  // namespace

const std::vector<Subcommand>& subcommands() {
  static const std::vector<Subcommand> table = {
      list_subcommand(),
      groups_subcommand(),
      users_subcommand(),
      models_subcommand(),
      import_subcommand(),
      export_subcommand(),
      delete_subcommand(),
      rebuild_subcommand(),
      check_subcommand(),
      recover_subcommand(),
      settings_subcommand(),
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

bool split_arguments(const Arguments& args, const std::vector<std::string>& value_options, SplitArguments* out,
                     std::string* error, const std::vector<std::string>& flag_options) {
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool negative_number = a.size() >= 2 && a[0] == '-' && ((a[1] >= '0' && a[1] <= '9') || a[1] == '.');
    if (options_ended || a.size() < 2 || a[0] != '-' || negative_number) {
      out->operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
    } else if (a == "--help" || a == "-h") {
      out->help = true;
    } else {
      const size_t equals = a.find('=');
      const std::string name = a.substr(0, equals);
      bool flag = false;
      for (const std::string& o : flag_options) flag = flag || o == a;
      if (flag) {
        out->options[a] = "";
        continue;
      }
      bool known = false;
      for (const std::string& o : value_options) known = known || o == name;
      if (!known) {
        *error = "unknown option '" + name + "'";
        return false;
      }
      if (equals != std::string::npos) {
        out->options[name] = a.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        out->options[name] = args[++i];
      } else {
        *error = "option '" + name + "' needs a value";
        return false;
      }
    }
  }
  return true;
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

Exit run_command(int argc, char** argv) {
  if (argc < 2) {
    write_err(overview_text());
    return kExitUsage;
  }
  if (is_help_word(argv[1])) return run_help(argc, argv);
  if (std::strcmp(argv[1], "--version") == 0) {
    if (argc > 2) return usage_error(nullptr, "'--version' takes no arguments");
    // The family's own version line, so that zarnstore and DRELLO never
    // disagree about the release they belong to.
    char version[kVersionTextRoom];
    write_out(std::string(version_text("zarnstore", version)) + "\n");
    return kExitSuccess;
  }
  const Subcommand* s = find_subcommand(argv[1]);
  if (s == nullptr) return usage_error(nullptr, std::string("no subcommand '") + argv[1] + "'");

  SplitArguments split;
  std::string error;
  if (!split_arguments(Arguments(argv + 2, argv + argc), s->value_options, &split, &error, s->flag_options)) {
    return usage_error(s->name, error);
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
