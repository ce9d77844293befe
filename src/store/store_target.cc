#include "store/store_target.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/text_helpers.h"
#include "platform/host.h"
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

namespace {

// The folders and name a DOS path leads through, as the host walks it from
// its drive's root: either separator, doubled ones and "." dropped, ".."
// taking away the name before it (at the root it stays there), a path
// without a separator after "d:" taken from the drive's working folder.
// Nothing for a path without a drive.
std::optional<std::vector<std::string>> walked_parts(std::string_view path, char* drive) {
  if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return std::nullopt;
  *drive = path[0];
  std::string rest(path.substr(2));
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) {
    std::string dir;
    if (host().drive_working_dir(*drive, &dir) != HostError::ok) return std::nullopt;
    rest = dir + "\\" + rest;
  }
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != '\\' && rest[i] != '/') continue;
    const std::string part = rest.substr(from, i - from);
    from = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

// Whether two answers of stat name one folder.
bool same_folder(const FileInfo& a, const FileInfo& b) { return a.device == b.device && a.inode == b.inode; }

}  // namespace

std::optional<GroupFile> group_file_of(std::string_view path) {
  // "dravik", group, name below a drive's root, however spelled.
  char drive = 0;
  const std::optional<std::vector<std::string>> parts = walked_parts(path, &drive);
  if (!parts || parts->size() != 3) return std::nullopt;
  const std::vector<std::string>& p = *parts;
  if (lower_case(p[0]) != "dravik") return std::nullopt;
  StoreLocation at;
  if (p[1].size() >= sizeof at.group) return std::nullopt;
  at.drive[0] = drive;
  std::memcpy(at.group, p[1].data(), p[1].size());
  return GroupFile{resolve_target(at), p[2]};
}

namespace {

// The folder that holds the last name of a path, and the folder above it,
// both as the host resolves them; the last name. Nothing for a path whose
// last name is no file's ("x\\", ".", "..").
struct PathFolders {
  std::string holder, above, name;
};
std::optional<PathFolders> folders_of(std::string_view path) {
  const bool dos = path.size() >= 2 && path[1] == ':';
  const char sep = dos ? '\\' : '/';
  const size_t cut = path.find_last_of(dos ? "\\/" : "/");
  PathFolders f;
  if (cut == std::string_view::npos) {
    f.holder = dos ? std::string(path.substr(0, 2)) + "." : ".";
    f.name = std::string(path.substr(dos ? 2 : 0));
  } else {
    f.holder = cut == 0 || (dos && cut == 2) ? std::string(path.substr(0, cut + 1)) : std::string(path.substr(0, cut));
    f.name = std::string(path.substr(cut + 1));
  }
  if (f.name.empty() || f.name == "." || f.name == "..") return std::nullopt;
  f.above = f.holder + (f.holder.back() == sep ? "" : std::string(1, sep)) + "..";
  return f;
}

}  // namespace

StorePathRoute route_store_path(std::string_view path) {
  StorePathRoute route;
  if (std::optional<GroupFile> f = group_file_of(path)) {
    route.group_file = std::move(f);
    return route;
  }
  // Any other spelling that still leads into a group folder: a host path
  // ("/srv/cad/dravik/grp1/qv000001.xxx" where C: is /srv/cad, through a
  // link, with "x/.."), a drive whose root is another drive's store. The
  // folder that holds the name is a group folder when the folder above it
  // is a drive's "dravik" and one of the folders there is this very one.
  const std::optional<PathFolders> at = folders_of(path);
  if (!at) return route;
  FileInfo holder, above;
  const HostError held = host().stat(at->holder, &holder);
  if (held == HostError::not_found) return route;  // nothing there to change
  if (held != HostError::ok || host().stat(at->above, &above) != HostError::ok) {
    route.unknown = true;
    return route;
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string store = std::string(1, letter) + ":\\dravik";
    FileInfo dravik;
    if (host().stat(store, &dravik) != HostError::ok || !same_folder(dravik, above)) continue;
    Folder folder;
    std::vector<FolderEntry> entries;
    if (host().open_folder(store, &folder) != HostError::ok || folder.list(&entries) != HostError::ok) {
      route.unknown = true;
      return route;
    }
    for (const FolderEntry& e : entries) {
      FileInfo group_folder;
      StoreLocation location;
      if (!e.is_directory || e.name.size() >= sizeof location.group || folder.stat(e.name, &group_folder) != HostError::ok ||
          !same_folder(group_folder, holder))
        continue;
      location.drive[0] = letter;
      std::memcpy(location.group, e.name.data(), e.name.size());
      route.group_file = GroupFile{resolve_target(location), at->name};
      return route;
    }
    // Its "dravik", but none of its groups: a folder of the store that
    // holds no group's files.
    return route;
  }
  return route;
}

}  // namespace zarn
