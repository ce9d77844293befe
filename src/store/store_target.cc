#include "store/store_target.h"

#include <cstring>

#include "store/field_text.h"
#include "store/store_paths.h"

namespace zarn {
namespace {

// A field of fixed room copied whole, byte for byte (what follows its
// terminator travels on with the entries made from it), and ended within
// its room.
template <size_t N>
void copy_field(char (&to)[N], const char (&from)[N]) {
  std::memcpy(to, from, N);
  to[N - 1] = '\0';
}

}  // namespace

bool StoreTarget::has_user() const {
  return has_nonblank(location_.user, static_cast<int>(sizeof location_.user));
}

std::string StoreTarget::model_file(const char* key) const { return folder_ + "\\" + model_file_name(key); }

std::string StoreTarget::revision_file(const char* key, int number) const {
  return folder_ + "\\" + revision_file_name(key, number);
}

std::string StoreTarget::revision_search(const char* key) const {
  return folder_ + "\\" + revision_search_name(key);
}

StoreTarget StoreTarget::with_user(const char* user) const {
  StoreLocation where = location_;
  std::memset(where.user, 0, sizeof where.user);
  if (user) std::strncpy(where.user, user, sizeof where.user - 1);
  return resolve_target(where);
}

StoreTarget resolve_target(const StoreLocation& where) {
  StoreTarget t;
  copy_field(t.location_.drive, where.drive);
  copy_field(t.location_.group, where.group);
  copy_field(t.location_.user, where.user);
  upper_case_field(t.location_.user, sizeof t.location_.user);
  // The group name would be converted from the working code page to the
  // active one here, which are the same set on this host.
  t.root_ = store_root_path(t.location_.drive);
  t.folder_ = group_dir_path(t.location_.drive, t.location_.group);
  t.control_ = group_control_path(t.location_.drive, t.location_.group);
  t.lock_ = group_lock_path(t.location_.drive, t.location_.group);
  const IndexFilePaths user_files = index_file_paths(t.location_);
  t.index_path_ = user_files.index;
  t.second_path_ = user_files.second;
  t.index_name_ = index_file_name(t.location_.user);
  t.second_name_ = second_user_file_name(t.location_.user);
  return t;
}

}  // namespace zarn
