// The lock's side file lock.zlh: who holds the group's lock, written by
// each holder beside lock.xxx once it holds it, removed while it still
// holds it. lock.xxx keeps the old identity text alone (programs of the
// family read it); the side file tells a reader which machine, boot and
// process holds the lock, so that it can say whether the holder still runs,
// and tells the holder whether the lock is still its own (its instance).
//
// Text, one field a line ("host=vm1"), the heartbeat last, at a fixed
// width so that it is rewritten in place. No taker reads it to decide
// whether the lock is free: only lock.xxx's own rule frees a group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "store/store_target.h"
#include "base/status.h"

namespace zarn {

// An 8.3 name of its own: no store file, no in-progress ("_") or set-aside
// ("~") name, not "*.xxx" (which the family's rebuild removes).
inline constexpr const char* kLockSideFileName = "lock.zlh";
bool is_lock_side_file_name(std::string_view name);

// The holder's heartbeat is refreshed at most this often, between steps.
inline constexpr int kHeartbeatSeconds = 5;
// A heartbeat older than this (the file system's clock against itself) no
// longer tells that its holder runs.
inline constexpr int kHeartbeatFreshSeconds = 60;

struct LockSideFile {
  // The lock it belongs to: lock.xxx's file number, identity text and last
  // modification (the file system's time).
  uint64_t lock_inode = 0;
  std::string lock_identity;
  int64_t lock_time_sec = 0;
  int64_t lock_time_nsec = 0;
  // The holder.
  std::string host;
  std::string boot_id;
  uint64_t pid_namespace = 0;
  int64_t pid = 0;
  uint64_t start_time = 0;
  std::string program;
  std::string user;
  std::string instance;  // 32 hexadecimal digits: this taking of the lock
  uint64_t heartbeat = 0;

  // The whole file, the heartbeat last at its fixed offset.
  std::string encode() const;
  // The heartbeat line's offset and its text for a count.
  size_t heartbeat_offset() const;
  static std::string heartbeat_line(uint64_t count);
  // nothing when the text is not a side file of this form.
  static std::optional<LockSideFile> parse(std::string_view text);
};

// Reads the side file's "instance=" line alone: whether the file the text
// came from names `instance` as its taking.
bool side_file_names_instance(std::string_view text, std::string_view instance);

// The largest side file read.
inline constexpr size_t kLargestSideFile = 4096;

// What a reader makes of a group's lock: lock.xxx (as a look at its name
// shows it, no link followed), whether its holder has it, and the side file
// when it belongs to it.
struct LockDetails {
  bool lock_present = false;
  FileInfo lock;               // lock.xxx
  std::optional<bool> held;    // someone holds it (nothing: cannot be told)
  std::string identity;        // its identity text, without the line end
  std::optional<LockSideFile> side;  // the side file, only when it is this lock's
  FileInfo side_info;          // what the side file's name shows, when side is there
  // Why there are no details: "a lock without details: an older program?"
  // (no side file), "stale side file" (one of another lock), or why the
  // side file cannot be read.
  std::string no_details;
};
// 0 (nothing when no lock.xxx is there: lock_present false); -105 when the
// lock file cannot be examined.
[[nodiscard]] Status read_lock_details(const StoreTarget& group, LockDetails* out);

enum class HolderState : uint8_t { live, dead, unknown };
struct HolderVerdict {
  HolderState state = HolderState::unknown;
  std::string why;  // the reason for the verdict, in a few words
};
// The word of a state: "live", "dead", "unknown".
const char* holder_state_word(HolderState state);

// Judges the holder the details name. Dead only when the side file's boot
// is this kernel's, its pid namespace this one, and its process is gone or
// another's; a holder of another boot or namespace is live only while its
// heartbeat is fresh (heartbeat_age: the side file's time against a probe
// the reader made on the same file system, in seconds; nothing when none
// was made), else unknown.
HolderVerdict judge_holder(const LockDetails& details, std::optional<int64_t> heartbeat_age);

// The age of the side file's heartbeat as the group folder's file system
// tells it: a probe file made there ("fnXXXXXX", removed at once), its time
// against the side file's. nothing (why says) when no probe can be made.
std::optional<int64_t> heartbeat_age(const StoreTarget& group, const FileInfo& side, std::string* why);
// The same for any file's time: the probe's time less the file's, seconds.
std::optional<int64_t> age_on_file_system(const StoreTarget& group, const FileInfo& file, std::string* why);

}  // namespace zarn
