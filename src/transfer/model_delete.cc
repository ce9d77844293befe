#include "transfer/model_delete.h"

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
  GroupSession session;
  OpenIndex index;
  if (session.open(model.location, true) != Status::ok ||
      open_index_in(session, model.location, &index) != Status::ok) {
    what = DeleteResult::denied;
    return Status::failed;
  }
  const DeleteOutcome o = remove_model(session, index, model);
  what = o.result;
  if (o.result != DeleteResult::deleted) return o.status;
  index.file.close();
  if (o.count == 0) {
    StoreLocation user = index.user;
    // The model is gone either way: a user that cannot be removed stays
    // listed without models, as before the delete of its last one.
    static_cast<void>(remove_user_in(session, user));
  }
  return Status::ok;
}

}  // namespace zarn
