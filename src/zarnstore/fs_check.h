// zarnstore check --fs D: what the file system of a drive gives the store.
#pragma once

#include <map>
#include <string>

#include "platform/mounts.h"
#include "zarnstore/cli.h"

namespace zarn {

// The facts, one "name: value" line each: the mount (type, source,
// options), whether locks are shared between clients (yes, no or cannot
// tell, and why), whether a rename that keeps an existing name works (or
// what stands in for it), hard links, whether file numbers come from the
// server, and what a folder sync does there. Probes are made under unique
// names in the store's root folder (the drive's folder when there is no
// store yet) and removed. Exit 0; 1 when the drive's folder cannot be opened.
Exit run_fs_check(const std::string& operand, const std::map<std::string, std::string>& options);

// What a sync of a folder's names does on a file system of that mount type
// (from what was found on each engine), in a few words.
std::string folder_sync_text(const MountFacts& mount);

}  // namespace zarn
