// What the group rebuild tells as it goes: its steps, what it found and
// what it repaired. The rebuild prints nothing; the caller's reporter does
// what it likes with these (report/ prints the old lines).
#pragma once

#include <cstdint>
#include <string>

#include "store/model_entry.h"

namespace zarn {

// The scans at the start of a group's rebuild.
enum class RebuildScan : uint8_t {
  permission,  // for model files that may not be written
  old_files,   // for the control and index files the new ones replace
};

// Why a group is not rebuilt.
enum class RebuildRefusal : uint8_t {
  unfinished_change,  // a journal left by an earlier operation cannot be played back
  write_protected,    // a model file may not be written
};

// Why a model found was renamed.
enum class RenameReason : uint8_t { blank_name, duplicate_name };

class RebuildReporter {
 public:
  virtual ~RebuildReporter() = default;
  virtual void scan_started(RebuildScan scan) = 0;
  virtual void refused(RebuildRefusal why) = 0;
  // A model file too small to be one was removed (path: the group folder's
  // DOS path and the file's name).
  virtual void small_file_removed(const std::string& path) = 0;
  // The models of user number `user_number` (0 to 99) are read next.
  virtual void user_number_started(int user_number) = 0;
  // A model read from its file, with the field at 150 of its header.
  virtual void model_found(const ModelEntry& model, const char* field) = 0;
  // The model (as found) was renamed to its file name `new_name`.
  virtual void model_renamed(RenameReason why, const ModelEntry& model, const std::string& new_name) = 0;
  // A model file's header could not be stamped (path: its DOS path).
  virtual void stamp_failed(const std::string& path) = 0;
  // A key without a usable record number was given new_key.
  virtual void key_renumbered(const char* old_key, const char* new_key) = 0;
  // A key without a usable record number for which none was free: its
  // model is left out of the index.
  virtual void key_not_renumbered(const char* key) = 0;
  // `models` models of the user number claim to be in `user`.
  virtual void user_claimed(const char* user, int models) = 0;
  // The user most models claim is blank or registered already: the user
  // number's own name (USERnn) is taken.
  virtual void claimed_user_refused() = 0;
  // The models claimed `users` different users; all go to `user`.
  virtual void models_moved(int users, int user_number, const char* user) = 0;
  // The user's new index holds `models` models.
  virtual void user_written(const char* user, uint32_t models) = 0;
  // The group's new files are in place (users 0: the group was removed).
  virtual void group_rebuilt(const char* group, int users) = 0;
};

}  // namespace zarn
