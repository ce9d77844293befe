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
#include "support/temp_drive.h"

namespace zarn {
namespace {

// Every field is left to the builder's defaults, and the expected texts below rest on them:
// read/write access, drive C, group GRP1, user SMITH and the name BOLT with an empty second field.
ModelEntry bolt() { return testing::model_entry({}); }

TEST(ReportLines, OutcomesPrintTheOldLines) {
  // The model's columns carry no line end of their own. The two export outcomes add nothing after
  // them, so the line stays open, while a denied deletion closes it and puts its message on the
  // next.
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
    // Each case has a host of its own, so the captured text is that case's alone. Output is
    // declared last and so is destroyed first, while the host it writes through still stands.
    FaultyHost screen(host());
    screen.capture_console(true);
    ScopedHost use(&screen);
    Output out;
    c.report(out);
    EXPECT_EQ(screen.console_out(), c.screen);
  }
}

// What DRELLO adds on the error stream, never on its screen lines or in its
// message file: why a model failed, and that its lock was taken away.
TEST(ReportLines, CausesGoToTheErrorStreamOnly) {
  // The lock is named twice in the message, as it was passed and as its path on the host; the
  // second comes from this temporary drive C.
  testing::TempDrive drive('C');
  WriteOutcome taken;
  taken.result = WriteResult::cannot_create;
  taken.cause = "qv000002.xxx is a symbolic link, not a file of the store: it is not followed";
  ModelEntry nut = bolt();
  // Twenty bytes fill both name fields, 16 for NUT and 4 for 1, and no terminator is among them.
  // The error lines show the fields without their padding, as NUT,1.
  std::memcpy(nut.name, "NUT             1   ", 20);
  struct Case {
    const char* what;
    std::function<void(ImportLines&)> report;
    std::string err;
  };
  // The lambdas hold nut and taken by reference, so both must outlive the loop that calls them.
  const Case cases[] = {
      {"a failed model's cause", [&](ImportLines& lines) { lines.written(nut, &taken); },
       "drello: NUT,1: qv000002.xxx is a symbolic link, not a file of the store: it is not followed\n"},
      {"the lock taken away after a model", [&](ImportLines& lines) { lines.lock_lost(&nut, "c:\\dravik\\grp1\\lock.xxx", ""); },
       "drello: the group lock c:\\dravik\\grp1\\lock.xxx (" + drive.path("dravik/grp1/lock.xxx") +
           ") was removed or replaced by another program; the import stopped after NUT,1\n"},
      {"the lock taken away before any", [&](ImportLines& lines) { lines.lock_lost(nullptr, "c:\\dravik\\grp1\\lock.xxx", ""); },
       "drello: the group lock c:\\dravik\\grp1\\lock.xxx (" + drive.path("dravik/grp1/lock.xxx") +
           ") was removed or replaced by another program; the import stopped before its first model\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyHost screen(host());
    screen.capture_console(true);
    ScopedHost use(&screen);
    Output out;
    ImportLines lines(out);
    c.report(lines);
    EXPECT_EQ(screen.console_err(), c.err);
    // Only the prefix is looked for, since the report may put ordinary lines on the screen as
    // well.
    EXPECT_EQ(screen.console_out().find("drello:"), std::string::npos) << screen.console_out();
  }
}

}  // namespace
}  // namespace zarn
