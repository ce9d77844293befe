/*
 * Turns import outcomes into console lines and deletes a single model with the same kind of line.
 * The report methods hold no state here: each prints the model's name line, left open, and then a
 * result text that completes it. The delete goes through an access check, a group session and the
 * user's index in that order, and stops at the first step that fails.
 */
#include "transfer/import_report.h"

#include <cstdio>

#include "front/console.h"
#include "store/group_control.h"
#include "store/group_session.h"
#include "store/store_access.h"

namespace zarn {

// Expects the name line still open: the empty message ends it for the two results whose text gets
// its own line, while the others continue it.
void put_write_result(const WriteOutcome& outcome) {
  switch (outcome.result) {
    case WriteResult::stored: put_message(kWriteSuccess, 1); break;
    case WriteResult::protected_model:
      put_message("", 1);
      put_message(kWriteProtected, 1);
      break;
    case WriteResult::index_failed:
      put_message("", 1);
      put_message(kWriteIndexFailed, 1);
      break;
    case WriteResult::cannot_create: put_message(kWriteCannotCreate, 1); break;
    case WriteResult::write_failed: put_message(kWriteFailed, 1); break;
  }
}

const char* import_stop_text(ImportStop why) {
  switch (why) {
    case ImportStop::source_unreadable: return "CANNOT READ FROM SOURCE FILE.";
    case ImportStop::no_memory: return " ERROR: CANNOT ALLOCATE MEMORY TO OPEN DISK FILE.";
    case ImportStop::cannot_open: return " ERROR: CANNOT OPEN DISK FILE OR DISK FILE CORRUPT.";
    case ImportStop::virnax3: return "ERROR: CANNOT CONVERT ZOL V3 VIRNAX FILES.";
    case ImportStop::no_match: return "NO MATCHING MODEL(S) FOUND IN FILE.";
  }
  // Reached only by a value outside the enum; stopped() then prints an empty text.
  return "";
}

void DrelloReport::stopped(ImportStop why) { put_message(import_stop_text(why), 1); }

void DrelloReport::started(const StoreLocation& target, uint32_t) {
  char line[64];
  // Group and user are padded or cut to 4 and 6 characters, so group "AB" prints as "AB  " and the
  // line takes 33 characters of the 64.
  std::snprintf(line, sizeof line, "WRITING MODEL(S) TO: %-4.4s, %-6.6s", target.group, target.user);
  put_message(line, 1);
}

void DrelloReport::duplicate(const ModelEntry& model) {
  put_model_line(model, 5, 5, 0);
  put_message(" MODEL ALREADY EXISTS IN TARGET.", 1);
}

void DrelloReport::written(const ModelEntry& model, const WriteOutcome* outcome) {
  put_model_line(model, 5, 5, 0);
  // A model whose header cannot be read leaves its line open.
  if (outcome) put_write_result(*outcome);
}

Status delete_model(const ModelEntry& model, int16_t report) {
  // Silent unless report is 1; the statuses returned are the same either way.
  auto print = [&](const char* text, int16_t line_end_after_name) {
    if (report != 1) return;
    put_model_line(model, 1, 5, line_end_after_name);
    put_message(text, 1);
  };
  if (Status s = check_model_access(model, ACCESS_WRITE); s != Status::ok) {
    print(kDeleteRefused, 1);
    return s;
  }
  GroupSession session;
  OpenIndex index;
  if (session.open(model.location, true) != Status::ok ||
      open_index_in(session, model.location, &index) != Status::ok) {
    print(kDeleteDenied, 1);
    return Status::failed;
  }
  const DeleteOutcome o = remove_model(session, index, model);
  if (o.result != DeleteResult::deleted) {
    print(o.result == DeleteResult::refused ? kDeleteRefused : kDeleteDenied, 1);
    return o.status;
  }
  // Printed before the emptied user is removed, so a failure there changes neither this line nor
  // the ok returned.
  print(kDeleteDone, 0);
  index.file.close();
  if (o.count == 0) {
    StoreLocation user = index.user;
    static_cast<void>(remove_user_in(session, user));  // the model is deleted; a user kept stays, empty
  }
  return Status::ok;
}

}  // namespace zarn
