// One change of a group's files under the group lock, from its journal
// record to its end. A GroupSession gives one (GroupSession::begin) once it
// has written the change's record, and only a change (or the journal's own
// play-back) hands out the writers of the folder's files (FolderChanges):
// code that has no change cannot create, write, rename, remove or mark a
// group's file. The few changes made without a record on purpose go
// through one named door (GroupSession::unjournaled) with their reason.
//
// The order every change keeps, cited by number where the code relies on it:
//
// Note 1 (the lock first). A change is made only under the group's taken
//   lock, and it stops at the first sign that the lock is lost: from then on
//   nothing is written, made, renamed, removed, synced or undone
//   (FolderChanges answers io_fault, the journal refuses every step), and
//   the journal stays for the next holder. The durable steps ask the lock
//   itself (begin and the journal's end quickly; the commit mark, a
//   roll-back and a batch's commit fully).
//
// Note 2 (the record before the file). No file of the group is made,
//   written, cut, renamed or removed for a change before the change's record
//   is durable in the journal: its bytes settled, and the journal's name
//   synced when the file is new. The record says how to undo the change, how
//   to tell it is done and what is left once it is. A change whose record
//   could not be written is not begun and touches nothing.
//
// Note 3 (the history inside its change). A change that appends lines to
//   the group's history holds the history's old length (or its making) in
//   its record (guard_history), and appends them before its commit point,
//   so that an undo cuts them off again and a finished change keeps them.
//
// Note 4 (durable before the commit point). What a change leaves in place
//   (new files' bytes, then their names, then its history lines) is durable
//   before its commit point: the commit mark (GroupChange::commit), or the
//   change's own last write that its record's commit test names (the bytes
//   of commit_when, a batch's index header).
//
// Note 5 (one commit point). Before it a crash undoes the change, past it a
//   crash finishes it: the commit mark or the record's commit test alone
//   tells which. A change ended by its own last write has nothing left to
//   do (GroupChange::done); one with finishing steps (renames, removals,
//   writes, kept names to drop) plays them (GroupChange::finish).
//
// Note 6 (one change at a time). Each change ends (finished, undone, done,
//   or broken off for the next holder) before the next record is written,
//   so that only the last record can be unfinished; a record is written over
//   an empty file, whole or not at all. The names the finishing steps rename
//   and remove are durable before the record can go.
//
// Note 7 (a roll-back assumes only its record). An undo plays the steps of
//   the record (or an undo the caller tells in full: only what the change
//   itself made) last-first, each idempotent (a name removed when it is
//   there, old bytes put back, a file cut back), so that one cut short is
//   played again whole by the next holder from the same record. It voids
//   the record once done. One that fails, or cannot be asked for (lock lost,
//   session broken off), leaves the record: the change is broken off, and
//   the session changes nothing more.
//
// Note 8 (in-progress names need no record). A file under an in-progress
//   name is no store file: every lock holder removes such files when it
//   mends. New files may be written under such names before the change that
//   renames them in, and they count only once it has.
//
// Note 9 (the journal goes last, durably). The journal file goes only when
//   the operation's last change has ended, and its removal is durable
//   before anything else changes: a journal that came back after a power
//   cut would be played over later changes.
#pragma once

#include <vector>

#include "base/status.h"
#include "store/group_folder.h"
#include "store/group_journal.h"

namespace zarn {

class GroupSession;
struct HistoryEvent;

// A change begun by GroupSession::begin. Move-only. Dropped before it has
// ended, it is undone (rolled back) if it has not reached its commit point
// and finished if it has; when the lock is lost or the session broken off,
// it touches nothing and its record stays (note 7).
class [[nodiscard]] GroupChange {
 public:
  GroupChange(GroupChange&& other) noexcept;
  GroupChange& operator=(GroupChange&&) = delete;
  GroupChange(const GroupChange&) = delete;
  GroupChange& operator=(const GroupChange&) = delete;
  ~GroupChange();

  // Whether the record was written (note 2). A change not begun may touch
  // nothing: its writers refuse (io_fault) and its end does nothing.
  bool begun() const { return state_ != State::not_begun; }
  // Whether it has ended (finished, done, undone or broken off), and
  // whether it ended broken off (a roll-back or finish that failed, or
  // break_off).
  bool ended() const { return state_ == State::ended; }
  bool broken_off() const { return broken_off_; }

  // The writers of the folder's files, for this change's steps.
  const FolderChanges& files() const { return files_; }
  GroupFolder& folder() const { return files_.folder(); }

  // The change's lines appended to the group's history (settled unless
  // settle is false), before its commit point (note 3): only a change whose
  // record guards the history may append them (invalid otherwise).
  [[nodiscard]] HostError append_history(std::vector<HistoryEvent>& events, bool settle = true);

  // The commit mark: past it a crash finishes the change (notes 4, 5).
  // 0; 1 (the change is still open: the caller undoes it).
  [[nodiscard]] Status commit();
  // Plays the finishing steps now and ends the change (note 5). 0; 1 (the
  // change is broken off, its record left for the next lock holder).
  [[nodiscard]] Status finish();
  // Ends a change that its own last write committed and that has nothing
  // left to do (note 5): its record stays in the journal, void of work,
  // until the next record or the journal's end.
  void done();
  // Undoes the change now, from its record or from `undo`, told in full
  // (note 7), and ends it. When that fails the change is broken off.
  void roll_back();
  void roll_back(const JournalRecord& undo);
  // Ends the change without touching anything: its record stays for the
  // next lock holder, and the session changes nothing more (note 7).
  void break_off();

  // The lock asked of the file server, for a change whose commit point is
  // a write of its own (note 1).
  [[nodiscard]] bool lock_still_ours() const;

 private:
  friend class GroupSession;
  enum class State : uint8_t { not_begun, open, committed, ended };
  GroupChange(GroupSession& session, bool begun, const JournalRecord& record);

  GroupSession* session_;
  FolderChanges files_;
  State state_;
  bool guards_history_;
  bool broken_off_ = false;
};

// Why a change is made without a journal record (GroupSession::unjournaled):
// the one door for such changes, each safe for its reason alone (the list
// and the reasons are in ARCHITECTURE.md, "Changes without a record").
enum class Unjournaled : uint8_t {
  group_removal,      // a group whose last user went: its files, the control file last
  in_progress_files,  // files under in-progress names, removed by any next holder (note 8)
  small_files,        // the rebuild's removal of model files too small to be models
  marks,              // the attributes hidden and archive of a file already whole
  rebuild_stamps,     // the rebuild's stamp of a found model file, in place
  stale_lock,         // the rebuild's removal of an old lock file not held
  history_line,       // a history line of its own (play-back, verify, restore, rebuild)
  journal_set_aside,  // zarnstore recover --discard-journal
  path_copy,          // the old library's copies of one file (copy_store_file, revision files)
  open_for_change,    // a file opened for writing before its change's record: an open writes nothing
};

}  // namespace zarn
