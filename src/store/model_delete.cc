#include "store/model_delete.h"

#include "store/group_control.h"
#include "store/group_session.h"
#include "store/store_access.h"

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

}  // namespace zarn
