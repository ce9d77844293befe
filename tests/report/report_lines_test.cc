// The old lines of the operations' outcomes that the operations' own tests
// do not reach: each outcome printed alone, on a captured screen.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/testing/faulty_host.h"
#include "report/export_report.h"
#include "report/import_report.h"
#include "report/rebuild_report.h"
#include "support/store_builder.h"

namespace zarn {
namespace {

ModelEntry bolt() { return testing::model_entry({}); }

TEST(ReportLines, OutcomesPrintTheOldLines) {
  const std::string columns = "    R/W C  GRP1 SMITH  BOLT            ,    ";
  struct Case {
    const char* what;
    std::function<void(Output&)> report;
    std::string screen;
  };
  const Case cases[] = {
      {"import source unreadable", [](Output& out) { ImportLines(out).stopped(ImportStop::source_unreadable); },
       "CANNOT READ FROM SOURCE FILE.\n"},
      {"export drive refused", [](Output& out) { ExportLines(out).target_refused(); },
       "CANNOT WRITE TO TARGET FILE.\n"},
      {"model file not opened", [](Output& out) { ExportLines(out).exported({bolt(), ExportResult::unopened}); },
       columns},
      {"format not written", [](Output& out) { ExportLines(out).exported({bolt(), ExportResult::no_format}); },
       columns},
      {"delete denied", [](Output& out) { put_delete_result(out, bolt(), DeleteResult::denied); },
       columns + "\n" + kDeleteDenied + "\n"},
      {"key not renumbered", [](Output& out) { RebuildLines(out).key_not_renumbered("00ABCD"); },
       "  INVALID MODEL KEY: QV00ABCD CANNOT RENUMBER MODEL, MODEL IS NOT LISTED.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyHost screen(host());
    screen.capture_console(true);
    ScopedHost use(&screen);
    Output out;
    c.report(out);
    EXPECT_EQ(screen.console_out(), c.screen);
  }
}

}  // namespace
}  // namespace zarn
