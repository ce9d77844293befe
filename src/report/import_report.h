// DRELLO's result lines of the model write, the import and the model
// delete, through an Output.
#pragma once

#include "report/output.h"
#include "store/model_entry.h"
#include "store/model_write.h"
#include "transfer/import_outcomes.h"

namespace zarn {

// A model's name in a message: its fields as the layout cuts them, each
// without its trailing blanks ("BOLT-M6,1").
std::string name_in_message(const DrawingIdLayout& layout, const ModelEntry& model);

// Result texts of the model write (after the name column).
inline constexpr const char* kWriteReadAccessFailed = " READ ACCESS FAILED.";
inline constexpr const char* kWriteProtected =
    "          TARGET MODEL ALREADY EXISTS AND IS PASSWORD PROTECTED OR RO.";
inline constexpr const char* kWriteIndexFailed = "          ERROR WHILE TRYING TO UPDATE TARGET USER INDEX.";
inline constexpr const char* kWriteCannotCreate = " CANNOT CREATE MODEL DISKFILE.";
inline constexpr const char* kWriteFailed = " ERROR WHILE WRITING MODEL.";
inline constexpr const char* kWriteSuccess = " SUCCESS.";

// Report texts of the model delete.
inline constexpr const char* kDeleteRefused =
    "           MODEL COULDN'T BE DELETED BECAUSE IT HAS A PASSWORD OR IS READ ONLY.";
inline constexpr const char* kDeleteDenied = "           PERMISSION DENIED TO UPDATE TARGET INDEX FILE.";
inline constexpr const char* kDeleteDone = " DELETE SUCCESSFUL.";

// DRELLO's text of a stop.
const char* import_stop_text(ImportStop why);

// The result text of an outcome, printed after the name column.
void put_write_result(Output& out, const WriteOutcome& outcome);

// The delete's result line: columns 1 to 5, then the result text (refusals
// on a line of their own, indented).
void put_delete_result(Output& out, const ModelEntry& model, DeleteResult result);

// DRELLO's result lines of the import and the model write: the name
// column, then the result text (the two index texts on a line of their
// own, indented).
// What tells that an import stopped because its group lock was removed or
// replaced by another program: "the group lock <path> (<host path>) was
// removed or replaced by another program; the import stopped after <model>"
// (or "before its first model"); why: instead of "was removed ...", when
// that could not be told.
std::string lock_lost_text(const std::string& name_after, const std::string& lock_path, const std::string& why);

class ImportLines : public ImportReporter {
 public:
  explicit ImportLines(Output& out) : out_(out) {}
  void stopped(ImportStop why) override;
  // On the error stream: DRELLO's result lines have no text for it.
  void journal_refused(const std::string& line) override;
  void lock_lost(const ModelEntry* after, const std::string& lock_path, const std::string& why) override;
  void started(const StoreLocation& target, uint32_t selected) override;
  void duplicate(const ModelEntry& model) override;
  void written(const ModelEntry& model, const WriteOutcome* outcome) override;
  void unreadable(const ModelEntry& model) override;

 private:
  Output& out_;
};

}  // namespace zarn
