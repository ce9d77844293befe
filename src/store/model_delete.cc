#include "store/model_delete.h"

#include "store/group_control.h"
#include "store/group_session.h"
#include "store/store_access.h"
#include "store/user_index.h"

namespace zarn {

Status delete_model(const GroupLock& held, const ModelEntry& model, DeleteResult* result) {
  DeleteResult ignored = DeleteResult::denied;
  DeleteResult& what = result ? *result : ignored;
  if (Status s = check_model_access(model, ACCESS_WRITE); s != Status::ok) {
    what = DeleteResult::refused;
    return s;
  }
  const StoreTarget user = resolve_target(model.location);
  GroupSession session;
  OpenIndex index;
  if (session.open(held, user) != Status::ok || open_index_in(session, user, &index) != Status::ok) {
    what = DeleteResult::denied;
    return Status::failed;
  }
  const DeleteOutcome o = remove_model(session, index, model);
  what = o.result;
  if (o.result != DeleteResult::deleted) return o.status;
  index.file.close();
  // The model is gone whatever becomes of its user: a user that cannot be
  // removed stays, without models.
  if (o.count == 0) static_cast<void>(remove_user_in(session, user));
  return Status::ok;
}

Status delete_models(const GroupLock& held, const StoreLocation& user_location, const std::vector<ModelEntry>& models,
                     ModelsGiven given, const std::function<void(const ModelEntry&, DeleteResult)>& seen,
                     ModelsDeleted* done) {
  *done = ModelsDeleted{};
  const StoreTarget user = resolve_target(user_location);
  GroupSession session;
  OpenIndex index;
  // One model needs a few names of the folder, which are looked up one by
  // one; several need most of them, which are read once.
  const FolderNames names = models.size() == 1 ? FolderNames::looked_up : FolderNames::read;
  if (session.open(held, user, names) != Status::ok || open_index_in(session, user, &index) != Status::ok)
    return Status::open_failed;
  // A table of every name pays for itself only over several look-ups.
  if (models.size() == 1) index.file.want_names(false);
  int16_t left = static_cast<int16_t>(index.header.entry_count);
  bool any_deleted = false;
  for (size_t i = 0; i < models.size(); ++i) {
    if (session.broken()) {
      done->broken_off = true;
      break;
    }
    // Before each change: the lock file is still the one this run made.
    if (held.lost() || !held.between_steps() || held.still_in_place(session.folder()) != true) {
      done->lock_lost = true;
      done->lock_lost_why = held.lost_reason();
      session.break_off();
      break;
    }
    ModelEntry model = models[i];
    if (given == ModelsGiven::names) {
      uint16_t n = 0, a = 0, b = 0;
      IndexEntry stored;
      const Status found = find_index_entry(model, index.file, index.header, &n);
      if (found == Status::ok && n == 0) {
        done->not_found.push_back(i);
        continue;
      }
      if (found != Status::ok || read_index_record(index.file, n, &a, &b, &stored) != Status::ok) {
        seen(model, DeleteResult::denied);  // a damaged index: the entry cannot be removed
        continue;
      }
      entry_to_model(stored, user, &model);
    }
    // A model file not found under the spellings asked for may stand under
    // another (renamed by hand): the folder is read before the entry goes
    // without it.
    if (!session.folder().names_read() && !session.folder().has(model_file_name(model.key)) &&
        session.folder().read_names() != Status::ok)
      return Status::open_failed;
    const DeleteOutcome o = remove_model(session, index, model);
    // A model stopped by a lost lock is not told: the group may be another's.
    if (held.lost()) {
      done->lock_lost = true;
      done->lock_lost_why = held.lost_reason();
      break;
    }
    if (o.result == DeleteResult::deleted) {
      left = o.count;
      any_deleted = true;
    }
    if (o.result == DeleteResult::files_left) {
      done->cause = o.cause;
      done->broken_off = true;  // its change is the next lock holder's to finish
    }
    seen(model, o.result);
  }
  index.file.close();
  // The model is gone whatever becomes of its user: a user that cannot be
  // removed stays, without models.
  if (any_deleted && left == 0 && !session.broken() && held.still_in_place(session.folder()) == true &&
      remove_user_in(session, user) == Status::ok) {
    done->user_removed = true;
    done->group_removed = session.group_removal_pending();
    done->history_not_kept = session.history_not_kept();
  }
  return Status::ok;
}

}  // namespace zarn
