// The mount of an open descriptor, from the kernel (see platform/mounts.h).
#pragma once

#include "platform/host.h"
#include "platform/mounts.h"

#include <string>

namespace zarn {

// The mount that holds the file or folder open on `fd`: its mount id from
// statx (or, on a kernel without STATX_MNT_ID, from /proc/self/fdinfo), then
// its line of /proc/self/mountinfo. not_found when the table has no line of
// that id; io_error when the table cannot be read.
HostError mount_facts_of_fd(int fd, MountFacts* out);

// The type of the mount that holds the folder at the host path `root`
// ("fuse.sshfs"): the mount of the folder opened there (its links
// followed), by its mount id. Only where no mount id can be had (the folder
// cannot be opened, no statx or fdinfo gives one) the longest mount point of
// the table that covers the path's text stands in. Empty when neither tells.
std::string mount_type_of_folder(const std::string& root);

// Why a rename that must not replace failed on a file system that has no
// such rename: the errno of renameat2(RENAME_NOREPLACE) and of the hard link
// that stands in for it, as a sentence that names the calls and what the
// file system lacks.
std::string no_replace_rename_text(int rename_errno, int link_errno);

}  // namespace zarn
