// The store's paths, formed as the other programs of the family form them.
// Every path is a DOS path of at most 79 characters.
#pragma once

#include <string>

#include "store/model_entry.h"

namespace zarn {

// "%s:\DRAVIK", lower-cased.
std::string store_root_path(const char* drive);
// "%s:\DRAVIK\%s", lower-cased.
std::string group_dir_path(const char* drive, const char* group);
// "%s:\DRAVIK\%s\lock.xxx", lower-cased.
std::string group_lock_path(const char* drive, const char* group);
// The group control file; the system opens it under its upper-case name and
// creates it under its lower-case one. On this host both are formed in lower
// case (the file system distinguishes case).
std::string group_control_path(const char* drive, const char* group);

struct IndexFilePaths {
  std::string index;   // "%s:/dravik/%s/%s00.xxx"
  std::string second;  // "%s:/dravik/%s/%s11.xxx"
};
// Group and user cut at their first blank (on copies), lower-cased.
IndexFilePaths index_file_paths(const StoreLocation& location);

// "%s:\DRAVIK\%s\QV%-6.6s.XXX" of the entry's drive, group and key, lower-cased.
std::string model_file_path(const ModelEntry& entry);
std::string model_file_path(const char* drive, const char* group, const char* key);

// Folder and mask of a model's revision files: "%s:\DRAVIK\%s\qv%-6.6s.r*".
std::string revision_search_path(const char* drive, const char* group, const char* key);
// "%s:\DRAVIK\%s\qv%-6.6s.r%-2.2d" (create) and the copy target, both lower case.
std::string revision_file_path(const char* drive, const char* group, const char* key, int number);

// The names of a group's files in its directory, lower case: a user's index
// file (the user cut at its first blank + "00.xxx") and second user file
// ("11.xxx"); a model file ("qv%-6.6s.xxx" of the key) and a revision file
// ("qv%-6.6s.r%-2.2d" of the key and number).
std::string index_file_name(const char* user);
std::string second_user_file_name(const char* user);
std::string model_file_name(const char* key);
std::string revision_file_name(const char* key, int number);
// The mask of a model's revision files in its group directory,
// "qv%-6.6s.r*" of the key (not lower-cased).
std::string revision_search_name(const char* key);

// "%s:\DRAVIK\????." and "%s:\DRAVIK\%s\*.*".
std::string groups_search_path(const char* drive);
std::string group_files_search_path(const char* drive, const char* group);
// "%s:\DRAVIK\%s\%s" of a name found in a group, lower-cased.
std::string group_file_path(const char* drive, const char* group, const char* name);

// The six-digit model file key "%-2.2d%-4.4d": user number and record number.
std::string format_model_key(int user_number, int record_number);

// Lower-cases A-Z in place.
void lower_ascii(std::string& text);

}  // namespace zarn
