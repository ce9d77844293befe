// Where a store operation works, resolved once: the group of a drive and,
// when one is named, a user of that group, with the paths of the group's
// folder, control file and lock file and of the user's two files, and the
// paths of the group's model and revision files by key. This is the one
// place that forms the store's paths (DOS paths of at most 79 characters,
// as the other programs of the family form them): the lock, the group
// session, the control file, the user index, the model and revision files,
// the group lists and removal take them from a target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/model_entry.h"

namespace zarn {

class StoreTarget {
 public:
  StoreTarget() = default;

  // Drive, group and user as terminated texts; the user upper-cased, as the
  // store holds and compares it. The group keeps its case: paths are formed
  // in lower case whatever it is, and the group a program shows is the one
  // it was given.
  const StoreLocation& location() const { return location_; }
  const char* drive() const { return location_.drive; }
  const char* group() const { return location_.group; }
  const char* user() const { return location_.user; }
  // Whether a user is named (a character that is not a blank).
  bool has_user() const;

  // "c:\dravik", "c:\dravik\grp1" and the group's files in it.
  const std::string& root() const { return root_; }
  const std::string& folder() const { return folder_; }
  const std::string& control() const { return control_; }
  const std::string& lock() const { return lock_; }

  // The user's index file and second user file: their names in the group
  // folder ("smith00.xxx", "smith11.xxx") and their paths
  // ("c:/dravik/grp1/smith00.xxx"). The group and user are cut at their
  // first blank for these, as the family's programs name the files.
  const std::string& index_name() const { return index_name_; }
  const std::string& second_name() const { return second_name_; }
  const std::string& index_path() const { return index_path_; }
  const std::string& second_path() const { return second_path_; }

  // The paths of a model's files in the group folder, by model file key.
  std::string model_file(const char* key) const;
  std::string revision_file(const char* key, int number) const;
  // The folder and mask of a model's revision files.
  std::string revision_search(const char* key) const;
  // A file found in the group folder, by its name ("c:\dravik\grp1\" and
  // the name, lower-cased).
  std::string file(const std::string& name) const;

  // The searches of the drive's groups ("C:\DRAVIK\????.") and of every
  // file in the group folder ("C:\DRAVIK\GRP1\*.*"), in the case given.
  std::string groups_search() const;
  std::string files_search() const;

  // The same group with another user (empty: the group alone).
  StoreTarget with_user(const char* user) const;

 private:
  friend StoreTarget resolve_target(const StoreLocation& where);

  StoreLocation location_;
  std::string root_;
  std::string folder_;
  std::string control_;
  std::string lock_;
  std::string index_name_;
  std::string second_name_;
  std::string index_path_;
  std::string second_path_;
};

// The one place where a location becomes a target: its fields are ended
// within their room, the user upper-cased, the paths formed.
StoreTarget resolve_target(const StoreLocation& where);
// The group of a drive and a group given as terminated texts (each kept
// within its field's room), without a user.
StoreTarget resolve_group(const char* drive, const char* group);
// The target of a location's drive and group alone (its user left out).
StoreTarget resolve_group(const StoreLocation& location);

// A store path that names a file of a group folder ("c:\dravik\grp1\x.xxx",
// with either slash, in any case): the group and the file's name in its
// folder. Nothing for any other path (a transfer file, an export target, a
// file of the store root).
struct GroupFile {
  StoreTarget group;
  std::string name;
};
std::optional<GroupFile> group_file_of(std::string_view path);
// The way a path of the library's path entries goes: a file of a group
// folder, however its DOS path is spelled (either separator, doubled ones,
// ".", "x\..", any case of "dravik", a drive's working folder) or a host
// path that leads to one (found by the folders' identities), is changed
// under its group's lock in a session; any other by its path. unknown: a
// question about the path's folders failed, and nothing is done.
struct StorePathRoute {
  std::optional<GroupFile> group_file;
  bool unknown = false;
};
StorePathRoute route_store_path(std::string_view path);

// The names of a group's files in its folder, lower case: a user's index
// file (the user cut at its first blank + "00.xxx") and second user file
// ("11.xxx"); a model file ("qv%-6.6s.xxx" of the key) and a revision file
// ("qv%-6.6s.r%-2.2d" of the key and number).
std::string index_file_name(const char* user);
std::string second_user_file_name(const char* user);
std::string model_file_name(const char* key);
std::string revision_file_name(const char* key, int number);
// The mask of a model's revision files in its group folder, "qv%-6.6s.r*"
// of the key (not lower-cased).
std::string revision_search_name(const char* key);

// The group lock's file in a group folder, and whether a name is it in any
// case ("LOCK.XXX" as a DOS program makes it): the one file of a group whose
// removal waits for its holder (Host::remove_lock_file).
inline constexpr const char* kLockFileName = "lock.xxx";
bool is_lock_file_name(std::string_view name);

// The six-digit model file key "%-2.2d%-4.4d": user number and record number.
std::string format_model_key(int user_number, int record_number);

}  // namespace zarn
