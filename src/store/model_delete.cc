#include "store/model_delete.h"

#include "store/group_control.h"
#include "store/group_session.h"
#include "store/store_access.h"

namespace zarn {

Status delete_model(const ModelEntry& model, DeleteResult* result) {
  DeleteResult ignored = DeleteResult::denied;
  DeleteResult& what = result ? *result : ignored;
  if (Status s = check_model_access(model, ACCESS_WRITE); s != Status::ok) {
    what = DeleteResult::refused;
    return s;
  }
  const StoreTarget user = resolve_target(model.location);
  GroupSession session;
  OpenIndex index;
  if (session.open(user, true) != Status::ok || open_index_in(session, user, &index) != Status::ok) {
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

Status delete_models(const StoreLocation& user_location, const std::vector<ModelEntry>& models,
                     const std::function<void(const ModelEntry&, DeleteResult)>& seen, ModelsDeleted* done) {
  *done = ModelsDeleted{};
  const StoreTarget user = resolve_target(user_location);
  GroupSession session;
  OpenIndex index;
  // One model needs a few names of the folder, which are looked up one by
  // one; several need most of them, which are read once.
  const FolderNames names = models.size() == 1 ? FolderNames::looked_up : FolderNames::read;
  if (session.open(user, true, names) != Status::ok || open_index_in(session, user, &index) != Status::ok)
    return Status::open_failed;
  int16_t left = static_cast<int16_t>(index.header.entry_count);
  for (const ModelEntry& model : models) {
    if (session.broken()) {
      done->broken_off = true;
      break;
    }
    const DeleteOutcome o = remove_model(session, index, model);
    if (o.result == DeleteResult::deleted) left = o.count;
    seen(model, o.result);
  }
  index.file.close();
  if (left == 0 && !session.broken() && remove_user_in(session, user) == Status::ok) {
    done->user_removed = true;
    done->group_removed = session.group_removal_pending();
  }
  return Status::ok;
}

}  // namespace zarn
