#include "store/group_change.h"

#include <utility>

#include "base/text_helpers.h"
#include "store/group_history.h"
#include "store/group_session.h"

namespace zarn {

namespace {

// Whether a record holds the undo of the history's lines (guard_history).
bool names_history(const JournalRecord& record) {
  for (const JournalRecord::Action& a : record.actions())
    if ((a.kind == JournalRecord::Kind::restore_length || a.kind == JournalRecord::Kind::made) &&
        lower_case(a.name) == kHistoryFileName)
      return true;
  return false;
}

}  // namespace

GroupChange::GroupChange(GroupSession& session, bool begun, const JournalRecord& record)
    : session_(&session),
      files_(session.folder(), !begun),
      state_(begun ? State::open : State::not_begun),
      guards_history_(names_history(record)) {}

GroupChange::GroupChange(GroupChange&& other) noexcept
    : session_(other.session_),
      files_(other.files_),
      state_(std::exchange(other.state_, State::ended)),
      guards_history_(other.guards_history_),
      broken_off_(other.broken_off_) {}

// Dropped before its end: undone before its commit point, finished past it
// (note 5), and left alone for the next lock holder once the lock is lost
// or the session broken off (note 7).
GroupChange::~GroupChange() {
  if (state_ == State::not_begun || state_ == State::ended) return;
  if (session_->broken() || session_->lock_lost()) {
    break_off();
    return;
  }
  if (state_ == State::open) roll_back();
  else static_cast<void>(finish());
}

HostError GroupChange::append_history(std::vector<HistoryEvent>& events, bool settle) {
  // Note 3: lines that no record can cut off again are no change's lines.
  if (state_ != State::open || !guards_history_) return HostError::invalid;
  return zarn::append_history(files_, events, settle);
}

Status GroupChange::commit() {
  if (state_ != State::open) return Status::failed;
  if (session_->journal().mark_committed() != Status::ok) return Status::failed;
  state_ = State::committed;
  return Status::ok;
}

Status GroupChange::finish() {
  if (state_ == State::not_begun || state_ == State::ended) return Status::failed;
  state_ = State::ended;
  // Note 6: the steps' names are durable (play_back syncs them) before the
  // record can go.
  if (session_->journal().roll_forward() == Status::ok) return Status::ok;
  broken_off_ = true;
  session_->break_off();
  return Status::failed;
}

void GroupChange::done() {
  if (state_ != State::not_begun) state_ = State::ended;
}

void GroupChange::roll_back() { roll_back(session_->journal().current()); }

void GroupChange::roll_back(const JournalRecord& undo) {
  if (state_ == State::not_begun || state_ == State::ended) return;
  state_ = State::ended;
  // Note 7: nothing is undone once the lock is lost (the journal refuses
  // then too); the record stays for the next lock holder.
  if (session_->lock_lost() || session_->journal().roll_back(undo) != Status::ok) {
    broken_off_ = true;
    session_->break_off();
  }
}

void GroupChange::break_off() {
  if (state_ == State::not_begun || state_ == State::ended) return;
  state_ = State::ended;
  broken_off_ = true;
  session_->break_off();
}

bool GroupChange::lock_still_ours() const { return session_->journal().lock_still_ours(); }

}  // namespace zarn
