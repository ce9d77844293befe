// zarnstore models: the models of a user, read only.
#include <cstring>

#include "base/drawing_id.h"
#include "front/parameters.h"
#include "store/record_table.h"
#include "store/user_index.h"
#include "transfer/model_selection.h"
#include "zarnstore/listing_arguments.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/store_presence.h"
#include "zarnstore/table_output.h"
#include "zarnstore/user_models.h"

namespace zarn {

namespace {


// Prints one user's models, narrowed by an optional name pattern. The shared start_listing settles
// the output form and the location, then the pattern is read, and select_user_models fills a
// selection table whose entries go one by one into a Listing. Nothing is printed as a result until
// that listing is written at the end.
const char kModelsHelp[] =
    "Lists the models of a user in index order, one model line each (flags and\n"
    "access level, drive, group, user, name fields, key); with PATTERN only\n"
    "those whose names match it (default *,*).\n"
    "--json, --tsv: one row per model instead (name, name_hex, key, drive,\n"
    "group, user, p_flag, o_flag, access_level, access).\n";

// The user is required by the selection, after the pattern is read.
constexpr ListingSyntax kSyntax{"models", 1, 2, "models needs a group,user, as c:grp1,smith", ListedLocation::user};

// Each step that fails returns at once with the status of the step that reported it, so a bad
// pattern is told before the store's user is looked for.
Exit run_models(const Arguments& operands, const std::map<std::string, std::string>& options,
               const RunContext& context) {
  ListingRequest request;
  if (const Exit start = start_listing(kSyntax, operands, options, &request); start != kExitSuccess) return start;
  const StoreLocation& user = request.location;
  char pattern[kPatternRoom];
  // Stands for every model until a second operand replaces it.
  std::memcpy(pattern, kEveryModel, sizeof kEveryModel);
  std::string why;
  if (operands.size() == 2 && !parse_model_pattern(context.layout, operands[1], pattern, &why)) {
    return usage_error("models", why);
  }
  RecordTable index;
  RecordTable selection;
  uint32_t selected = 0;
  if (const Exit s = select_user_models(user, pattern, index, selection, &selected); s != kExitSuccess) return s;
  // Selecting nothing is an error only when a pattern was typed. A user without models, listed
  // without a pattern, gives an empty listing and success.
  if (selected == 0 && operands.size() == 2) return no_model_matches(user, typed_text_shown(operands[1]));
  Listing listing(request.form, model_columns());
  for (uint32_t i = 0; i < selected; ++i) {
    const ModelEntry model = selection.get(i);
    listing.add([&] { return model_fields(context.layout, model); },
                [&] { return model_line_text(context.layout, model); });
  }
  listing.write();
  return kExitSuccess;
}

}  // namespace

Subcommand models_subcommand() {
  return {"models", "D:GRP,USER [PATTERN] [--json|--tsv]", "List the models of a user.", kModelsHelp, run_models, {},
          kOutputFormOptions};
}

}  // namespace zarn
