// zarnstore import: DRELLO's import (the same driver, lock, selection and
// duplicate rule), reported in zarnstore's own forms, with an exit status
// that tells whether any model failed.
#include <cstring>

#include "base/drawing_id.h"
#include "front/parameters.h"
#include "platform/host.h"
#include "store/group_control.h"
#include "store/store_access.h"
#include "store/store_target.h"
#include "transfer/import_driver.h"
#include "zarnstore/group_guard.h"
#include "zarnstore/import_reporter.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/store_presence.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/table_output.h"
#include "zarnstore/user_models.h"

namespace zarn {

namespace {

const char kHelp[] =
    "Imports the models of the transfer file FILE whose names match PATTERN\n"
    "(default: every model) into the user D:GRP,USER, as drello does: the group\n"
    "and the user are made where missing, the group is locked for the import,\n"
    "and a model whose name the user has already is skipped unless --replace\n"
    "is given. One line per model tells what was done: written, replaced,\n"
    "skipped as a duplicate, or failed with the reason; a summary line ends the\n"
    "report. While the error stream is a terminal, a progress line (models\n"
    "done of all, bytes read, rate, time left) is kept at the bottom, drawn\n"
    "again under each model line and renewed at most ten times a second, and\n"
    "cleared at the end.\n"
    "\n"
    "Options:\n"
    "  --replace       write models whose names the user has already over them\n"
    "  -n, --dry-run   take the lock and read the user's index, then tell what\n"
    "                  would be done for each model; nothing is made or written,\n"
    "                  and what a crash left is not mended (a line on the error\n"
    "                  stream says when a recovery is pending)\n"
    "  --no-sync       make nothing durable (no fsync): faster for a bulk load,\n"
    "                  but a power cut may lose models reported written\n"
    "  -q, --quiet     only the lines of models that failed, and the summary\n"
    "  --json          one JSON document on standard output: target, dry_run,\n"
    "                  models (name, name_hex, result, reason, bytes) and\n"
    "                  summary\n"
    "  --tsv           a header line and one tab-separated row per model (name,\n"
    "                  name_hex, result, reason, bytes); the summary line goes\n"
    "                  to the error stream\n"
    "\n"
    "Exit status: 0 every model was written, replaced or skipped as asked; 1 a\n"
    "model failed (with --dry-run: would fail), nothing could be imported, or\n"
    "the group lock was lost on the way; 2 the group lock could not be taken;\n"
    "64 usage error.\n";

constexpr const char* kCommand = "import";

bool given(const std::map<std::string, std::string>& options, const char* name) {
  return options.find(name) != options.end();
}

// pattern is used for no_match alone. A reason that the switch does not name gets the general text
// after it.
std::string stop_text(ImportStop why, const std::string& file, const std::string& pattern) {
  switch (why) {
    case ImportStop::source_unreadable: return "cannot read from the drive of " + file;
    case ImportStop::no_memory: return "not enough memory to read " + file;
    case ImportStop::cannot_open: return transfer_file_problem(file);
    case ImportStop::virnax3: return file + " is a VIRNAX 3 file, which cannot be imported";
    case ImportStop::no_match: return "no model in " + file + " matches " + pattern;
  }
  return "cannot import " + file;
}

// Whether the group's folder is there; a stat that fails for another reason
// than a missing name is no answer.
HostError ask_group_folder(const StoreTarget& group, bool* there) {
  FileInfo info;
  // Something other than a directory under the group's name counts as not there, with success
  // returned; only an error other than not_found reaches the caller as one.
  const HostError e = host().stat(group.folder(), &info);
  *there = e == HostError::ok && info.is_directory;
  return e == HostError::not_found ? HostError::ok : e;
}

// Works in a fixed order: the operands and options are checked before the store is touched, then
// the group is made or looked for, locked and imported into. Afterwards the report is asked why
// the import ended, the more specific reasons first, and the plain status last.
Exit run(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext& context) {
  if (operands.size() < 2 || operands.size() > 3) {
    return usage_error(kCommand, "import needs a group,user and a transfer file");
  }
  StoreLocation target;
  if (!parse_user_location(operands[0], &target)) {
    return usage_error(kCommand, "not a group,user: '" + operands[0] + "'");
  }
  // The unbounded copy into path further down relies on this check.
  if (!fits_transfer_path(operands[1])) return usage_error(kCommand, "FILE must be a path of 1 to 79 characters");
  char pattern[kPatternRoom];
  // The default stands when no PATTERN is given; a third operand is parsed into the same buffer.
  std::memcpy(pattern, kEveryModel, sizeof kEveryModel);
  std::string why;
  if (operands.size() == 3 && !parse_model_pattern(context.layout, operands[2], pattern, &why)) {
    return usage_error(kCommand, why);
  }
  OutputForm output = OutputForm::lines;
  if (!output_form(options, &output)) return usage_error(kCommand, "--json and --tsv cannot be given together");
  const bool dry_run = given(options, "--dry-run");

  const StoreTarget group = resolve_group(target);
  const std::string where = location_text(target);
  // A rehearsal makes nothing: a group that is not there yet has nothing to
  // lock, and every model would be new to it.
  bool lock = true;
  // In a rehearsal, lock becomes whether the group's folder exists. A failed look ends the
  // command, because taking it for a missing group would report every model as new.
  if (dry_run) {
    if (const HostError e = ask_group_folder(group, &lock); e != HostError::ok)
      return command_error("cannot read the group of " + where + ": " + host_error_text(e));
  } else {
    const char drive_path[2] = {target.drive[0], '\0'};
    // Asked before ensure_group_user, which may create things on the drive. Only drive_not_ready
    // stops here; after any other answer, a failure to create is what gets reported.
    if (check_store_access(drive_path, ACCESS_DRIVE) == Status::drive_not_ready) {
      return command_error(std::string("cannot write to drive ") + target.drive + ":");
    }
    std::string why;
    // This must come before the lock: the guard makes no group and refuses one whose folder is
    // missing.
    if (ensure_group_user(group, "", !given(options, "--no-sync"), &why) != Status::ok)
      return command_error("cannot create the group of " + where + ": " + (why.empty() ? group_creation_problem(group) : why));
  }
  // Declared outside the if so that a lock taken below is held until run returns, on every path.
  // In a rehearsal without a group folder the guard still exists, but its lock is never taken.
  GroupGuard guard(group.location());
  if (lock) {
    // The last argument is mend: a real import first plays back what a crash left, while a
    // rehearsal only refuses a journal that cannot be played. The false before it leaves out
    // DRELLO's own lock line.
    if (const Exit locked = guard.take(context.out, output != OutputForm::lines, false, !dry_run);
        locked != kExitSuccess)
      return locked;
  }

  ZarnstoreImportReport::Options form;
  form.form = output;
  form.quiet = given(options, "--quiet");
  form.dry_run = dry_run;
  // Only the error stream counts here, so progress can still be shown while standard output is
  // redirected to a file.
  form.progress = host().is_terminal(ConsoleStream::err);
  form.utf8 = host().locale_is_utf8();
  form.layout = context.layout;
  ZarnstoreImportReport report(form);
  char path[kTransferPathRoom] = {};
  // The copy brings no closing zero of its own; the zero fill of path supplies it.
  std::memcpy(path, operands[1].c_str(), operands[1].size());
  // s is not looked at until the end, because the report may hold a more exact reason for the same
  // failure.
  const Status s = disk_file_import(guard.lock(), target, any_location_selector(pattern), path,
                                        given(options, "--replace") ? WRITE_DUPLICATES : SKIP_DUPLICATES, report,
                                        dry_run ? ImportMode::dry_run : ImportMode::write, given(options, "--no-sync"));
  // This is a notice, not a result: the checks below still decide the exit status.
  if (report.pending_recovery())
    host().write_console(ConsoleStream::err, "zarnstore: import: the group of " + where +
                                                 " holds what an interrupted change left; --dry-run played nothing "
                                                 "back: a recovery is pending (the next import, delete, rebuild or "
                                                 "recover makes it)\n");
  // Returns without finish, so a refused journal yields the error text but no summary or JSON
  // document.
  if (!report.journal_refusal().empty()) return command_error(report.journal_refusal());
  if (!report.lock_lost_text().empty()) {
    // Without this the guard's destructor would tell the same loss a second time. finish still
    // runs, so the models handled before the loss appear in the summary.
    guard.lock_loss_told();
    report.finish();
    // A change that lost its lock on the way failed; 2 is a lock refused
    // before anything began.
    return command_error(report.lock_lost_text(), kExitFailure);
  }
  // A stop also skips finish. Without a third operand the pattern is shown as "*".
  if (report.stop()) {
    return command_error(
        stop_text(*report.stop(), operands[1], operands.size() == 3 ? typed_text_shown(operands[2]) : "*"));
  }
  // Reached only when the report recorded none of the reasons above.
  if (s != Status::ok) {
    report.finish();
    return command_error("not enough memory for the import of " + operands[1]);
  }
  report.finish();
  // Skipped duplicates do not count as failures: 3 written and 2 skipped give kExitSuccess, while
  // a single failed model among them gives kExitFailure.
  return report.counts().failed == 0 ? kExitSuccess : kExitFailure;
}

}  // namespace

// run looks for --dry-run and --quiet under these long spellings only, so -n and -q take effect by
// reaching the options map as those names.
Subcommand import_subcommand() {
  return {"import",
          "D:GRP,USER FILE [PATTERN] [--replace] [-n|--dry-run] [--no-sync] [-q|--quiet] [--json|--tsv]",
          "Import models from a transfer file, as drello does.",
          kHelp,
          run,
          {},
          {"--replace", "--dry-run", "--no-sync", "--quiet", "--json", "--tsv"}};
}

}  // namespace zarn
