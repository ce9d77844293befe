// A user's models as the subcommands that work on them read them: the
// user's index into one record table, the models matching a pattern into
// a second one.
#pragma once

#include <cstdint>

#include "store/model_entry.h"
#include "zarnstore/exit_status.h"
#include "store/record_table.h"

namespace zarn {

// Room of the table a user's index is read into (every record number).
inline constexpr uint32_t kUserIndexEntries = 10000;

// Reads the user's index into `index` and selects the models whose names
// match `pattern` (a 20-character name pattern) into `selection`, in index
// order. Gives kExitSuccess, or the exit status of a failure after printing
// its message.
Exit select_user_models(const StoreLocation& user, const char* pattern, RecordTable& index,
                       RecordTable& selection, uint32_t* selected);

}  // namespace zarn
