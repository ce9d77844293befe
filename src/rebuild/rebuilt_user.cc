// The user of one user number: the user most of its models claim, unless
// that one is blank or already registered in this rebuild.
#include <cstdio>
#include <cstring>

#include "front/text_helpers.h"
#include "rebuild/group_rebuild.h"
#include "rebuild/rebuild_report.h"
#include "store/group_control.h"
#include "store/model_files.h"
#include "store/store_paths.h"

namespace zarn {
namespace {

struct ClaimedUser {
  StoreLocation location;
  int models = 0;
};

bool blank_user(const char* user) {
  for (size_t i = 0; i < sizeof(StoreLocation::user) && user[i] != '\0'; ++i)
    if (user[i] != ' ') return false;
  return true;
}

// The distinct users the models claim, in the order first found, with the
// number of models claiming each; counting stops at the twentieth user.
int claimed_users(const ScopedRecordTable& table, uint32_t count, ClaimedUser* claimed) {
  if (count == 1) {
    claimed[0] = {table.get(0).location, 1};
    return 1;
  }
  int found = 0;
  for (uint32_t i = 0; i < count && found < kMaxClaimedUsers; ++i) {
    StoreLocation location = table.get(i).location;
    upper_case_text(location.user);
    int k = 0;
    while (k < found && std::strcmp(claimed[k].location.user, location.user) != 0) ++k;
    if (k < found) {
      ++claimed[k].models;
    } else {
      claimed[found++] = {location, 1};
    }
  }
  return found;
}

void move_models(const ScopedRecordTable& table, uint32_t count, const char* user) {
  for (uint32_t i = 0; i < count; ++i) {
    ModelEntry model = table.get(i);
    std::memcpy(model.location.user, user, sizeof model.location.user);
    table.put(i, model);
    // As the other stamps of a move, the result is not looked at.
    stamp_model_file(model_file_path(model), model);
  }
}

}  // namespace

void choose_rebuilt_user(const ScopedRecordTable& table, uint32_t count, char d1, char d2, StoreLocation* location) {
  ClaimedUser claimed[kMaxClaimedUsers];
  const int found = claimed_users(table, count, claimed);

  int largest = 0;
  for (int k = 0; k < found; ++k) {
    report(1, "FOUND %-4d MODEL(S) WHICH CLAIM TO BE IN USER: %-6.6s", claimed[k].models, claimed[k].location.user);
    // An equal number later on does not replace the earlier user.
    if (claimed[k].models > largest) {
      largest = claimed[k].models;
      *location = claimed[k].location;
    }
  }

  bool move = false;
  if (blank_user(location->user) || find_user(*location) == STATUS_OK) {
    report(1, "USER NAME IS BLANK OR USER ALREADY EXISTS: CHANGING NAME!");
    std::snprintf(location->user, sizeof location->user, "USER%c%c", d1, d2);
    move = true;
  } else if (found > 1) {
    report(1, "FOUND %d USERS WITHIN ALL QV%c%c*.XXX FILES.", found, d1, d2);
    report(1, "MOVING ALL MODELS TO LARGEST USER: %-6.6s.", location->user);
    move = true;
  }
  if (move) move_models(table, count, location->user);

  report(1, count == 1 ? "WRITING USER: %s WHICH CONTAINS %d MODEL." : "WRITING USER: %s WHICH CONTAINS %d MODELS.",
         location->user, static_cast<int>(count));
}

}  // namespace zarn
