#include "zarnstore/user_models.h"

#include "store/user_index.h"
#include "transfer/model_selection.h"
#include "zarnstore/cli.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/store_presence.h"

namespace zarn {

int select_user_models(const StoreLocation& user, const char* pattern, ScopedRecordTable& index,
                       ScopedRecordTable& selection, uint32_t* selected) {
  *selected = 0;
  if (const int present = require_user(user); present != kExitSuccess) return present;
  if (index.make(kUserIndexEntries) != STATUS_OK) return command_error("no memory for the index");
  StoreLocation location = user;
  int16_t count = 0;
  if (read_user_index(location, index.handle(), &count) != STATUS_OK) {
    return command_error("cannot read the index of " + location_text(user));
  }
  if (selection.make(static_cast<uint32_t>(count)) != STATUS_OK) return command_error("no memory for the selection");
  select_models(index.handle(), static_cast<uint32_t>(count), pattern, MATCH_NAME_PATTERN, selection.handle(),
                selected);
  return kExitSuccess;
}

}  // namespace zarn
