// The exit statuses of zarnstore, the one table of them; every step of a
// subcommand gives one of these, and main ends with its code.
#pragma once

namespace zarn {

enum class [[nodiscard]] Exit : int {
  success = 0,
  failure = 1,     // also: check found a problem
  not_locked = 2,  // the group lock could not be taken
  // zarnstore locks: groups are held, by live holders only; by a holder
  // that cannot be told live or dead (and none dead); by a dead holder.
  locks_live = 3,
  locks_unknown = 4,
  locks_dead = 5,
  usage = 64,      // EX_USAGE of sysexits.h
};
inline constexpr Exit kExitSuccess = Exit::success;
inline constexpr Exit kExitFailure = Exit::failure;
inline constexpr Exit kExitNotLocked = Exit::not_locked;
inline constexpr Exit kExitUsage = Exit::usage;
inline constexpr Exit kExitLocksLive = Exit::locks_live;
inline constexpr Exit kExitLocksUnknown = Exit::locks_unknown;
inline constexpr Exit kExitLocksDead = Exit::locks_dead;

// The status the process ends with.
constexpr int exit_code(Exit e) { return static_cast<int>(e); }

}  // namespace zarn
