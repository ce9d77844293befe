// zarnstore list: the format and the models of a transfer file, without
// importing anything.
#include <cstdio>
#include <cstring>

#include "front/parameters.h"
#include "platform/host.h"
#include "report/output.h"
#include "store/record_table.h"
#include "transfer/format_table.h"
#include "transfer/import_driver.h"
#include "transfer/transfer_format.h"
#include "zarnstore/listing_arguments.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/store_presence.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/table_output.h"

namespace zarn {

namespace {

// A format that the table does not know gets a name as well, so callers never have a null pointer
// to handle.
const char* format_name(DiskFormat format) {
  const TransferFormat* f = find_transfer_format(format);
  return f ? f->name : "UNKNOWN";
}

const char kListHelp[] =
    "Lists a transfer file without importing it: its format (HEADED, V1R5,\n"
    "VIRNAX 1 or VIRNAX 3), one model line per model (flags and access level,\n"
    "drive, group and user as the file carries them, name fields, key) and the\n"
    "number of models. FILE has at most 79 characters.\n"
    "--json, --tsv: one row per model instead (format, name, name_hex, key,\n"
    "drive, group, user, p_flag, o_flag, access_level, access).\n";

constexpr ListingSyntax kSyntax{"list", 1, 1, "list needs one transfer file", ListedLocation::none};

// Reads only the directory of the transfer file and builds the listing from it; the store is not
// touched and no lock is taken. Each model is offered both as fields and as a text line, so the
// loop is the same for every output form.
Exit run_list(const Arguments& operands, const std::map<std::string, std::string>& options,
             const RunContext& context) {
  Output& output = context.out;
  ListingRequest request;
  if (const Exit start = start_listing(kSyntax, operands, options, &request); start != kExitSuccess) return start;
  if (!fits_transfer_path(operands[0])) return usage_error("list", "FILE must be a path of 1 to 79 characters");
  // Zeroed, so that the copied path ends in a zero; the length check above keeps the copy within
  // the buffer.
  char path[kTransferPathRoom] = {};
  std::memcpy(path, operands[0].c_str(), operands[0].size());

  // open_disk_file needs this table for the models' offsets, though nothing here reads it
  // afterwards.
  OffsetTable offsets;
  if (offsets.make() != Status::ok) {
    output.put_message(" ERROR: CANNOT ALLOCATE MEMORY TO OPEN DISK FILE.", 1);
    return kExitFailure;
  }
  RecordTable directory;
  int16_t count = 0;
  DiskFormat format = DISK_HEADED;
  // Any failure to open is explained from the path by transfer_file_problem, the same text import
  // gives for a file it cannot open.
  if (open_disk_file(path, &count, directory, &format, offsets) != Status::ok)
    return command_error(transfer_file_problem(operands[0]));
  std::vector<std::string> columns = model_columns();
  // The format is put in front of the usual model columns. The fields of each row below get it at
  // the same place, and the two must change together or the values shift under the wrong headings.
  columns.insert(columns.begin(), "format");
  Listing listing(request.form, std::move(columns));
  listing.add_line(std::string("DISK FILE FORMAT: ") + format_name(format));
  for (int16_t i = 0; i < count; ++i) {
    const ModelEntry model = directory.get(static_cast<uint32_t>(i));
    // Both callables hold the loop's model by reference, so they may be used only during this call
    // and must not be kept by the listing.
    listing.add(
        [&] {
          std::vector<Field> fields = model_fields(context.layout, model);
          fields.insert(fields.begin(), std::string(format_name(format)));
          return fields;
        },
        [&] { return model_line_text(context.layout, model); });
  }
  // Room enough for any count: an int16_t takes at most 6 characters, the text 23 and the closing
  // zero 1, together 30 of the 40.
  char total[40];
  std::snprintf(total, sizeof total, "%d MODEL(S) IN DISK FILE.", count);
  // Added after the loop, so the total closes the listing; a file with no models still gets its
  // format line and a total of 0.
  listing.add_line(total);
  listing.write();
  return kExitSuccess;
}

}  // namespace

Subcommand list_subcommand() {
  return {"list", "FILE [--json|--tsv]", "List the format and the models of a transfer file.", kListHelp, run_list,
          {}, kOutputFormOptions};
}

}  // namespace zarn
