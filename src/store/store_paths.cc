/*
 * Turns texts, locations and entries into path strings, resolving afresh on each call and keeping
 * no state.
 */
#include "store/store_paths.h"

namespace zarn {

std::string group_dir_path(const char* drive, const char* group) { return resolve_group(drive, group).folder(); }

std::string group_control_path(const char* drive, const char* group) { return resolve_group(drive, group).control(); }

IndexFilePaths index_file_paths(const StoreLocation& location) {
  // Both paths come from one target and use forward slashes, with group and user cut at their
  // first blank.
  const StoreTarget user = resolve_target(location);
  return IndexFilePaths{user.index_path(), user.second_path()};
}

std::string model_file_path(const ModelEntry& entry) { return resolve_target(entry.location).model_file(entry.key); }

std::string group_file_path(const char* drive, const char* group, const char* name) {
  return resolve_group(drive, group).file(name);
}

}  // namespace zarn
