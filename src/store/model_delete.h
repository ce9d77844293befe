// The model delete of a maintenance command: one model with its files and
// index entry, and the user when it has no model left. It prints nothing;
// the caller reports what became of the model.
#pragma once

#include "base/status.h"
#include "store/group_lock.h"
#include "store/model_entry.h"
#include "store/model_write.h"

namespace zarn {

// Removes the model (location, name and key) with its index entry, model
// file and revision files; a user left without models is removed. 0
// deleted; -133 / -134 refused by the access level; 1 the entry cannot be
// removed (nothing is changed then, also when `held` is not the taken lock
// of the model's group). *result (when given) receives what became of the
// model. The caller holds the group's lock for it (`held`).
Status delete_model(const GroupLock& held, const ModelEntry& model, DeleteResult* result = nullptr);

}  // namespace zarn
