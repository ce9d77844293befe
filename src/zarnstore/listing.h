// Lists of the store that several subcommands need.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace zarn {

// The groups of a drive that have a readable control file, sorted (the
// store's group list): 0; -102 when the store holds none; else the list's code.
Status list_drive_groups(const char* drive, std::vector<std::string>* groups);

}  // namespace zarn
