#include "front/lock_holder.h"

#include "platform/host.h"
#include "report/output.h"
#include "store/group_lock.h"

namespace zarn {

namespace {

// What came from another user's files and environment may reach a
// terminal: escaped as a name shown there, its bytes otherwise kept.
std::string shown(std::string_view text) { return screen_name_text(text, NameForm{true, false}); }

}  // namespace

std::string holder_text(const StoreTarget& group, const LockDetails& details, bool probe, HolderVerdict* verdict) {
  std::optional<int64_t> age;
  std::string why_no_age;
  if (probe && details.side) age = heartbeat_age(group, details.side_info, &why_no_age);
  HolderVerdict v = judge_holder(details, age);
  if (verdict) *verdict = v;
  if (!details.side) return "holder unknown (" + shown(v.why) + ")";
  const LockSideFile& s = *details.side;
  std::string text = "held by user " + shown(s.user) + " on host " + shown(s.host) + " (program " + shown(s.program) +
                     ", process " + std::to_string(s.pid) + "): " + holder_state_word(v.state);
  if (!v.why.empty()) text += " (" + shown(v.why) + ")";
  if (probe && !age && !why_no_age.empty()) text += "; its heartbeat cannot be judged: " + shown(why_no_age);
  return text;
}

std::string lock_holder_text(const StoreTarget& group, bool probe) {
  std::optional<LockHolder> held;
  if (read_lock_holder(group, &held) != Status::ok || !held) return std::string();
  const LockHolder& holder = *held;
  std::string text = std::string("group ") + group.drive() + ":" + group.group() + " is locked";
  if (!holder.identity.empty()) text += " by " + shown(holder.identity);
  if (!holder.since.empty()) text += " since " + holder.since;
  LockDetails details;
  if (read_lock_details(group, &details) == Status::ok && details.lock_present)
    text += "; " + holder_text(group, details, probe);
  return text;
}

namespace {

// When the host cannot translate the path, the store's own path is shown, so the message still
// names a place.
std::string host_path_of(const std::string& path) {
  std::string out;
  return host().host_path(path, &out) == HostError::ok ? out : path;
}

}  // namespace

std::string lock_refusal_text(const StoreTarget& group, const LockRefusal& why, bool probe) {
  const std::string name = std::string(group.drive()) + ":" + group.group();
  const std::string cannot = "cannot lock group " + name + ": " + host_path_of(why.path);
  const std::string nobody = "; no program can lock the group until it is removed";
  switch (why.cause) {
    case LockRefusalCause::none:
    case LockRefusalCause::held:
      if (std::string holder = lock_holder_text(group, probe); !holder.empty()) return holder;
      return "group " + name + " is locked by another program";
    case LockRefusalCause::no_permission:
      return cannot + ": " + why.reason + " (this user may not make or remove files in the group folder)";
    case LockRefusalCause::folder: return cannot + " is a folder, not a lock file" + nobody;
    case LockRefusalCause::link:
      return cannot + " is a symbolic link of user " + why.owner + ", not a lock file, which this user cannot remove" +
             nobody + " (by " + why.owner + ", the folder's owner or root)";
    case LockRefusalCause::not_a_file: return cannot + " is a device, named pipe or socket, not a lock file" + nobody;
    case LockRefusalCause::foreign_stale:
      return cannot + " is a lock file that a program of user " + why.owner +
             " left behind in a sticky folder, where only " + why.owner +
             ", the folder's owner or root can remove it; removing it frees the group";
    case LockRefusalCause::unshared:
    case LockRefusalCause::failed: break;
  }
  return cannot + ": " + why.reason;
}

}  // namespace zarn
