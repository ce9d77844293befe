#include "transfer/import_report.h"

#include "front/console.h"

namespace zarn {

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

void DrelloReport::duplicate(const ModelEntry& model) {
  put_model_line(model, 5, 5, 0);
  put_message(" MODEL ALREADY EXISTS IN TARGET.", 1);
}

void DrelloReport::written(const ModelEntry& model, const WriteOutcome* outcome) {
  put_model_line(model, 5, 5, 0);
  // A model whose header cannot be read leaves its line open.
  if (outcome) put_write_result(*outcome);
}

}  // namespace zarn
