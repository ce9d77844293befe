// Where a store operation works, resolved once: the group of a drive and,
// when one is named, a user of that group, with the paths of the group's
// folder, control file and lock file and of the user's two files. The lock,
// the group session, the making of groups and users and the user index take
// their paths from here instead of forming them again from the drive, group
// and user texts.
#pragma once

#include <string>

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

}  // namespace zarn
