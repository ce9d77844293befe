// The rebuild as zarnstore runs it (header-only, for the rebuild's tests):
// under the group's lock, the one the test holds or one taken for it (a
// lock that cannot be taken is handed in as it is, and the rebuild refuses).
#pragma once

#include "rebuild/group_rebuild.h"
#include "store/group_lock.h"

namespace zarn::testing {

inline Status rebuild_locked(const StoreLocation& group, const DrawingIdLayout& layout, RebuildReporter& report,
                             const GroupLock* held = nullptr) {
  if (held) return rebuild_group(*held, group, layout, report);
  GroupLock lock;
  static_cast<void>(lock.take(resolve_group(group)));
  return rebuild_group(lock, group, layout, report);
}

}  // namespace zarn::testing
