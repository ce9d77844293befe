// The user of one user number: the user most of its models claim, unless
// that one is blank or already registered in this rebuild.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_helpers.h"
#include "rebuild/group_rebuild.h"
#include "store/store_target.h"

namespace zarn {
namespace {

constexpr size_t kUserNameLength = 6;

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
int claimed_users(const FoundModels& models, ClaimedUser* claimed) {
  if (models.count() == 1) {
    claimed[0] = {models.get(0).location, 1};
    return 1;
  }
  int found = 0;
  for (uint32_t i = 0; i < models.count() && found < kMaxClaimedUsers; ++i) {
    StoreLocation location = models.get(i).location;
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

void move_models(RebuildRun& run, FoundModels& models, const char* user) {
  for (uint32_t i = 0; i < models.count(); ++i) {
    ModelEntry model = models.get(i);
    std::memcpy(model.location.user, user, sizeof model.location.user);
    models.put(i, model);
    stamp_and_report(run, models.file_name(i), model);
  }
}

// "%-6.6s" of the user in upper case, as a user is looked for in the group.
std::string six_upper(const char* user) {
  char name[kUserNameLength + 1];
  std::snprintf(name, sizeof name, "%-6.6s", user);
  upper_case_text(name);
  return name;
}

}  // namespace

bool RegisteredUsers::has(StoreLocation& location) const {
  upper_case_text(location.user);
  const std::string name = six_upper(location.user);
  const std::string index = index_file_name(location.user);
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name || index_files_[i] == index) return true;
  return false;
}

void RegisteredUsers::add(const StoreLocation& location) {
  names_.push_back(six_upper(location.user));
  index_files_.push_back(index_file_name(location.user));
}

void choose_rebuilt_user(RebuildRun& run, FoundModels& models, const RegisteredUsers& registered, char d1, char d2,
                         StoreLocation* location) {
  ClaimedUser claimed[kMaxClaimedUsers];
  const int found = claimed_users(models, claimed);

  int largest = 0;
  for (int k = 0; k < found; ++k) {
    run.report.user_claimed(claimed[k].location.user, claimed[k].models);
    // An equal number later on does not replace the earlier user.
    if (claimed[k].models > largest) {
      largest = claimed[k].models;
      *location = claimed[k].location;
    }
  }

  bool move = false;
  if (blank_user(location->user) || registered.has(*location)) {
    run.report.claimed_user_refused();
    std::snprintf(location->user, sizeof location->user, "USER%c%c", d1, d2);
    move = true;
  } else if (found > 1) {
    run.report.models_moved(found, (d1 - '0') * 10 + (d2 - '0'), location->user);
    move = true;
  }
  if (move) move_models(run, models, location->user);

  run.report.user_written(location->user, models.count());
}

}  // namespace zarn
