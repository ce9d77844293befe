/*
 * Prints the outcome of each exported model in two steps: the model's columns with the line left
 * open, then a result text that ends it. A non-empty cause goes to the error stream instead, under
 * the program's name and the model's name as name_in_message trims it, so it appears whatever mode
 * the Output has.
 */
#include "report/export_report.h"

#include <string>

#include "platform/host.h"
#include "report/import_report.h"

namespace zarn {

void ExportLines::target_refused() { out_.put_message("CANNOT WRITE TO TARGET FILE.", 1); }

void ExportLines::exported(const ExportOutcome& outcome) {
  out_.put_model_line(outcome.model, 1, 5, 0);
  switch (outcome.result) {
    case ExportResult::exported: out_.put_message(" SUCCESS.", 1); break;
    case ExportResult::unreadable: out_.put_message(" MODEL READ ERROR.", 1); break;
    case ExportResult::not_convertible:
      // Only ends the line the model's columns left open, so the text below starts on a line of
      // its own.
      out_.put_message("", 1);
      out_.put_message(" MODEL IS NOT IN ZOL V1.X/2.0 - V1R5 FORMAT. CANNOT BE CONVERTED.", 1);
      break;
    case ExportResult::target_unopened: out_.put_message(" TARGET OPEN ERROR.", 1); break;
    case ExportResult::copy_failed: out_.put_message(" ERROR WHILE COPYING MODEL.", 1); break;
    // Nothing follows the name: the line stays open.
    case ExportResult::unopened:
    case ExportResult::no_format: break;
  }
  // The line says what failed; the error stream says why.
  if (!outcome.cause.empty())
    host().write_console(ConsoleStream::err, std::string(program_) + ": " + name_in_message(out_.name_layout(), outcome.model) +
                                                 ": " + outcome.cause + "\n");
}

}  // namespace zarn
