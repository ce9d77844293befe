// zarnstore export: a user's models into a new transfer file (or added to
// one, or in the place of one), one result line per model as the export
// writes them.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/drawing_id.h"
#include "front/parameters.h"
#include "platform/host.h"
#include "report/export_report.h"
#include "store/record_table.h"
#include "store/store_access.h"
#include "store/user_index.h"
#include "store/group_folder.h"
#include "transfer/format_table.h"
#include "transfer/model_selection.h"
#include "transfer/transfer_export.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/store_presence.h"
#include "zarnstore/user_models.h"

namespace zarn {

namespace {

// The --format values, from the format table: "headed or virnax1".
std::string export_format_options() {
  std::vector<std::string> options;
  for (const TransferFormat& f : transfer_formats())
    if (f.exported) options.emplace_back(f.exported->option);
  std::string text;
  for (size_t i = 0; i < options.size(); ++i) {
    if (i > 0) text += i + 1 == options.size() ? " or " : ", ";
    text += options[i];
  }
  return text;
}

const char kHelp[] =
    "Writes the models of a user (those whose names match PATTERN, default\n"
    "*,*) into a new transfer file FILE, in the headed format (the default;\n"
    "revision files go with their models) or the VIRNAX 1 format. One line per\n"
    "model ends with SUCCESS. or the reason it failed. FILE has at most 79\n"
    "characters. Takes no lock.\n"
    "\n"
    "An existing FILE is refused unless one of these is given:\n"
    "  --append   add the models to the end of FILE; it is added to only when\n"
    "             its first header is of the format written (else each line\n"
    "             ends with TARGET OPEN ERROR.); an empty file counts as new\n"
    "  --force    replace FILE: the new file is written beside it and put in\n"
    "             its place only once every model is in it, so that a failure\n"
    "             leaves FILE as it was\n"
    "A FILE that is not a plain file (a named pipe, a device, a symbolic link,\n"
    "which is never followed) is left alone.\n"
    "\n"
    "Exit status 1 when FILE exists (without --append or --force), a model\n"
    "could not be exported or none matched.\n";

// What becomes of a FILE that is there already.
enum class Existing : uint8_t { refused, appended_to, replaced };

bool given(const std::map<std::string, std::string>& options, const char* name) {
  return options.find(name) != options.end();
}

Exit file_exists(const std::string& file) {
  return command_error(file + " exists: use --append to add to it or --force to replace it");
}

// The folder part of a transfer path, as the host reads paths: up to its
// last separator, a drive letter and its colon, or nothing (the current
// folder).
std::string folder_of(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos) return path.substr(0, separator + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return "";
}

// Makes the names of the folder that holds `file` durable.
HostError sync_folder_of(const std::string& file) {
  const std::string folder = folder_of(file);
  Folder names;
  if (const HostError e = host().open_folder(folder.empty() ? std::string(".") : folder, &names); e != HostError::ok)
    return e;
  return names.sync_names();
}

// A new empty file of its own made beside `file` (exclusively: a name that
// turns up meanwhile is never taken), owned by *made from its creation on.
HostError make_beside(const std::string& file, std::optional<MadeAtPath>* made) {
  const std::string folder = folder_of(file);
  HostError e = HostError::exists;
  for (int attempt = 0; attempt < 10 && e == HostError::exists; ++attempt) {
    std::string name;
    if (const HostError named = host().unique_name(folder, "zxXXXXXX", &name); named != HostError::ok) return named;
    File created;
    e = host().open(folder + name, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &created);
    if (e == HostError::ok) {
      made->emplace(folder + name);
      e = created.close();
    }
  }
  return e;
}

// Counts the models the run exported, for the steps that follow it.
class CountingExport : public ExportReporter {
 public:
  explicit CountingExport(ExportReporter& lines) : lines_(lines) {}
  void target_refused() override { lines_.target_refused(); }
  void exported(const ExportOutcome& outcome) override {
    if (outcome.result == ExportResult::exported) ++exported_;
    lines_.exported(outcome);
  }
  uint32_t count() const { return exported_; }

