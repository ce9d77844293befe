// Whether a group's lock means anything: a lock file held on a file system
// whose clients keep their locks to themselves (sshfs, rclone, s3fs, NFS
// mounted nolock or local_lock=posix|all, CIFS mounted nobrl) excludes no
// program on another machine, and a change made under it may run into
// another client's change, or play back its live journal. A client that
// answers from caches of its own (a GlusterFS client with its caching
// translators or the kernel's caches on) shares its locks but may read
// under the lock what another client changed before as it was, and write
// over it. Such file systems are refused for changes; an administrator who
// knows better lists the drive in ZARN_SHARED_LOCK_DRIVES.
#pragma once

#include <optional>
#include <string>

#include "platform/host.h"
#include "store/store_target.h"

namespace zarn {

// The drive letters whose file systems share their locks between clients,
// whatever their mounts say ("CD"). It covers lock sharing only.
inline constexpr const char* kSharedLockDrivesVariable = "ZARN_SHARED_LOCK_DRIVES";

struct LockSharingJudgement {
  LockSharing sharing = LockSharing::cannot_tell;  // what counts, the override taken into account
  bool overridden = false;                         // the drive is listed in the variable
  std::string why;                                 // the mount's verdict or why there is none
  bool stale_caches = false;                       // not_shared for the client's caches, not its locks
  std::optional<MountFacts> mount;                 // the mount of the group folder, when found
};

// The judgement of the file system that holds the group folder (found by
// the opened folder's mount, not by its path). A folder whose mount cannot
// be had is cannot_tell, with why.
LockSharingJudgement judge_lock_sharing(const StoreTarget& group);
// The same for an open folder of drive `drive`.
LockSharingJudgement judge_lock_sharing(Folder& folder, char drive);

// "sshfs (fuse.sshfs, user@host:/srv) keeps each client's locks to itself:
// a lock taken here excludes no program on another machine; ...": the
// reason of a refusal, naming the variable that overrides it.
std::string unshared_locks_reason(const LockSharingJudgement& judged, char drive);
// The warning for cannot_tell, without a line end.
std::string cannot_tell_locks_text(const StoreTarget& group, const LockSharingJudgement& judged);

}  // namespace zarn
