// What the import tells of each model: DRELLO's report prints the old result
// lines; other callers give a report of their own.
#pragma once

#include "store/model_entry.h"
#include "store/model_write.h"

namespace zarn {

class ImportReporter {
 public:
  virtual ~ImportReporter() = default;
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
  void duplicate(const ModelEntry& model) override;
  void written(const ModelEntry& model, const WriteOutcome* outcome) override;
};

// The result text of an outcome, printed after the name column.
void put_write_result(const WriteOutcome& outcome);

}  // namespace zarn
