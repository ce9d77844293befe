// Whether the store a read-only subcommand looks at is there at all, told
// apart from a store that is there but lacks what was asked for.
#pragma once

#include <string>

#include "store/model_entry.h"
#include "store/store_target.h"
#include "zarnstore/exit_status.h"

namespace zarn {

// kExitSuccess when the root folder of the location's drive exists; else
// writes "drive D: has no store at <host path>" (or the host's reason when
// the root cannot be examined) on the error stream and gives kExitFailure.
// A store folder (dravik) that is a symbolic link is refused so too, with
// the host's words for it (Host::path_link_text).
Exit require_drive_store(const StoreLocation& location);

// kExitSuccess when the location's group (drive and group) is a group that
// can be read: a folder with a control file. Else one message naming the
// path and the reason, and kExitFailure (a group folder that is a symbolic
// link: the host's words for it, as above):
//   no group C:GRP1: there is no folder <path>
//   C:GRP1 is not a group: <path> is not a folder
//   C:GRP1 is not a group: <path> has no control file groupctl.xxx
//   cannot read group C:GRP1 at <path>: <reason>
Exit require_group(const StoreLocation& location);
// Only the first two: the group's folder is there (a group whose control
// file is lost can still be checked and rebuilt).
Exit require_group_folder(const StoreLocation& location);
// "C:GRP1"
std::string group_text(const StoreLocation& location);

// The same, then the user: one message for a user the group does not list,
// one for an index file that is missing, cannot be read or is damaged.
Exit require_user(const StoreLocation& location);

// Why a transfer file could not be opened as one, naming it and the
// system's reason: "cannot open FILE: No such file or directory", "FILE is a
// folder, not a transfer file", "FILE is no transfer file of a known format,
// or it is damaged".
std::string transfer_file_problem(const std::string& file);

// Why the group of a user could not be made, naming the folder and the
// system's reason: the drive's folder that does not exist, the folder that
// may not be written, a name that stands for no folder.
std::string group_creation_problem(const StoreTarget& group);

// A pattern that matched nothing: "no model of C:GRP1,SMITH matches <pattern>".
Exit no_model_matches(const StoreLocation& user, const std::string& pattern);

}  // namespace zarn
