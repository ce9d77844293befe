// Lists of the store that several subcommands need.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "store/store_target.h"

namespace zarn {

// The groups of a drive that have a readable control file, sorted (the
// store's group list): 0; -102 when the store holds none; else the list's code.
Status list_drive_groups(const char* drive, std::vector<std::string>* groups);

// The users of a group as its control file lists them, without trailing
// blanks: 0; 1 when it lists none; else the list's code.
Status list_group_users(const StoreTarget& group, std::vector<std::string>* users);

}  // namespace zarn
