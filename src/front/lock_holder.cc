#include "front/lock_holder.h"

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

}  // namespace zarn
