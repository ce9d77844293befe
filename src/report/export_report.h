// The export's result lines, through an Output: columns 1 to 5 of the
// model, then the result text.
#pragma once

#include "report/output.h"
#include "transfer/transfer_export.h"

namespace zarn {

class ExportLines : public ExportReporter {
 public:
  // program: the name a cause on the error stream begins with.
  explicit ExportLines(Output& out, const char* program = "zarnstore") : out_(out), program_(program) {}
  void target_refused() override;
  void exported(const ExportOutcome& outcome) override;

 private:
  Output& out_;
  const char* program_;
};

}  // namespace zarn
