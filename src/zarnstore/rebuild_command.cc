// zarnstore rebuild: a group's control and index files made afresh from its
// model files, under the group lock; or every group of a drive in turn.
#include <cstdio>

#include "rebuild/group_rebuild.h"
#include "report/rebuild_report.h"
#include "zarnstore/group_guard.h"
#include "zarnstore/listing.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/subcommands.h"

namespace zarn {

namespace {

// Rebuilds one group, or each listed group of a drive, through the same rebuild_locked. For a
// drive the groups are listed first without a lock, then locked and rebuilt in turn, and worse
// folds their results into one exit status, so a group that fails does not stop those after it.
const char kHelp[] =
    "D:GRP: recreates the group's control file and every user index file from\n"
    "the model files in the group folder, renaming blank and duplicate model\n"
    "names and correcting keys and owners in the model file headers. The new\n"
    "files replace the old ones together at the end: a rebuild that fails or is\n"
    "interrupted before then leaves the old ones. A group without model files\n"
    "is removed.\n"
    "D: rebuilds every group that 'zarnstore groups D:' lists, one after another.\n"
    "Each group is rebuilt under its own group lock; a group whose lock cannot\n"
    "be taken is left alone (exit status 2 at the end).\n";

// One group under its lock: an exit status.
Exit rebuild_locked(const StoreLocation& group, const RunContext& context) {
  // The guard lives as long as this call, so over a whole drive the groups are locked one at a
  // time and not together.
  GroupGuard guard(group);
  if (const Exit locked = guard.take(context.out); locked != kExitSuccess) return locked;
  RebuildLines lines(context.out);
  return rebuild_group(guard.lock(), group, context.layout, lines) == Status::ok ? kExitSuccess : kExitFailure;
}

// Folding is independent of order for the lock status: success, failure, not locked and success
// again end as not locked, while success, failure and success end as failure.
Exit worse(Exit a, Exit b) {
  // A lock not taken says more than a plain failure.
  if (a == kExitNotLocked || b == kExitNotLocked) return kExitNotLocked;
  return a != kExitSuccess ? a : b;
}

Exit run(const Arguments& operands, const std::map<std::string, std::string>&, const RunContext& context) {
  if (operands.size() != 1) return usage_error("rebuild", "rebuild needs a group (c:grp1) or a drive (c:)");
  StoreLocation group;
  // The group form is tried first; only an operand that is no group is read as a drive.
  if (parse_group_location(operands[0], &group)) return rebuild_locked(group, context);
  StoreLocation drive;
  if (!parse_drive_location(operands[0], &drive)) {
    return usage_error("rebuild", "not a group or a drive: '" + operands[0] + "'");
  }
  std::vector<std::string> groups;
  const Status listed = list_drive_groups(drive.drive, &groups);
  // not_found means that the drive holds no groups. The list is then empty, the loop does nothing
  // and the command succeeds.
  if (listed != Status::ok && listed != Status::not_found) {
    return command_error("cannot list the groups of drive " + operands[0]);
  }
  Exit status = kExitSuccess;
  for (const std::string& name : groups) {
    StoreLocation g = drive;
    // snprintf keeps within the field and always terminates it.
    std::snprintf(g.group, sizeof g.group, "%s", name.c_str());
    status = worse(status, rebuild_locked(g, context));
  }
  return status;
}

}  // namespace

Subcommand rebuild_subcommand() {
  return {"rebuild", "D:GRP | D:", "Rebuild a group (or every group of a drive) from its model files.", kHelp, run,
          {}};
}

}  // namespace zarn
