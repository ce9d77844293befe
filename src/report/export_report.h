// The export's result lines, through an Output: columns 1 to 5 of the
// model, then the result text.
#pragma once

#include "report/output.h"
#include "transfer/transfer_export.h"

namespace zarn {

class ExportLines : public ExportReporter {
 public:
  explicit ExportLines(Output& out) : out_(out) {}
  void target_refused() override;
  void exported(const ExportOutcome& outcome) override;

 private:
  Output& out_;
};

}  // namespace zarn
