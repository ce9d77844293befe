// The group rebuild: recreates a group's control file and its users' index
// files from the model files found in the group directory, the only data it
// trusts. Model files are grouped by the user number in their names (qvUU*),
// one user name is decided per user number, blank and duplicate model names
// are renamed, keys and owners in the model headers are repaired, and one
// fresh index is written per user. The rebuild takes no group lock: it runs
// against a group that no other program uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/model_entry.h"
#include "store/record_table.h"
#include "store/status.h"

namespace zarn {

// Room of the per-user-number table and of the record-number flags.
inline constexpr uint32_t kRebuildTableEntries = 10000;
inline constexpr int kMaxClaimedUsers = 20;

// Rebuilds every group of a drive in the order list_groups gives them.
// 0; 1 when the groups cannot be listed; -130 when the name buffer cannot be
// had.
Status rebuild_all_groups(char drive);

// group: drive and group. 0 rebuilt (or removed, having no model files); 1
// refused by the permission check or no new control file; -120 from the
// drive probe; -130 no memory for a user's table (users already written stay).
Status rebuild_group(const StoreLocation& group);

// 0 the rebuild may go on; 1 refused (missing group directory, or a model
// file that may not be written); -120 from the drive probe. Model files under
// 256 bytes are removed on the way, each with its message.
Status check_rebuild_permission(const StoreLocation& group);

// Deletes every *.xxx file of the group but the model files (control file,
// index files, second user files, lock). 0; -120 from the drive probe.
Status remove_old_control_files(const StoreLocation& group);

// Lists one model read from a model file, renames it when its name is blank
// or already in the table, takes its key from the file name, stamps the file
// when anything changed and appends it to the table (count grows by one).
// file_name: the found file's name; on a rename it receives the new name.
void check_found_model(ModelEntry& model, std::string& file_name, const std::string& path,
                       const ScopedRecordTable& table, uint32_t& count);

// Gives every model of the table whose key holds no usable record number (not
// 1 to 9999, or one an earlier model of the table already has) a free one:
// its files are renamed to the new key and its header stamped. A model whose
// files cannot be renamed is taken out of the table. Each repair is reported.
// file_names[i]: the name of the file model i was read from.
void repair_record_numbers(const StoreLocation& group, const ScopedRecordTable& table, uint32_t& count,
                           const std::vector<std::string>& file_names);

// Decides the user of one user number (digits d1 d2) from the users the
// models claim; moves and stamps the models when the choice says so.
void choose_rebuilt_user(const ScopedRecordTable& table, uint32_t count, char d1, char d2,
                         StoreLocation* location);

// Writes the user's new index file: the entry list in table order and the
// free list of the record numbers left between. 0; 1 when the index file
// cannot be opened.
Status write_rebuilt_index(const StoreLocation& location, const ScopedRecordTable& table, uint32_t count);

}  // namespace zarn
