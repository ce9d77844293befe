// What the import tells of each model: DRELLO's report prints the old result
// lines; other callers give a report of their own.
#pragma once

#include "store/model_entry.h"
#include "store/model_write.h"

namespace zarn {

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


// Why an import stopped before its first model.
enum class ImportStop : uint8_t {
  source_unreadable,  // the source drive cannot be read
  no_memory,          // no memory for the directory's offsets
  cannot_open,        // the file cannot be opened, is not recognised or is corrupt
  virnax3,            // a VIRNAX 3 file, which is not converted
  no_match,           // no model of the file matches the selection
};

// DRELLO's text of a stop.
const char* import_stop_text(ImportStop why);

class ImportReporter {
 public:
  virtual ~ImportReporter() = default;
  // The import stopped before its first model, for `why`.
  virtual void stopped(ImportStop why) { (void)why; }
  // The models are about to be written: into `target` (group and user
  // upper case), `selected` of them.
  virtual void started(const StoreLocation& target, uint32_t selected) {
    (void)target;
    (void)selected;
  }
  // The bytes the next model handed to the write carries in the transfer
  // file (its main file and revision files); told just before written().
  virtual void carried(uint64_t bytes) { (void)bytes; }
  // A model whose name the target user has already: not written (OP=1).
  virtual void duplicate(const ModelEntry& model) = 0;
  // A model handed to the write: what became of it, or nothing when its
  // header could not be read from the transfer file.
  virtual void written(const ModelEntry& model, const WriteOutcome* outcome) = 0;
};

// DRELLO's result lines, through put_message: the name column, then the
// result text (the two index texts on a line of their own, indented).
class DrelloReport : public ImportReporter {
 public:
  void stopped(ImportStop why) override;
  void started(const StoreLocation& target, uint32_t selected) override;
  void duplicate(const ModelEntry& model) override;
  void written(const ModelEntry& model, const WriteOutcome* outcome) override;
};

// The result text of an outcome, printed after the name column.
void put_write_result(const WriteOutcome& outcome);

// The model delete with its result lines (zarnstore delete). Removes the
// model (location, name and key) with its index entry, model
// file and revision files; a user left without models is removed. report = 1
// prints a result line. 0 deleted; -133 / -134 refused by the access level;
// 1 the entry cannot be removed (nothing is changed then).
Status delete_model(const ModelEntry& model, int16_t report);



}  // namespace zarn
