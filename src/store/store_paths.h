// The store's paths for callers that hold drive, group and user texts or a
// model entry instead of a resolved target: each resolves the target and
// takes the path from it (store/store_target.h forms them all).
#pragma once

#include <string>

#include "store/model_entry.h"
#include "store/store_target.h"

namespace zarn {

// "c:\dravik\grp1" and "c:\dravik\grp1\groupctl.xxx".
std::string group_dir_path(const char* drive, const char* group);
std::string group_control_path(const char* drive, const char* group);

struct IndexFilePaths {
  std::string index;   // "c:/dravik/grp1/smith00.xxx"
  std::string second;  // "c:/dravik/grp1/smith11.xxx"
};
IndexFilePaths index_file_paths(const StoreLocation& location);

// The model file of the entry's drive, group and key.
std::string model_file_path(const ModelEntry& entry);

// A file found in a group, by its name, lower-cased.
std::string group_file_path(const char* drive, const char* group, const char* name);

}  // namespace zarn
