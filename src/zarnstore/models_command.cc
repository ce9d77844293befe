// zarnstore models: the models of a user, read only.
#include <cstring>

#include "base/drawing_id.h"
#include "front/parameters.h"
#include "store/record_table.h"
#include "store/user_index.h"
#include "transfer/model_selection.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/store_presence.h"
#include "zarnstore/table_output.h"
#include "zarnstore/user_models.h"

namespace zarn {

namespace {


const char kModelsHelp[] =
    "Lists the models of a user in index order, one model line each (flags and\n"
    "access level, drive, group, user, name fields, key); with PATTERN only\n"
    "those whose names match it (default *,*).\n"
    "--json, --tsv: one row per model instead (name, name_hex, key, drive,\n"
    "group, user, p_flag, o_flag, access_level, access).\n";

int run_models(const Arguments& operands, const std::map<std::string, std::string>& options,
               const RunContext& context) {
  OutputForm form;
  if (!output_form(options, &form)) return usage_error("models", "--json and --tsv exclude each other");
  if (operands.empty() || operands.size() > 2) return usage_error("models", "models needs a group,user, as c:grp1,smith");
  StoreLocation user;
  if (!parse_user_location(operands[0], &user)) {
    return usage_error("models", "not a group,user: '" + operands[0] + "'");
  }
  char pattern[kPatternRoom];
  std::memcpy(pattern, kEveryModel, sizeof kEveryModel);
  if (operands.size() == 2 && !parse_model_pattern(context.layout, operands[1], pattern)) {
    return usage_error("models", "not a model name pattern: '" + operands[1] + "'");
  }
  RecordTable index;
  RecordTable selection;
  uint32_t selected = 0;
  if (const int s = select_user_models(user, pattern, index, selection, &selected); s != kExitSuccess) return s;
  if (selected == 0 && operands.size() == 2) return no_model_matches(user, operands[1]);
  if (form != OutputForm::lines) {
    Table table(model_columns());
    for (uint32_t i = 0; i < selected; ++i) table.add_row(model_fields(context.layout, selection.get(i)));
    table.write(form);
    return kExitSuccess;
  }
  const LineWriter out;
  for (uint32_t i = 0; i < selected; ++i) out.line(model_line_text(context.layout, selection.get(i)));
  return kExitSuccess;
}

}  // namespace

Subcommand models_subcommand() {
  return {"models", "D:GRP,USER [PATTERN] [--json|--tsv]", "List the models of a user.", kModelsHelp, run_models, {},
          kOutputFormOptions};
}

}  // namespace zarn
