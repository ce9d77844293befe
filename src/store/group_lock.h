// The group lock: a file lock.xxx in the group directory, created exclusively
// and held open with sharing denied while a program changes the group, on
// every drive. While held it carries the read-only attribute.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "store/model_entry.h"
#include "store/store_target.h"
#include "base/status.h"

namespace zarn {

class GroupFolder;

// The caller's lock handle: the open lock file while the lock is held, else
// nothing (the system's handle -1).
struct LockHandle {
  File file;
  bool held() const { return file.is_open(); }
};

// Identity texts longer than this are cut (80-byte buffer).
inline constexpr size_t kLockIdentityRoom = 79;

// Why a lock could not be taken, for the line that tells the user.
enum class LockRefusalCause : uint8_t {
  none,           // the lock was taken (or the group is missing)
  held,           // another program holds the lock file (or has it open)
  no_permission,  // this user may not make or remove names in the group folder
  folder,         // lock.xxx is a folder
  link,           // lock.xxx is a symbolic link that this user cannot remove
  not_a_file,     // lock.xxx is a device, a named pipe or a socket
  foreign_stale,  // lock.xxx is another user's stale file in a sticky folder
  unshared,       // the file system keeps each client's locks to itself, or gives none
  failed,         // anything else: `reason` tells
};

struct LockRefusal {
  LockRefusalCause cause = LockRefusalCause::none;
  std::string path;    // the DOS path the cause is about: the lock file or the group folder
  std::string owner;   // the user owning lock.xxx (folder, link, foreign_stale)
  std::string reason;  // the system's words ("Permission denied"), where it gave some
};

// 0: the group may be used (the lock is held, or none was needed: probe = 1
// and the group directory cannot be written); 1: the lock cannot be taken;
// -102: the group directory is missing. When the lock cannot be taken and
// `why` is given, *why says why.
Status lock_group(const StoreTarget& group, LockHandle* handle, int16_t probe, LockRefusal* why = nullptr);
// 1 when no lock was held (nothing done), else 0. Removes the group directory
// when it is empty, and then an empty store root.
Status unlock_group(const StoreTarget& group, LockHandle* handle);

// The same for a location's drive and group.
Status lock_group(const StoreLocation& location, LockHandle* handle, int16_t probe);
Status unlock_group(const StoreLocation& location, LockHandle* handle);

// What a lock is taken for: to change the group, or to read it whole while
// nobody changes it. A change is refused on a file system whose locks are
// not shared between its clients (see store/lock_sharing.h); a read is not,
// but what a crash left is not mended under such a lock.
enum class LockUse : uint8_t { change, read };

// The owner of a group's lock: taken once, released by release() or, on
// every other path, by the destructor. An operation that keeps a journal in
// the group ends it before the owner goes (declare the owner first).
class GroupLock {
 public:
  GroupLock() = default;
  ~GroupLock() { static_cast<void>(release()); }
  GroupLock(const GroupLock&) = delete;
  GroupLock& operator=(const GroupLock&) = delete;

  // lock_group of the group; what it gives. A lock held already is released
  // first. Once lock.xxx is held, its side file lock.zlh is written (see
  // store/lock_side_file.h); one that cannot be made does not refuse the
  // lock (side_file_problem() says why).
  [[nodiscard]] Status take(const StoreTarget& group, int16_t probe = 0, LockUse use = LockUse::change);
  // unlock_group: 0 released; 1 nothing was held. The side file goes while
  // lock.xxx is still held, before it. A lock found lost (lost()) is let go
  // and nothing is removed: lock.xxx and the side file may be another
  // holder's now.
  Status release();
  // Why the side file could not be made at the last take; empty when it
  // was (or no lock file is held). The holder then goes on without it:
  // readers cannot tell whether it runs, and the lock's checks ask the
  // held handle alone.
  const std::string& side_file_problem() const { return side_problem_; }

