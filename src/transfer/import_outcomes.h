// What the import tells of each model, as outcomes: the import prints
// nothing. DRELLO's report prints the old result lines (report/); other
// callers give a report of their own.
#pragma once

#include <cstdint>
#include <string>

#include "store/model_entry.h"
#include "store/model_write.h"

namespace zarn {

// Why an import stopped before its first model.
enum class ImportStop : uint8_t {
  source_unreadable,  // the source drive cannot be read
  no_memory,          // no memory for the directory's offsets
  cannot_open,        // the file cannot be opened, is not recognised or is corrupt
  virnax3,            // a VIRNAX 3 file, which is not converted
  no_match,           // no model of the file matches the selection
};

class ImportReporter {
 public:
  virtual ~ImportReporter() = default;
  // The import stopped before its first model, for `why`.
  virtual void stopped(ImportStop /*why*/) {}
  // The group's journal is not played back (see recover_group), so no
  // model is written: `line` says why and what to do.
  virtual void journal_refused(const std::string& /*line*/) {}
  // A rehearsal found what a crash left in the group (a journal, files
  // under in-progress names): the next real import plays it back first.
  virtual void recovery_pending() {}
  // The models are about to be written: into `target` (group and user
  // upper case), `selected` of them.
  virtual void started(const StoreLocation& /*target*/, uint32_t /*selected*/) {}
  // The bytes the next model handed to the write carries in the transfer
  // file (its main file and revision files); told just before written().
  virtual void carried(uint64_t /*bytes*/) {}
  // A model whose name the target user has already: not written (OP=1).
  virtual void duplicate(const ModelEntry& model) = 0;
  // A model handed to the write: what became of it, or nothing when it
  // could not be read from the transfer file.
  virtual void written(const ModelEntry& model, const WriteOutcome* outcome) = 0;
  // The single model write only (write_model): the transfer file fails the
  // read-access check, so the model is not written.
  virtual void unreadable(const ModelEntry& /*model*/) {}
  // The group's lock file was removed or replaced by another program while
  // the import held it (or whether it still stands cannot be told: why then
  // says so): the import stopped before its next change. after: the last
  // model it reported, if any; the models not done get no report.
  virtual void lock_lost(const ModelEntry* /*after*/, const std::string& /*lock_path*/,
                         const std::string& /*why*/) {}
};

}  // namespace zarn
