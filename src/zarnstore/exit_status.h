// The exit statuses of zarnstore, the one table of them; every step of a
// subcommand gives one of these, and main ends with its code.
#pragma once

namespace zarn {

enum class [[nodiscard]] Exit : int {
  success = 0,
  failure = 1,     // also: check found a problem
  not_locked = 2,  // the group lock could not be taken
  usage = 64,      // EX_USAGE of sysexits.h
};
inline constexpr Exit kExitSuccess = Exit::success;
inline constexpr Exit kExitFailure = Exit::failure;
inline constexpr Exit kExitNotLocked = Exit::not_locked;
inline constexpr Exit kExitUsage = Exit::usage;

// The status the process ends with.
constexpr int exit_code(Exit e) { return static_cast<int>(e); }

}  // namespace zarn
