#include "store/store_target.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/text_helpers.h"
#include "store/field_text.h"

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

std::string two_digits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%-2.2d", n);
  return buf;
}

// "%s:\DRAVIK" and "%s:\DRAVIK\%s" in the case given.
std::string root_text(const char* drive) { return std::string(drive) + ":\\DRAVIK"; }
std::string folder_text(const char* drive, const char* group) { return root_text(drive) + "\\" + group; }

}  // namespace

std::string index_file_name(const char* user) {
  return lower_case(std::string(text_before_blank(user, 7))) + "00.xxx";
}

std::string second_user_file_name(const char* user) {
  return lower_case(std::string(text_before_blank(user, 7))) + "11.xxx";
}

std::string model_file_name(const char* key) { return lower_case("qv" + fixed_text(key, 6) + ".xxx"); }

std::string revision_file_name(const char* key, int number) {
  return lower_case("qv" + fixed_text(key, 6) + ".r" + two_digits(number));
}

std::string revision_search_name(const char* key) { return "qv" + fixed_text(key, 6) + ".r*"; }

bool is_lock_file_name(std::string_view name) { return lower_case(name) == kLockFileName; }

std::string format_model_key(int user_number, int record_number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%-2.2d%-4.4d", user_number, record_number);
  return buf;
}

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

std::string StoreTarget::file(const std::string& name) const { return folder_ + "\\" + lower_case(name); }

std::string StoreTarget::groups_search() const { return root_text(location_.drive) + "\\????."; }

std::string StoreTarget::files_search() const { return folder_text(location_.drive, location_.group) + "\\*.*"; }

StoreTarget StoreTarget::with_user(const char* user) const {
  StoreLocation where = location_;
  std::memset(where.user, 0, sizeof where.user);
  if (user) std::strncpy(where.user, user, sizeof where.user - 1);
  return resolve_target(where);
}

StoreTarget resolve_group(const char* drive, const char* group) {
  StoreLocation where;
  std::snprintf(where.drive, sizeof where.drive, "%s", drive);
  std::snprintf(where.group, sizeof where.group, "%s", group);
  return resolve_target(where);
}

StoreTarget resolve_group(const StoreLocation& location) {
  StoreLocation group;
  std::memcpy(group.drive, location.drive, sizeof group.drive);
  std::memcpy(group.group, location.group, sizeof group.group);
  group.drive[sizeof group.drive - 1] = 0;
  group.group[sizeof group.group - 1] = 0;
  return resolve_target(group);
}

StoreTarget resolve_target(const StoreLocation& where) {
  StoreTarget t;
  copy_field(t.location_.drive, where.drive);
  copy_field(t.location_.group, where.group);
  copy_field(t.location_.user, where.user);
  upper_case_field(t.location_.user, sizeof t.location_.user);
  // The group name would be converted from the working code page to the
  // active one here, which are the same set on this host.
  const StoreLocation& at = t.location_;
  t.root_ = lower_case(root_text(at.drive));
  t.folder_ = lower_case(folder_text(at.drive, at.group));
  // The control file is opened under its upper-case name and created under
  // its lower-case one; on this host both are formed in lower case (the
  // file system distinguishes case).
  t.control_ = t.folder_ + "\\groupctl.xxx";
  t.lock_ = t.folder_ + "\\" + kLockFileName;
  // The user's files cut the group and user at their first blank.
  const std::string user_base = lower_case(std::string(at.drive) + ":/dravik/" +
                                        std::string(text_before_blank(at.group, sizeof at.group)) + "/" +
                                        std::string(text_before_blank(at.user, sizeof at.user)));
  t.index_path_ = user_base + "00.xxx";
  t.second_path_ = user_base + "11.xxx";
  t.index_name_ = index_file_name(at.user);
  t.second_name_ = second_user_file_name(at.user);
  return t;
}

std::optional<GroupFile> group_file_of(std::string_view path) {
  // Drive, "dravik", group, name: four parts, none empty.
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
    parts.push_back(path.substr(from, i - from));
    from = i + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  for (std::string_view p : parts)
    if (p.empty()) return std::nullopt;
  const std::string_view drive = parts[0];
  if (drive.size() != 2 || drive[1] != ':' || !std::isalpha(static_cast<unsigned char>(drive[0])))
    return std::nullopt;
  if (lower_case(parts[1]) != "dravik") return std::nullopt;
  StoreLocation at;
  if (parts[2].size() >= sizeof at.group || parts[3] == "." || parts[3] == ".." || parts[2] == "." || parts[2] == "..")
    return std::nullopt;
  at.drive[0] = drive[0];
  std::memcpy(at.group, parts[2].data(), parts[2].size());
  return GroupFile{resolve_target(at), std::string(parts[3])};
}

}  // namespace zarn
