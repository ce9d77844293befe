// zarnstore delete: one model of a user, under the group lock, with the
// delete's report lines.
#include <cstring>

#include "front/parameters.h"
#include "report/import_report.h"
#include "store/record_table.h"
#include "store/user_index.h"
#include "store/model_delete.h"
#include "zarnstore/group_guard.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/user_models.h"

namespace zarn {

namespace {


const char kHelp[] =
    "Deletes the model NAME (its name fields, as part-a,0001) of a user with its\n"
    "model file, revision files and index entry. Deleting a user's last model\n"
    "removes the user, and the group when it has no user left. Password\n"
    "protected and read only models are refused. Takes the group lock.\n";

Exit run(const Arguments& operands, const std::map<std::string, std::string>&, const RunContext& context) {
  Output& out = context.out;
  if (operands.size() != 2) return usage_error("delete", "delete needs a group,user and a model name");
  StoreLocation user;
  if (!parse_user_location(operands[0], &user)) return usage_error("delete", "not a group,user: '" + operands[0] + "'");
  char name[kPatternRoom] = {};
  std::string why;
  if (!parse_model_name(context.layout, operands[1], name, &why)) return usage_error("delete", why);

  GroupGuard guard(user);
  if (const Exit locked = guard.take(out); locked != kExitSuccess) return locked;

  // The entry as the index holds it: the delete needs its key and access level.
  RecordTable index;
  if (index.make(kUserIndexEntries) != Status::ok) return command_error("no memory for the index");
  StoreLocation location = user;
  int16_t count = 0;
  if (read_user_index(location, index, &count) != Status::ok) {
    return command_error("cannot read the index of " + location_text(user));
  }
  for (int16_t i = 0; i < count; ++i) {
    const ModelEntry entry = index.get(static_cast<uint32_t>(i));
    if (std::memcmp(entry.name, name, 20) != 0) continue;
    index.release();  // the delete makes tables of its own
    DeleteResult result = DeleteResult::denied;
    const Status s = delete_model(guard.lock(), entry, &result);
    put_delete_result(out, entry, result);
    return s == Status::ok ? kExitSuccess : kExitFailure;
  }
  return command_error("no model " + typed_text_shown(operands[1]) + " in " + location_text(user));
}

}  // namespace

Subcommand delete_subcommand() {
  return {"delete", "D:GRP,USER NAME", "Delete one model of a user.", kHelp, run, {}};
}

}  // namespace zarn
