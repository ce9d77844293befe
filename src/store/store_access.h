// Access checks, removal and marking of store files, the removable-drive
// probes and the model access-level check.
#pragma once

#include <optional>
#include <string_view>

#include "platform/host.h"
#include "store/model_entry.h"
#include "base/status.h"

namespace zarn {

inline constexpr int ACCESS_EXISTS = 0;
inline constexpr int ACCESS_DRIVE = 1;  // only reaches the removable-drive probe
inline constexpr int ACCESS_WRITE = 2;
inline constexpr int ACCESS_READ = 4;

// 0 when the access is possible; -120 from a probe; else by mode:
// 0 -> -102, 2 -> -103, 4 -> -104, others -> 1.
Status check_store_access(std::string_view path, int mode);
// Whether the path exists; nothing when the drive probe refuses the drive.
std::optional<bool> is_store_path_present(std::string_view path);
// 0 removed; 1 when the write check or the removal fails. A file of a group
// folder (route_store_path: any spelling of its path) is removed under the group's lock, through a
// session and its journal (remove_file_in); 1 also when the lock cannot be
// had. Any other path (the export's transfer file, a file outside the
// store's groups) is removed by its path.
Status remove_store_file(std::string_view path);
// Sets hidden and archive, and no other attribute. A file of a group folder
// is marked under the group's lock (mark_file_in); 1 when the lock cannot be
// had. Any other path by its path.
Status mark_store_file(std::string_view path);

class GroupSession;
// The same for a file of the session's group, by its name there: it must be
// a plain file without the read-only attribute; its removal is journaled.
// 0; 1.
Status remove_file_in(GroupSession& session, std::string_view name);
Status mark_file_in(GroupSession& session, std::string_view name);

// The removable-drive probes: whether the drive may be read or written.
// 0-based drive numbers (A = 0); both always answer usable here.
// Makes the names of the folder that holds `path` durable (an fsync of that
// folder through the host): a folder made or removed under `path` survives
// a power cut only after this. Does nothing (ok) unless `durable` and the
// environment's durability (ZARN_SYNC) are on. "c:\dravik" has "c:\".
[[nodiscard]] HostError sync_folder_above(std::string_view path, bool durable = true);

bool is_drive_readable(int drive);
bool is_drive_writable(int drive);
// The drive number of a drive letter of either case.
int drive_number(char letter);
// The probe of the drive a path names when its second character is ":";
// usable for paths without a drive.
bool is_path_drive_writable(std::string_view path);
bool is_path_drive_readable(std::string_view path);

// Mode 4 (read) or 2 (write) against the entry's access level: 0, -133, -134.
Status check_model_access(const ModelEntry& entry, int mode);

}  // namespace zarn
