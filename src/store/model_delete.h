// The model delete of a maintenance command: models with their files and
// index entries, and the user when it has no model left. It prints nothing;
// the caller reports what became of each model.
#pragma once

#include <functional>
#include <vector>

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

// What a delete of several models of one user did besides the models.
struct ModelsDeleted {
  bool user_removed = false;   // the user's last model went, and the user
  bool group_removed = false;  // ... and the group's last user
  std::string history_not_kept;  // why the removed group's history went with it (see GroupSession)
  bool broken_off = false;     // a change could not be finished: the rest was not tried
  // The group's lock file was removed or replaced by another program (or
  // whether it still stands could not be told): the delete stopped before
  // its next change, the rest was not tried.
  bool lock_lost = false;
  std::string lock_lost_why;  // the lock's own words, when a question of its found it lost
  std::vector<size_t> not_found;  // ModelsGiven::names: the positions of names the index does not hold
  // Why the model last seen with files_left kept a file ("cannot remove
  // qv000002.xxx: Operation not permitted"); set before `seen` is called.
  std::string cause;
};

// How the models of a delete are given: as the user's index holds them
// (name, key and access level), or by their names alone, to be looked up in
// the index by the delete (which then reads no more of a large index than
// the look-up needs).
enum class ModelsGiven : uint8_t { entries, names };

// Deletes models of one user in one operation on the group: one session,
// the group folder's names read at most once (for a single model, only the
// names it needs are asked for), the index opened once. Each model's
// result goes to `seen` with the entry as the index held it, in the given
// order; a user whose last model goes is removed once at the end, and the
// group with its last user. held: the group's lock, which the caller holds. 0 when the
// operation could be started (even if models were refused); -105 when the
// group or the user's index cannot be opened or what a crash left cannot be
// mended (`seen` is not called then).
Status delete_models(const GroupLock& held, const StoreLocation& user, const std::vector<ModelEntry>& models,
                     ModelsGiven given, const std::function<void(const ModelEntry&, DeleteResult)>& seen,
                     ModelsDeleted* done);

}  // namespace zarn
