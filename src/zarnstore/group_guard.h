// The group lock of a subcommand that changes a group: taken as DRELLO takes
// it (lock_group with probe 0, once the group is known to exist) and held by
// a GroupLock, which releases it when the guard goes, on every path.
#pragma once

#include "report/output.h"
#include "store/group_lock.h"
#include "store/model_entry.h"
#include "zarnstore/exit_status.h"
#include "store/store_target.h"

namespace zarn {

class GroupGuard {
 public:
  // `group`: drive and group.
  explicit GroupGuard(const StoreLocation& group);
  // A lock found lost while it was held is told on the error stream (unless
  // the command told it already: lock_loss_told()).
  ~GroupGuard();
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;

  // kExitSuccess when the group may be changed; kExitFailure when the group
  // directory does not exist (nothing is made) or the lock is kept from being
  // taken by anything but a holder (a group folder this user may not write,
  // a folder or a link under the lock's name ...: told on the error stream);
  // kExitNotLocked with DRELLO's lock message and the holder's line when
  // another program holds the lock.
  // machine_output: standard output carries a JSON or TSV document, so the
  // lock's message goes to the error stream.
  // out: where DRELLO's lock message goes.
  // A group whose journal is refused (see recover_group) may not be changed:
  // kExitFailure, with why and what to do on the error stream. Once the lock
  // is held, what a crash left is mended first, whatever the command then
  // does (mend = false: nothing is played back, for a rehearsal).
  // drello_line: false for a subcommand whose output never holds DRELLO's
  // lines (import): a holder is told by zarnstore's message alone.
  Exit take(Output& out, bool machine_output = false, bool drello_line = true, bool mend = true);
  // The lock alone, whatever the journal holds (for the command that mends
  // or sets the journal aside).
  Exit take_as_is(Output& out, bool machine_output = false, bool drello_line = true);
  // As take_as_is, but a lock that another program holds is waited for:
  // tried again after a short pause until its holder lets go (told once on
  // the error stream). Anything else that keeps the lock from being taken
  // ends the wait as take_as_is would end.
  Exit take_waiting(Output& out, bool machine_output = false);
  // The lock is taken to read the group whole, not to change it: a file
  // system whose locks are not shared does not refuse it (nothing a crash
  // left is mended then). Before take.
  void for_reading() { use_ = LockUse::read; }
  // The lock, for the sessions that change the group while it is held.
  const GroupLock& lock() const { return lock_; }
  // The command has told the loss of the lock in its own words.
  void lock_loss_told() { loss_told_ = true; }

 private:
  Exit take_lock(Output& out, bool machine_output, bool drello_line, bool wait);
  // mend: play back what a crash left (else only refuse a journal that
  // cannot be played).
  Exit refuse_journal(bool mend);

  // Puts the lock's warning, if any, on the error stream; success.
  Exit warned() const;

  StoreTarget group_;  // drive and group
  GroupLock lock_;
  LockUse use_ = LockUse::change;
  bool loss_told_ = false;
};

}  // namespace zarn
