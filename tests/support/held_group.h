// A group held as a program of this system holds it to change it (header-
// only, so that only test programs linked with the store use it): its lock
// taken, then a session opened with that lock, which first plays back what
// an interrupted change left.
#pragma once

#include "store/group_lock.h"
#include "store/group_session.h"
#include "store/store_target.h"

namespace zarn {

// The writers of a held session's folder without a change, for the tests of
// the writers themselves (a program has them only through a GroupChange or
// GroupSession::unjournaled).
struct SessionTesting {
  static FolderChanges changes(GroupSession& session) { return session.changes(); }
};

}  // namespace zarn

namespace zarn::testing {

struct HeldGroup {
  GroupLock lock;  // declared first: the session ends before the lock goes
  GroupSession session;

  // 0; 1 the lock cannot be taken; or what the session's open gives.
  Status open(const StoreTarget& group) {
    if (lock.take(group) != Status::ok) return Status::failed;
    return session.open(lock, group);
  }
};

// What the next holder of the group's lock does first: the lock, the play-
// back of what a crash left, the journal ended, the lock let go.
inline Status mend_group(const StoreTarget& group) {
  HeldGroup held;
  if (Status s = held.open(group); s != Status::ok) return s;
  return held.session.finish();
}

// Runs op(lock) with the group's lock taken for it, as a program calls an
// operation whose caller holds the lock (the import, the model write and
// delete, the rebuild). 1 when the lock cannot be taken.
template <typename Op>
Status with_lock(const StoreTarget& group, Op&& op) {
  GroupLock lock;
  if (lock.take(group) != Status::ok) return Status::failed;
  return op(lock);
}

}  // namespace zarn::testing
