#include "zarnstore/group_guard.h"

#include <cstring>

#include "platform/host.h"
#include "front/lock_holder.h"
#include "store/group_folder.h"
#include "store/group_journal.h"
#include "store/group_session.h"
#include "store/store_access.h"
#include "zarnstore/cli.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/store_presence.h"

namespace zarn {

namespace {

// The pause between two tries of a held lock: short next to the changes
// that hold one, long enough that the waiting costs nothing.
constexpr int kLockRetryMilliseconds = 100;

}  // namespace

GroupGuard::GroupGuard(const StoreLocation& group) : group_(resolve_group(group)) {}

GroupGuard::~GroupGuard() {
  // Asked once more as the lock is let go; a lost lock leaves everything.
  static_cast<void>(lock_.release());
  if (!lock_.lost() || loss_told_) return;
  host().write_console(ConsoleStream::err, "zarnstore: the group lock " + lock_.path() + " of " +
                                               std::string(group_.drive()) + ":" + group_.group() + ": " +
                                               lock_.lost_reason() +
                                               "; nothing more was changed or undone, and what was under way is "
                                               "left for the group's next holder to mend\n");
}

Exit GroupGuard::take(Output& out, bool machine_output, bool drello_line, bool mend) {
  if (const Exit locked = take_as_is(out, machine_output, drello_line); locked != kExitSuccess) return locked;
  return refuse_journal(mend);
}

Exit GroupGuard::take_waiting(Output& out, bool machine_output) { return take_lock(out, machine_output, true, true); }

Exit GroupGuard::refuse_journal(bool mend) {
  // Told before anything is read or changed; a folder whose state cannot be
  // had, or a crash's leftovers that cannot be mended, are left to the
  // operation, which reports its own failure.
  if (mend) {
    // Names looked up: a group without a journal is mended without a read
    // of its folder (see recover_group).
    GroupSession session;
    if (session.open(lock_, group_, FolderNames::looked_up) == Status::ok) {
      static_cast<void>(session.finish());
      return kExitSuccess;
    }
    if (!session.journal_refused().empty())
      return command_error(journal_refusal_text(group_, session.journal_refused()), kExitFailure);
    // The operation reports its own failure; this says what keeps it out.
    if (const std::string& why = session.folder().removal_failure(); !why.empty())
      host().write_console(ConsoleStream::err, "zarnstore: what an interrupted change left in " + group_.folder() +
                                                   " cannot be mended: " + why + "\n");
    return kExitSuccess;
  }
  GroupFolder folder;
  JournalState journal;
  if (folder.open(group_, FolderNames::looked_up) == Status::ok && inspect_journal(folder, &journal) == Status::ok &&
      journal.kind == JournalState::Kind::refused)
    return command_error(journal_refusal_text(group_, journal.problem), kExitFailure);
  return kExitSuccess;
}

Exit GroupGuard::take_as_is(Output& out, bool machine_output, bool drello_line) {
  return take_lock(out, machine_output, drello_line, false);
}

Exit GroupGuard::take_lock(Output& out, bool machine_output, bool drello_line, bool wait) {
  // DRELLO makes a missing group before it locks; a maintenance command has
  // nothing to do in a group that is not there, so it makes none.
  if (const Exit folder = require_group_folder(group_.location()); folder != kExitSuccess) return folder;
  bool told = false;
  while (wait && lock_.take(group_, 0, use_) != Status::ok && lock_.refusal().cause == LockRefusalCause::held) {
    if (!told) host().write_console(ConsoleStream::err, "zarnstore: " + lock_refusal_text(group_, lock_.refusal(), true) +
                                                            "; waiting for it to be let go\n");
    told = true;
    host().pause(kLockRetryMilliseconds);
  }
  if (lock_.taken()) return warned();
  if (lock_.take(group_, 0, use_) != Status::ok) {
    // Only a holder makes the group locked; whatever else keeps the lock
    // from being taken is a failure of its own, told as it is. A file
    // system whose locks exclude nobody elsewhere leaves the group as
    // good as locked: the lock's own status.
    const LockRefusal& why = lock_.refusal();
    if (why.cause == LockRefusalCause::unshared) return command_error(lock_refusal_text(group_, why), kExitNotLocked);
    if (why.cause != LockRefusalCause::held) return command_error(lock_refusal_text(group_, why));
    const char* text = "CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\n";
    if (!drello_line) {
      // zarnstore's own message below says it.
    } else if (machine_output) {
      host().write_console(ConsoleStream::err, std::string(text) + "\n");
    } else {
      out.put_message(text, 1);
    }
    return command_error(lock_refusal_text(group_, why, true), kExitNotLocked);
  }
  return warned();
}

// What the lock taken leaves to say: a file system that cannot tell whether
// its locks are shared, a side file that cannot be made (it refuses nothing).
Exit GroupGuard::warned() const {
  if (!lock_.sharing_warning().empty())
    host().write_console(ConsoleStream::err, "zarnstore: warning: " + lock_.sharing_warning() + "\n");
  if (!lock_.side_file_problem().empty())
    host().write_console(ConsoleStream::err, "zarnstore: " + lock_.side_file_problem() + "\n");
  return kExitSuccess;
}

}  // namespace zarn
