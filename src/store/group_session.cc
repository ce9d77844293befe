#include "store/group_session.h"

#include <cstring>

#include "platform/bytes.h"
#include "platform/host.h"
#include "platform/process_identity.h"
#include "store/field_text.h"
#include "store/group_control.h"
#include "store/group_history.h"
#include "store/group_lock.h"
#include "store/store_access.h"
#include "store/store_target.h"

namespace zarn {

// A journal that cannot be ended stays for the next lock holder, who plays
// it back.
GroupSession::~GroupSession() { static_cast<void>(finish()); }

Status GroupSession::open_as_found(const GroupLock& held, const StoreTarget& group, FolderNames names) {
  group_ = group;
  journal_refused_.clear();
  // Without the group's lock another program may be in the middle of a
  // change: nothing may be played back or changed.
  if (!held.covers(group)) return Status::failed;
  mend_allowed_ = held.excludes_others();
  if (Status s = folder_.open(group_, names); s != Status::ok) return s;
  lock_ = &held;
  folder_.fence_with(&held);
  journal_.fence_with(&held);
  if (no_sync_) changes().set_durable(false);
  return Status::ok;
}

Status GroupSession::open(const GroupLock& held, const StoreTarget& group, FolderNames names) {
  if (Status s = open_as_found(held, group, names); s != Status::ok) return s;
  return mend();
}

Status GroupSession::mend() {
  if (!folder_.is_open()) return Status::open_failed;
  if (!mend_allowed_) {
    // Under a lock that excludes nobody elsewhere, what looks left by a
    // crash may be another client's change in progress: it is not touched.
    if (!recovery_pending(folder_)) return Status::ok;
    journal_refused_ = "the group's locks are not shared between the clients of its file system, so what looks "
                       "left by an interrupted change may be another machine's change in progress";
    broken_ = true;
    return Status::open_failed;
  }
  // What another program left is played back only while the lock is
  // surely this one's: a play-back is a roll-back of another's change.
  if (lock_ && !lock_->still_ours(GroupLock::Ask::full)) {
    broken_ = true;
    return Status::open_failed;
  }
  std::string played;
  if (recover_group(changes(), &mended_, &journal_refused_, &played) != Status::ok) {
    broken_ = true;
    return Status::open_failed;
  }
  if (!played.empty() && folder_.has(kControlFileName)) {
    // The play-back is no change of its own journal: its line follows once
    // it is durable. A history that cannot take it keeps nothing from the
    // operation (its own changes then refuse, lacking their lines). A
    // folder without a control file is no group (one whose removal was
    // cut short): no history is begun in it.
    // The group's event, whatever user the operation came for.
    StoreLocation where = group_.location();
    where.user[0] = '\0';
    HistoryEvent e = location_event("recover", where);
    e.outcome = played;
    std::vector<HistoryEvent> lines{std::move(e)};
    static_cast<void>(append_history(unjournaled(Unjournaled::history_line), lines));
  }
  return Status::ok;
}

GroupChange GroupSession::begin(const JournalRecord& record) {
  const bool written = journal_.begin(record) == Status::ok;
  return GroupChange(*this, written, record);
}

FolderChanges GroupSession::unjournaled(Unjournaled /*why: named at the call, listed in ARCHITECTURE.md*/) {
  return FolderChanges(folder_);
}

void tell_side_file_problem(const GroupLock& lock) {
  if (lock.side_file_problem().empty()) return;
  host().write_console(ConsoleStream::err, process_identity().program + ": " + lock.side_file_problem() + "\n");
}

Status GroupSession::finish() {
  // A broken operation leaves its journal for the next lock holder, as one
  // whose lock was lost does.
  if (lock_lost()) broken_ = true;
  if (broken_) return Status::failed;
  if (journal_.finish() != Status::ok) return Status::failed;
  if (group_removed_) {
    // The directory itself goes by name, as only an empty one can: nothing
    // in it is removed by this, and a lock file held in it keeps it until
    // the unlock, which removes it then.
    group_removed_ = false;
    folder_.close();
    // Each folder removed is gone for good once the folder above it is synced.
    if (host().remove_dir(group_.folder()) == HostError::ok) {
      static_cast<void>(sync_folder_above(group_.folder(), !no_sync_));
      if (host().remove_dir(group_.root()) == HostError::ok)
        static_cast<void>(sync_folder_above(group_.root(), !no_sync_));
    }
  }
  return Status::ok;
}

Status open_index_in(GroupSession& session, const StoreTarget& user, OpenIndex* out, unsigned access) {
  // The location as the caller gave it, the user upper-cased, as compared.
  out->user = user;
  out->name = user.index_name();
  const GroupFolder::Entry* e = session.folder().find(out->name);
  if (!e || !e->is_regular) return Status::open_failed;
  out->name = e->name;
  // Opened for the length of the operation; written only by its changes,
  // once their records are in the journal (note 2 of group_change.h).
  if (out->file.open_in(session.unjournaled(Unjournaled::open_for_change), out->name, access & (kOpenRead | kOpenWrite)) !=
      HostError::ok)
    return Status::open_failed;
  uint8_t bytes[kIndexHeaderSize];
  if (!out->file.read_bytes(0, bytes, sizeof bytes)) return Status::open_failed;
  decode_index_header(bytes, &out->header);
  out->file.want_names();
  return Status::ok;
}

Status read_index_as_found(const StoreTarget& user, OpenIndex* out) {
  out->user = user;
  out->name = user.index_name();
  if (out->file.open(user.index_path(), kOpenRead) != HostError::ok) return Status::open_failed;
  uint8_t bytes[kIndexHeaderSize];
  if (!out->file.read_bytes(0, bytes, sizeof bytes)) return Status::open_failed;
  decode_index_header(bytes, &out->header);
  out->file.want_names();
  return Status::ok;
}

}  // namespace zarn
