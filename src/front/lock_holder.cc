#include "front/lock_holder.h"

#include "platform/host.h"
#include "report/output.h"
#include "store/group_lock.h"

namespace zarn {

std::string lock_holder_text(const StoreTarget& group) {
  std::optional<LockHolder> held;
  if (read_lock_holder(group, &held) != Status::ok || !held) return std::string();
  const LockHolder& holder = *held;
  // The identity came from another user's environment and may reach a
  // terminal: escaped as a name shown there, its bytes otherwise kept.
  const NameForm escaped_only{true, false};
  std::string text = std::string("group ") + group.drive() + ":" + group.group() + " is locked";
  if (!holder.identity.empty()) text += " by " + screen_name_text(holder.identity, escaped_only);
  if (!holder.since.empty()) text += " since " + holder.since;
  return text;
}

namespace {

std::string host_path_of(const std::string& path) {
  std::string out;
  return host().host_path(path, &out) == HostError::ok ? out : path;
}

}  // namespace

std::string lock_refusal_text(const StoreTarget& group, const LockRefusal& why) {
  const std::string name = std::string(group.drive()) + ":" + group.group();
  const std::string cannot = "cannot lock group " + name + ": " + host_path_of(why.path);
  const std::string nobody = "; no program can lock the group until it is removed";
  switch (why.cause) {
    case LockRefusalCause::none:
    case LockRefusalCause::held:
      if (std::string holder = lock_holder_text(group); !holder.empty()) return holder;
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
