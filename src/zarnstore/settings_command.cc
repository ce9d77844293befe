// zarnstore settings: the settings file zarn.ini through the settings
// library's reader, writer, key update and checker.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_helpers.h"
#include "platform/host.h"
#include "platform/text_file.h"
#include "settings/ini_scanner.h"
#include "settings/product_paths.h"
#include "settings/settings_reader.h"
#include "settings/settings_record.h"
#include "settings/settings_writer.h"
#include "zarnstore/subcommands.h"

namespace zarn {

namespace {

const char kHelp[] =
    "The settings file zarn.ini: zarn.ini in the current folder, else\n"
    "sysDOS/zarn.ini under the product root (ZARNENV, default /dravik) on drive C.\n"
    "  show             the file in use and every setting as it would be written\n"
    "  write            write the whole file afresh from its values and the\n"
    "                   defaults (other sections, comments and unknown keys go)\n"
    "  get KEY          the raw value of KEY in the file; without a file, its\n"
    "                   default (and a note on the error stream)\n"
    "  set KEY VALUE    check VALUE, set KEY and write the file; a missing file\n"
    "                   is made in sysDOS under the product root on drive C,\n"
    "                   where every run finds it (--here: in the current folder)\n"
    "  check KEY VALUE  whether VALUE is allowed for KEY, by the rules DRELLO\n"
    "                   reads it with: OK, or the reason\n"
    "Keys are matched without regard to case. max_model_size=-1 (the default)\n"
    "means no limit, as 65535 does. A negative VALUE needs no \"--\".\n";

void write_out(const std::string& text) { host().write_console(ConsoleStream::out, text); }

char drive() { return host().current_drive(); }

// Keys are upper case in the settings library's table.
std::string upper_key(const std::string& key) {
  return upper_case(key);
}

// The lines the writer would put into the settings file for `record`: it
// writes them into a scratch file, whose lines are read back.
bool written_lines(SettingsRecord* record, std::string* lines) {
  std::string folder = host().env("TMPDIR").value_or("/tmp");
  std::string name;
  if (host().unique_name(folder, "zsXXXXXX", &name) != HostError::ok) return false;
  std::string scratch = folder + "/" + name;
  if (scratch.size() >= PRODUCT_PATH_SIZE) {
    folder = "/tmp";
    if (host().unique_name(folder, "zsXXXXXX", &name) != HostError::ok) return false;
    scratch = folder + "/" + name;
  }
  char path[PRODUCT_PATH_SIZE] = {};
  std::memcpy(path, scratch.c_str(), scratch.size() + 1);
  const MadeAtPath made(scratch);  // whatever the writer made of it goes
  const bool written = settings_write_file(1, drive(), path, record);
  File file;
  if (written && host().open(path, kOpenRead, &file) == HostError::ok) {
    TextReader reader(file);
    std::string line;
    while (reader.get_line(&line)) *lines += line + "\n";
    file.close();
  }
  return written;
}

// A settings path as zarnstore shows it: with one separator throughout. The
// library joins the file name to its folder with "/" (as the old search
// did); the host takes both.
std::string shown_path(const char* path) {
  std::string text = path;
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

Exit show() {
  char path[PRODUCT_PATH_SIZE] = {};
  SettingsRecord record;
  std::memset(&record, 0, sizeof record);
  const bool found = settings_load(drive(), path, &record);
  std::string lines;
  if (!written_lines(&record, &lines)) return command_error("cannot make a scratch file to show the settings");
  write_out(found ? "SETTINGS FILE: " + shown_path(path) + "\n" : std::string("NO SETTINGS FILE FOUND; DEFAULTS:\n"));
  write_out(lines);
  return kExitSuccess;
}

Exit write_file() {
  char path[PRODUCT_PATH_SIZE] = {};
  SettingsRecord record;
  std::memset(&record, 0, sizeof record);
  // Without a settings file the defaults are written.
  static_cast<void>(settings_load(drive(), path, &record));
  if (!settings_write_file(0, drive(), path, &record)) return kExitFailure;  // the library said why
  write_out("SETTINGS FILE WRITTEN: " + shown_path(path) + "\n");
  return kExitSuccess;
}

// The value the writer gives `key` (upper case) in a file of defaults, as
// get would read it back from there; false when the writer has no such line.
bool default_value(const std::string& key, std::string* value) {
  SettingsRecord defaults;
  std::memset(&defaults, 0, sizeof defaults);
  settings_defaults(&defaults);
  std::string lines;
  if (!written_lines(&defaults, &lines)) return false;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string::npos && upper_key(line.substr(0, equals)) == key) {
      *value = line.substr(equals + 1);
      // The scanner hands a quoted value over without its quotes.
      if (value->size() >= 2 && value->front() == '"' && value->back() == '"') *value = value->substr(1, value->size() - 2);
      return true;
    }
    start = end + 1;
  }
  return false;
}

Exit get(const std::string& key) {
  // A value the scanner cannot deliver marks a key that did not occur.
  char value[INI_TOKEN_SIZE] = {'\x01', '\0'};
  const std::string k = upper_key(key);
  if (settings_read_key(drive(), k.c_str(), value, nullptr) == SettingsKeyRead::no_file) {
    std::string fallback;
    if (!find_settings_key(k.c_str()) || !default_value(k, &fallback)) {
      return command_error("no settings file found, and " + k + " is no key of the settings file");
    }
    write_out(fallback + "\n");
    return command_error("no settings file found; " + k + " has its default value", kExitSuccess);
  }
  if (value[0] == '\x01' && value[1] == '\0') return command_error("no key " + k + " in the settings file");
  write_out(std::string(value) + "\n");
  return kExitSuccess;
}

// 0 when the value is allowed; else the checker's text is printed.
bool value_allowed(const std::string& key, const std::string& value, const SettingsRecord& settings) {
  char message[SETTINGS_MESSAGE_SIZE] = {};
  if (settings_check_value(key.c_str(), value.c_str(), message, &settings)) return true;
  write_out(std::string(message) + "\n");
  return false;
}

Exit check(const std::string& key, const std::string& value, const SettingsRecord& settings) {
  if (!value_allowed(upper_key(key), value, settings)) return kExitFailure;
  write_out("OK\n");
  return kExitSuccess;
}

// " (host path)" for a path on a drive, whose host folder the user cannot
// see in the DOS path; "" for a host path.
std::string host_folder_note(const char* path) {
  std::string shown;
  if (path[0] == '\0' || path[1] != ':' || host().host_path(path, &shown) != HostError::ok) return "";
  return " (" + shown + ")";
}

// Makes the folders of a DOS file path that are missing, one by one.
bool make_folders_of(const std::string& path) {
  for (size_t at = path.find_first_of("\\/", 3); at != std::string::npos; at = path.find_first_of("\\/", at + 1)) {
    const std::string folder = path.substr(0, at);
    FileInfo info;
    if (host().stat(folder, &info) == HostError::ok) continue;
    if (const HostError e = host().make_dir(folder); e != HostError::ok && e != HostError::exists) {
      std::string shown;
      host().host_path(folder, &shown);
      // The message now; the caller ends with its own failure.
      static_cast<void>(command_error("cannot make the folder " + shown + ": " + host_error_text(e)));
      return false;
    }
  }
  return true;
}

Exit set(const std::string& key, const std::string& value, bool here, const SettingsRecord& settings) {
  const std::string k = upper_key(key);
  // The key update stores any value; a value the checker refuses is not
  // written, so that the file never holds a setting the family rejects.
  if (!value_allowed(k, value, settings)) return kExitFailure;
  char path[PRODUCT_PATH_SIZE] = {};
  if (!settings_find_file(0, drive(), path)) {
    SettingsRecord defaults;
    std::memset(&defaults, 0, sizeof defaults);
    settings_defaults(&defaults);
    // A new file goes where the search finds it from any folder: the
    // system folder, which the failed search left in `path`. A file in the
    // current folder serves only the runs started there.
    if (here) std::snprintf(path, sizeof path, "%s", "zarn.ini");
    if (!here && !make_folders_of(path)) return kExitFailure;
    if (!settings_write_file(1, drive(), path, &defaults)) return kExitFailure;
  }
  if (!settings_update_key(drive(), path, k.c_str(), value.c_str())) {
    return command_error(std::string("cannot update the settings file ") + path);
  }
  write_out("SETTINGS FILE WRITTEN: " + shown_path(path) + host_folder_note(path) + "\n");
  return kExitSuccess;
}

Exit run(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext& context) {
  const SettingsRecord& settings = context.settings;
  if (operands.empty()) return usage_error("settings", "settings needs an action: show, write, get, set or check");
  const std::string& action = operands[0];
  const size_t extra = operands.size() - 1;
  struct Form {
    const char* action;
    size_t operands;
    const char* synopsis;
  };
  static const Form kForms[] = {
      {"show", 0, "show"}, {"write", 0, "write"}, {"get", 1, "get KEY"}, {"set", 2, "set [--here] KEY VALUE"},
      {"check", 2, "check KEY VALUE"},
  };
  for (const Form& f : kForms) {
    if (action != f.action) continue;
    if (extra != f.operands) return usage_error("settings", std::string("usage: zarnstore settings ") + f.synopsis);
    if (action == "show") return show();
    if (action == "write") return write_file();
    if (action == "get") return get(operands[1]);
    if (action == "set") return set(operands[1], operands[2], options.count("--here") != 0, settings);
    return check(operands[1], operands[2], settings);
  }
  return usage_error("settings", "no settings action '" + action + "'");
}

}  // namespace

Subcommand settings_subcommand() {
  return {"settings", "show|write|get KEY|set [--here] KEY VALUE|check KEY VALUE",
          "Show, check or change the settings file zarn.ini.", kHelp, run, {}, {"--here"}};
}

}  // namespace zarn
