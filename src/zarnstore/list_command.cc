// zarnstore list: the format and the models of a transfer file, without
// importing anything.
#include <cstdio>
#include <cstring>

#include "front/parameters.h"
#include "platform/host.h"
#include "report/output.h"
#include "store/record_table.h"
#include "transfer/import_driver.h"
#include "transfer/transfer_format.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/table_output.h"

namespace zarn {

namespace {

const char* format_name(DiskFormat format) {
  switch (format) {
    case DISK_HEADED: return "HEADED";
    case DISK_V1R5: return "V1R5";
    case DISK_VIRNAX1: return "VIRNAX 1";
    case DISK_VIRNAX3: return "VIRNAX 3";
  }
  return "UNKNOWN";
}

const char kListHelp[] =
    "Lists a transfer file without importing it: its format (HEADED, V1R5,\n"
    "VIRNAX 1 or VIRNAX 3), one model line per model (flags and access level,\n"
    "drive, group and user as the file carries them, name fields, key) and the\n"
    "number of models. FILE has at most 79 characters.\n"
    "--json, --tsv: one row per model instead (format, name, name_hex, key,\n"
    "drive, group, user, p_flag, o_flag, access_level, access).\n";

int run_list(const Arguments& operands, const std::map<std::string, std::string>& options,
             const RunContext& context) {
  Output& output = context.out;
  OutputForm form;
  if (!output_form(options, &form)) return usage_error("list", "--json and --tsv exclude each other");
  if (operands.size() != 1) return usage_error("list", "list needs one transfer file");
  if (!fits_disk_path(operands[0])) return usage_error("list", "FILE must be a path of 1 to 79 characters");
  char path[kDiskPathRoom] = {};
  std::memcpy(path, operands[0].c_str(), operands[0].size());

  OffsetTable offsets;
  if (offsets.make() != Status::ok) {
    output.put_message(" ERROR: CANNOT ALLOCATE MEMORY TO OPEN DISK FILE.", 1);
    return kExitFailure;
  }
  RecordTable directory;
  int16_t count = 0;
  DiskFormat format = DISK_HEADED;
  if (open_disk_file(path, &count, directory, &format, offsets) != Status::ok) {
    output.put_message(" ERROR: CANNOT OPEN DISK FILE OR DISK FILE CORRUPT.", 1);
    return kExitFailure;
  }
  if (form != OutputForm::lines) {
    std::vector<std::string> columns = model_columns();
    columns.insert(columns.begin(), "format");
    Table table(std::move(columns));
    for (int16_t i = 0; i < count; ++i) {
      std::vector<Field> fields = model_fields(context.layout, directory.get(static_cast<uint32_t>(i)));
      fields.insert(fields.begin(), std::string(format_name(format)));
      table.add_row(std::move(fields));
    }
    table.write(form);
    return kExitSuccess;
  }
  const LineWriter out;
  out.line(std::string("DISK FILE FORMAT: ") + format_name(format));
  for (int16_t i = 0; i < count; ++i) {
    out.line(model_line_text(context.layout, directory.get(static_cast<uint32_t>(i))));
  }
  char total[40];
  std::snprintf(total, sizeof total, "%d MODEL(S) IN DISK FILE.", count);
  out.line(total);
  return kExitSuccess;
}

}  // namespace

Subcommand list_subcommand() {
  return {"list", "FILE [--json|--tsv]", "List the format and the models of a transfer file.", kListHelp, run_list,
          {}, kOutputFormOptions};
}

}  // namespace zarn