 private:
  ExportReporter& lines_;
  uint32_t exported_ = 0;
};

Exit run(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext& context) {
  if (operands.size() < 2 || operands.size() > 3) {
    return usage_error("export", "export needs a group,user and a transfer file");
  }
  StoreLocation user;
  if (!parse_user_location(operands[0], &user)) return usage_error("export", "not a group,user: '" + operands[0] + "'");
  if (!fits_transfer_path(operands[1])) return usage_error("export", "FILE must be a path of 1 to 79 characters");
  DiskFormat format = DISK_HEADED;
  if (auto f = options.find("--format"); f != options.end()) {
    const TransferFormat* chosen = find_export_format(f->second);
    if (!chosen) return usage_error("export", "--format is " + export_format_options() + ", not '" + f->second + "'");
    format = chosen->code;
  }
  char pattern[kPatternRoom];
  std::memcpy(pattern, kEveryModel, sizeof kEveryModel);
  std::string why;
  if (operands.size() == 3 && !parse_model_pattern(context.layout, operands[2], pattern, &why)) {
    return usage_error("export", why);
  }
  if (given(options, "--append") && given(options, "--force"))
    return usage_error("export", "--append and --force cannot be given together");
  const Existing existing = given(options, "--append")  ? Existing::appended_to
                            : given(options, "--force") ? Existing::replaced
                                                        : Existing::refused;
  char path[kTransferPathRoom] = {};
  std::memcpy(path, operands[1].c_str(), operands[1].size());

  // The steps of the export of a user's models, with each model's result
  // kept, so that a model that could not be exported fails the run.
  ExportLines lines(context.out);
  if (!is_path_drive_writable(path)) {
    lines.target_refused();
    return kExitFailure;
  }
  RecordTable index;
  RecordTable selection;
  uint32_t selected = 0;
  if (const Exit s = select_user_models(user, pattern, index, selection, &selected); s != kExitSuccess) return s;
  if (selected == 0) return no_model_matches(user, operands.size() == 3 ? typed_text_shown(operands[2]) : "*,*");
  // The group's names are read once for every model's revision files; a
  // listing that fails is no answer: the export stops.
  GroupFolder folder;
  if (folder.open(resolve_target(user)) != Status::ok) {
    return command_error("cannot read the group folder of " + location_text(user));
  }

  const std::string file = operands[1];
  FileInfo info;
  const HostError asked = host().stat(file, &info);
  if (asked != HostError::ok && asked != HostError::not_found)
    return command_error("cannot tell whether " + file + " exists: " + host_error_text(asked));
  const bool there = asked == HostError::ok;
  if (there && existing == Existing::refused) return file_exists(file);
  if (there && existing == Existing::replaced && !info.is_regular)
    return command_error(file + " is not a plain file: it is left alone");

  // Where the models go: FILE itself when it is added to; a file this run
  // makes (FILE when it is new, one beside it when it replaces FILE), which
  // goes again unless models went into it.
  std::optional<MadeAtPath> made;
  if (existing == Existing::replaced) {
    if (const HostError e = make_beside(file, &made); e != HostError::ok)
      return command_error("cannot make a new file beside " + file + ": " + host_error_text(e));
  } else if (existing == Existing::refused) {
    File created;
    const HostError e = host().open(file, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &created);
    if (e == HostError::exists) return file_exists(file);
    if (e != HostError::ok) return command_error("cannot create " + file + ": " + host_error_text(e));
    made.emplace(file);
    if (const HostError closed = created.close(); closed != HostError::ok)
      return command_error("cannot create " + file + ": " + host_error_text(closed));
  }

  const std::string written_to = existing == Existing::replaced ? made->path() : file;
  Exit status = kExitSuccess;
  CountingExport counted(lines);
  {
    ExportRun export_run(written_to.c_str(), format, counted, &folder);
    for (uint32_t i = 0; i < selected; ++i) {
      if (export_run.add(selection.get(i)) != Status::ok) status = kExitFailure;
    }
  }  // the transfer file is closed here
  if (existing != Existing::replaced) {
    if (made && counted.count() > 0) made->keep();
    return status;
  }
  if (status != kExitSuccess) return command_error(file + " is left as it was: not every model could be exported");
  // The new file is durable before its name is, so that no crash leaves
  // FILE without its models.
  File done;
  HostError e = host().open(written_to, kOpenRead | kOpenWrite | kOpenRegularOnly, &done);
  if (e == HostError::ok) e = done.sync();
  if (e == HostError::ok) e = done.close();
  if (e == HostError::ok) e = host().rename(written_to, file);
  if (e != HostError::ok)
    return command_error("cannot put the new file in the place of " + file + ": " + host_error_text(e) +
                         "; it is left as it was");
  made->keep();
  // Done only once the new name is durable too.
  if (const HostError synced = sync_folder_of(file); synced != HostError::ok)
    return command_error(file + " holds the new export, but its folder could not be synced: " +
                         host_error_text(synced));
  return kExitSuccess;
}

}  // namespace

Subcommand export_subcommand() {
  return {"export",
          "D:GRP,USER FILE [--format headed|virnax1] [--append|--force] [PATTERN]",
          "Export a user's models into a transfer file.",
          kHelp,
          run,
          {"--format"},
          {"--append", "--force"}};
}

}  // namespace zarn
