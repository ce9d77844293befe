// zarnstore export: a user's models into a transfer file, one result line
// per model as the export writes them.
#include <cstring>

#include "base/drawing_id.h"
#include "front/parameters.h"
#include "report/export_report.h"
#include "store/record_table.h"
#include "store/store_access.h"
#include "store/user_index.h"
#include "transfer/model_selection.h"
#include "store/group_folder.h"
#include "transfer/transfer_export.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/store_presence.h"
#include "zarnstore/user_models.h"

namespace zarn {

namespace {


const char kHelp[] =
    "Appends the models of a user (those whose names match PATTERN, default\n"
    "*,*) to the transfer file FILE, creating it when it does not exist, in the\n"
    "headed format (the default; revision files go with their models) or the\n"
    "VIRNAX 1 format. One line per model ends with SUCCESS. or the reason it\n"
    "failed. An existing file is added to only when its first header is of the\n"
    "format written (else each line ends with TARGET OPEN ERROR.); a FILE that\n"
    "is not a plain file (a named pipe, a device, a symbolic link, which is\n"
    "never followed) is left alone. FILE has at most 79 characters. Takes no\n"
    "lock.\n"
    "Exit status 1 when a model could not be exported or none matched.\n";

Exit run(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext& context) {
  if (operands.size() < 2 || operands.size() > 3) {
    return usage_error("export", "export needs a group,user and a transfer file");
  }
  StoreLocation user;
  if (!parse_user_location(operands[0], &user)) return usage_error("export", "not a group,user: '" + operands[0] + "'");
  if (!fits_transfer_path(operands[1])) return usage_error("export", "FILE must be a path of 1 to 79 characters");
  DiskFormat format = DISK_HEADED;
  if (auto f = options.find("--format"); f != options.end()) {
    if (f->second == "headed") {
      format = DISK_HEADED;
    } else if (f->second == "virnax1") {
      format = DISK_VIRNAX1;
    } else {
      return usage_error("export", "--format is headed or virnax1, not '" + f->second + "'");
    }
  }
  char pattern[kPatternRoom];
  std::memcpy(pattern, kEveryModel, sizeof kEveryModel);
  std::string why;
  if (operands.size() == 3 && !parse_model_pattern(context.layout, operands[2], pattern, &why)) {
    return usage_error("export", why);
  }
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
  Exit status = kExitSuccess;
  ExportRun export_run(path, format, lines, &folder);
  for (uint32_t i = 0; i < selected; ++i) {
    if (export_run.add(selection.get(i)) != Status::ok) status = kExitFailure;
  }
  return status;
}

}  // namespace

Subcommand export_subcommand() {
  return {"export", "D:GRP,USER FILE [--format headed|virnax1] [PATTERN]",
          "Export a user's models into a transfer file.", kHelp, run, {"--format"}};
}

}  // namespace zarn
