/*
 * Checks that the user is there, loads the user's index into one table and fills a second with the
 * models that match a pattern, stopping with a message at the first failure.
 */
#include "zarnstore/user_models.h"

#include "store/user_index.h"
#include "transfer/model_selection.h"
#include "zarnstore/cli.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/store_presence.h"

namespace zarn {

Exit select_user_models(const StoreLocation& user, const char* pattern, RecordTable& index,
                       RecordTable& selection, uint32_t* selected) {
  *selected = 0;
  if (const Exit present = require_user(user); present != kExitSuccess) return present;
  if (index.make(kUserIndexEntries) != Status::ok) return command_error("no memory for the index");
  StoreLocation location = user;
  int16_t count = 0;
  if (read_user_index(location, index, &count) != Status::ok) {
    return command_error("cannot read the index of " + location_text(user));
  }
  // A selection can't outgrow its index, so the count just read is room enough even when every
  // model matches.
  if (selection.make(static_cast<uint32_t>(count)) != Status::ok) return command_error("no memory for the selection");
  select_models(index, static_cast<uint32_t>(count), pattern, MATCH_NAME_PATTERN, selection,
                selected);
  return kExitSuccess;
}

}  // namespace zarn
