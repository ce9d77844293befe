// One operation on a group under the group lock: the group directory read
// once, the journal of the changes the operation makes, and the index files
// it holds open. It is opened with the group's lock taken, and it alone
// begins changes (begin gives a GroupChange once the change's record is in
// the journal, store/group_change.h, whose notes give the order every
// change keeps): every creation, write, rename and removal of a group's
// files goes through a change of a session, and so under the lock and its
// journal, or through the one door for the changes that need no record
// (unjournaled, with its reason). Before anything is changed, what an
// interrupted change of another program left is mended (recover_group).
// The owner finishes the journal when it goes (declare it after the lock).
#pragma once

#include <string>

#include "store/group_change.h"
#include "store/group_folder.h"
#include "store/group_journal.h"
#include "store/group_lock.h"
#include "store/index_file.h"
#include "store/model_entry.h"
#include "base/status.h"
#include "store/store_target.h"
#include "store/user_index.h"

namespace zarn {

class GroupSession {
 public:
  GroupSession() : journal_(FolderChanges(folder_)) {}
  ~GroupSession();
  GroupSession(const GroupSession&) = delete;
  GroupSession& operator=(const GroupSession&) = delete;

  // Opens the group of `held` (group: its drive and group count; held must
  // be the taken lock of that group) and plays back what a crash left. 0;
  // 1 the lock given is not the group's taken lock; -102 no group directory;
  // -105 the directory cannot be read, or what a crash left cannot be
  // mended, or its journal is refused (journal_refused() tells why; nothing
  // may be changed then, and broken() is true).
  // names: how the folder's names are had (see GroupFolder).
  [[nodiscard]] Status open(const GroupLock& held, const StoreTarget& group, FolderNames names = FolderNames::read);
  // The same without the play-back, for the command that shows a journal
  // before it plays it back (mend) or sets it aside.
  [[nodiscard]] Status open_as_found(const GroupLock& held, const StoreTarget& group,
                                     FolderNames names = FolderNames::read);
  // Plays back what a crash left (what open does after opening). 0; -105 as
  // for open.
  [[nodiscard]] Status mend();
  // Changes are not made durable, whatever the environment says (a bulk
  // load where a power cut is no concern). Before open.
  void no_sync() { no_sync_ = true; }
  // Why the group's journal was not played back (see recover_group); empty
  // when it was not refused.
  const std::string& journal_refused() const { return journal_refused_; }

  // The folder's names and its files to read.
  GroupFolder& folder() { return folder_; }
  // Writes the record of the next change (note 2 of group_change.h) and
  // gives the change, begun when the record is in the journal (begun()).
  GroupChange begin(const JournalRecord& record);
  // The writers of the folder's files for a change made without a journal
  // record on purpose, for the reason given (the door listed in
  // ARCHITECTURE.md); no other code has them outside a GroupChange.
  FolderChanges unjournaled(Unjournaled why);
  // The journal, for the change that drives it (GroupChange) and for tests
  // that leave a record as a killed program would.
  GroupJournal& journal() { return journal_; }
  const StoreTarget& target() const { return group_; }
  bool mended() const { return mended_; }

  // A change failed and could not be undone: its record stays for the next
  // lock holder, and nothing more is changed by this operation.
  void break_off() { broken_ = true; }
  // The group's last user went: its directory goes when the journal has
  // gone (now, or at the unlock while a lock file is held in it).
  void group_removed() { group_removed_ = true; }
  bool broken() const { return broken_; }
  // The lock the session was opened with was found lost on the way: the
  // session changed nothing since and leaves its journal (lost_reason()
  // says why, the lock's own words).
  bool lock_lost() const { return lock_ && lock_->lost(); }
  std::string lock_lost_reason() const { return lock_ ? lock_->lost_reason() : std::string(); }
  // Whether the group goes when the operation ends (group_removed()).
  bool group_removal_pending() const { return group_removed_; }
  // Why the history of a group removed in this session could not be kept
  // beside the store and went with the group; empty when it was kept (or
  // there was none).
  void history_not_kept(std::string why) { history_not_kept_ = std::move(why); }
  const std::string& history_not_kept() const { return history_not_kept_; }

  // Ends the operation's journal. 0; 1.
  [[nodiscard]] Status finish();

 private:
  // Tests reach the folder's writers themselves (tests/support).
  friend struct SessionTesting;
  // The writers for the session's own play-back (mend) and durability.
  FolderChanges changes() { return FolderChanges(folder_); }


  GroupFolder folder_;
  GroupJournal journal_;
  const GroupLock* lock_ = nullptr;
  StoreTarget group_;
  std::string journal_refused_;
  bool mended_ = false;
  bool broken_ = false;
  bool group_removed_ = false;
  std::string history_not_kept_;
  bool no_sync_ = false;
  bool mend_allowed_ = true;  // the lock excludes every client (GroupLock::excludes_others)
};

// A lock whose side file could not be made (GroupLock::side_file_problem)
// is told once on the error stream, after the program's name, as every
// lock taker tells it: the path entries below have only the old library's
// codes to give back.
void tell_side_file_problem(const GroupLock& lock);

// The path entries of the store's changes (add_user, remove_user, the slot
// changes, remove_group ...), for callers that do not hold the group's lock:
// takes the lock of the target's group (a side file that cannot be made is
// told, tell_side_file_problem), opens a session with it, runs
// change(session), ends the session and lets the lock go. 1 when the lock
// cannot be taken or the session opened; else what change gives (a journal
// that cannot be ended stays for the next lock holder).
template <typename Change>
Status change_under_lock(const StoreTarget& target, Change&& change) {
  GroupLock lock;
  if (lock.take(target) != Status::ok) return Status::failed;
  tell_side_file_problem(lock);
  GroupSession session;
  if (session.open(lock, target) != Status::ok) return Status::failed;
  const Status changed = change(session);
  static_cast<void>(session.finish());
  return changed;
}

// The same for the old library's path functions that change one file of a
// group (remove_store_file, stamp_model_file, update_index_entry ...):
// `refused`, the function's own failure code, when the lock cannot be taken
// or the session opened.
template <typename Change>
Status change_group_file(const StoreTarget& group, Status refused, Change&& change) {
  bool ran = false;
  const Status changed = change_under_lock(group, [&](GroupSession& session) {
    ran = true;
    return change(session);
  });
  return ran ? changed : refused;
}

// A user's index file held open for the length of an operation: read whole
// once; changes are planned in its image, journaled, then written.
struct OpenIndex {
  StoreTarget user;    // drive, group and user (upper case, as compared)
  std::string name;    // the file's name in the group directory
  IndexFile file;
  IndexHeader header;
};

// Opens the user's index for reading and writing (access: kOpenRead alone
// for an index that is only read, one that may not be written). 0; -105
// when it is missing, cannot be opened or read, or its header is damaged.
[[nodiscard]] Status open_index_in(GroupSession& session, const StoreTarget& user, OpenIndex* out,
                                   unsigned access = kOpenRead | kOpenWrite);

// Opens the user's index as it is, for reading only and without the lock:
// the view of a rehearsal, which mends and changes nothing. 0; -105 as above.
[[nodiscard]] Status read_index_as_found(const StoreTarget& user, OpenIndex* out);

}  // namespace zarn
