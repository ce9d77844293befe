// Sharing modes on POSIX: whole-file open-file-description locks, and the
// removal that leaves a file held with a sharing mode (or open elsewhere on
// this machine) in place. See the host notes for why OFD locks.
#pragma once

#include <cstdint>

#include <functional>
#include <string>

#include "platform/host.h"

namespace zarn {

// A lock on an open file description, from kLockRangeStart to the end of
// all offsets: conflicts with every other description's (also of this
// process), and goes only when its own description closes (classic record
// locks would be dropped by closing any descriptor).
bool take_ofd_lock(int fd, short type);
// Where the range of a held lock begins: past every byte a lock file holds,
// to the end of all offsets. SMB's locks keep other clients from reading
// the bytes they cover, and the holder's identity must stay readable; any
// two such locks (and a lock of the whole file) still meet.
inline constexpr long kLockRangeStart = 1L << 20;

// Whether the path (or the name in folder `dir`) still stands for the file
// open on fd: a remover may have taken the name away since it was opened.
bool same_file(int fd, const std::string& path);
bool same_file_at(int fd, int dir, const char* name);

// Removes a lock file's name (relative to dir, or a whole path with
// AT_FDCWD). A file held with a sharing mode must survive: the remover takes
// an exclusive lock itself and removes the name only while holding it, and
// only when the name still stands for the file it locked; a file another
// program has open is in use too, as on the DOS server. The mode of the file
// does not matter: a read-only lock file left by a holder that died is
// removed like any other. `opened` runs between the remover's open and its
// lock (tests). Only the lock file keeps this rule: see remove_plain.
HostError remove_guarded(int dir, const char* name, const std::function<void()>& opened);

// Removes any other name (relative to dir, or a whole path with AT_FDCWD)
// whatever has its file open: on this host a removal does not wait for
// readers, who keep the bytes they have open. A link is removed itself
// (unlinkat follows none); a folder gives is_directory.
HostError remove_plain(int dir, const char* name);

// Whether a file system type (statfs's f_type) is SMB's (smbfs, CIFS,
// SMB2/3), and whether a descriptor's file is on one.
bool is_smb_type(uint32_t type);
bool on_smb(int fd);

}  // namespace zarn