  // Whether the lock is still this program's, asked so that the answer
  // comes from the file server and not from what the client has cached:
  // the sharing mode asked for again on the held handle (a file server
  // that dropped the lock with a client's lease answers io_fault), and, for
  // a full question, the side file opened and read anew, which must name
  // this taking. A lock once found lost stays lost (lost_reason() says
  // why: "it is no longer this program's: another program holds it now").
  // true when no lock file is held (none was needed).
  enum class Ask : uint8_t { quick, full };
  bool still_ours(Ask depth) const;
  bool lost() const { return !lost_.empty(); }
  const std::string& lost_reason() const { return lost_; }
  // Between two steps of a change: the side file's heartbeat refreshed and
  // the lock asked about quickly, at most every kHeartbeatSeconds (else
  // nothing is asked). false once the lock is lost.
  bool between_steps() const;
  bool held() const { return handle_.held(); }
  // Whether the last take gave 0 and nothing was released since: the group
  // may be changed (the lock file is held, or probe 1 found a group folder
  // this program cannot write, where no lock is needed).
  bool taken() const { return taken_; }
  // Whether this is the taken lock of the target's group (its folder).
  bool covers(const StoreTarget& target) const { return taken_ && group_.folder() == target.folder(); }
  // Why the last take failed (cause none after a take that did not fail).
  const LockRefusal& refusal() const { return refusal_; }
  // Whether the lock file this lock made still stands under its name in the
  // group folder (read through `folder`, the group's folder open in a
  // session): a client of a file server, or an old program's rebuild, may
  // have removed or replaced it while it was held, and then another program
  // can take the group. true when no lock file is held (none was needed);
  // nothing when it cannot be told.
  std::optional<bool> still_in_place(GroupFolder& folder) const;
  // Whether the lock excludes the programs of every client of the file
  // system (false: taken for reading where locks are not shared).
  bool excludes_others() const { return excludes_others_; }
  // The warning of a take on a file system whose lock sharing cannot be
  // told (empty otherwise), for the program to put on its error stream.
  const std::string& sharing_warning() const { return sharing_warning_; }
  // The lock file's DOS path (for messages).
  const std::string& path() const { return group_.lock(); }
  // The random 128-bit instance of this taking (32 hexadecimal digits),
  // as the side file names it; empty without a side file.
  const std::string& instance() const { return instance_; }

 private:
  // Judges the group's file system (see LockUse): false when a change is
  // refused there (refusal_ tells why).
  bool judge_sharing(LockUse use);
  void write_side_file();
  // The heartbeat written when it is due (or at once: force).
  void beat(bool force) const;
  bool lose(std::string why) const;

  StoreTarget group_;
  LockHandle handle_;
  LockRefusal refusal_;
  bool taken_ = false;
  bool excludes_others_ = true;
  std::string sharing_warning_;
  // The group folder, the side file and what is known of it.
  mutable Folder folder_;
  std::string side_problem_;
  std::string instance_;
  size_t heartbeat_offset_ = 0;
  // Changed by questions that leave the lock as it is: the heartbeat and
  // the answer that the lock was lost.
  mutable File side_;
  mutable uint64_t beats_ = 0;
  mutable std::chrono::steady_clock::time_point last_beat_{};
  mutable std::string lost_;
};

// Whether a file can be created in the directory.
bool is_folder_writable(std::string_view path);

// Whether the drive is local (false: a network drive); nothing when the
// system cannot tell. Either case of letter.
std::optional<bool> is_local_drive(char letter);

// The identity written into the lock file: NAME, else name, else the local
// time text; at most kLockIdentityRoom characters.
std::string lock_identity();

// Who holds a group's lock, as its lock.xxx tells: the identity the holder
// wrote (NAME, name or its time text, without the line end) and the file's
// last change as local time ("2026-12-22 09:10:04"; empty when the host
// cannot tell).
struct LockHolder {
  std::string identity;
  std::string since;
};

// Reads the holder from the group's lock file without taking the lock or
// removing the file: ok with *out filled, or empty when there is no lock
// file; failed when it cannot be read.
Status read_lock_holder(const StoreTarget& group, std::optional<LockHolder>* out);

}  // namespace zarn
