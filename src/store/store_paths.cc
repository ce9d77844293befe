#include "store/store_paths.h"

namespace zarn {

std::string store_root_path(const char* drive) { return resolve_group(drive, "").root(); }

std::string group_dir_path(const char* drive, const char* group) { return resolve_group(drive, group).folder(); }

std::string group_lock_path(const char* drive, const char* group) { return resolve_group(drive, group).lock(); }

std::string group_control_path(const char* drive, const char* group) { return resolve_group(drive, group).control(); }

IndexFilePaths index_file_paths(const StoreLocation& location) {
  const StoreTarget user = resolve_target(location);
  return IndexFilePaths{user.index_path(), user.second_path()};
}

std::string model_file_path(const ModelEntry& entry) { return resolve_target(entry.location).model_file(entry.key); }

std::string model_file_path(const char* drive, const char* group, const char* key) {
  return resolve_group(drive, group).model_file(key);
}

std::string revision_file_path(const char* drive, const char* group, const char* key, int number) {
  return resolve_group(drive, group).revision_file(key, number);
}

std::string group_file_path(const char* drive, const char* group, const char* name) {
  return resolve_group(drive, group).file(name);
}

}  // namespace zarn
