// zarnstore locks: every group of a drive whose lock file stands, who holds
// it and whether the holder still runs, from the lock's side file. Reads
// only: nothing is removed or taken over, whatever the holder is judged.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "front/lock_holder.h"
#include "platform/host.h"
#include "store/group_lock.h"
#include "store/lock_side_file.h"
#include "store/store_target.h"
#include "zarnstore/listing.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/table_output.h"

namespace zarn {

namespace {

// The exit statuses promised here are made by one_group and worse, and the row described for
// --json and --tsv is kColumns, so a change to either has to be made in this text too.
const char kHelp[] =
    "D: lists every group of the drive whose lock file lock.xxx stands: how\n"
    "long ago it was taken, who holds it (user, host, program, process, from\n"
    "the lock's side file lock.zlh) and whether the holder is live, dead or\n"
    "unknown. Dead only when the holder ran on this machine since its last\n"
    "start (the same boot id), in this pid namespace, and its process is gone;\n"
    "a holder elsewhere is live while its heartbeat is fresh (the side file's\n"
    "time against a probe file made in the group folder, both the file\n"
    "system's own times), else unknown, never dead. A lock file nobody holds\n"
    "is stale: the next program to lock the group removes it. Nothing is\n"
    "removed or taken over here: a dead holder's lock goes when the file\n"
    "system lets it go (see the README, \"Sharing a store over a network file\n"
    "system\").\n"
    "Exit status: 0 no lock is held; 3 locks are held, by live holders only;\n"
    "4 a holder cannot be told live or dead (and none is dead); 5 a lock is\n"
    "held by a dead holder; 1 the drive's groups cannot be listed.\n"
    "--json, --tsv: one row per lock file instead (drive, group, lock: held,\n"
    "stale or unknown; age in seconds; identity; user, host, program and\n"
    "process from the side file; holder: live, dead or unknown; why).\n";

// Rounds down to whole units and keeps a unit until two of the next are reached: 119 gives "119
// s", 120 "2 min", 7199 "119 min", 7200 "2 h", 172800 "2 days". No unit above seconds is therefore
// shown with a 1, and "days" needs no singular.
std::string age_text(int64_t seconds) {
  // A lock time later than the time it is measured against gives a negative age, shown as 0 s; the
  // age column is held at 0 in the same way.
  if (seconds < 0) seconds = 0;
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min";
  if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " days";
}

// What a lock's row and line say of a group, and what it adds to the exit
// status (success when its lock is not held). Nothing when no lock file
// stands.
struct GroupLockRow {
  std::vector<Field> fields;
  std::string line;
  Exit status = kExitSuccess;
};

// Both lists of fields in one_group follow this order and give all eleven values, an empty Field
// where nothing is known; a new column needs its place in each of them.
const std::vector<std::string> kColumns = {"drive", "group",   "lock",    "age",     "identity", "user",
                                           "host",  "program", "process", "holder", "why"};

std::optional<GroupLockRow> one_group(const StoreLocation& where) {
  const StoreTarget group = resolve_group(where);
  LockDetails details;
  const std::string drive(group.drive());
  const std::string name = drive + ":" + group.group();
  GroupLockRow row;
  // A lock that cannot be examined still gets a row and counts as unknown. Leaving the group out
  // would let the command report that no lock is held.
  if (read_lock_details(group, &details) != Status::ok) {
    row.line = name + ": the lock file cannot be examined: unknown";
    row.fields = {drive,   group.group(), std::string("unknown"), Field{}, Field{}, Field{}, Field{}, Field{},
                  Field{}, std::string("unknown"), std::string("the lock file cannot be examined")};
    row.status = kExitLocksUnknown;
    return row;
  }
  // No lock file means no row at all: run passes over the group, and the exit status is not
  // touched.
  if (!details.lock_present) return std::nullopt;
  std::string why;
  // Without an age the line leaves out "taken ... ago" and the age column stays empty, which keeps
  // an unknown age apart from an age of 0.
  const std::optional<int64_t> age = age_on_file_system(group, details.lock, &why);
  HolderVerdict verdict;
  const std::string holder = holder_text(group, details, true, &verdict);
  // The held state has three values: yes, no and not known. Not known is unequal to false, so it
  // counts as held here. In the choices below, the bare details.held only asks whether there is a
  // value, which means "held" only because false was tested before it.
  const bool held = details.held != false;
  row.line = name + ": " +
             (details.held == false ? std::string("stale lock file (nobody holds it; the next program to lock the "
                                                  "group removes it)")
              : details.held        ? std::string("locked")
                                    : std::string("locked (whether it is held cannot be told)"));
  if (age) row.line += ", taken " + age_text(*age) + " ago";
  row.line += "; " + holder;
  // The side file may be missing. Its columns are then empty Fields, not empty texts or a process
  // number of 0.
  const LockSideFile* side = details.side ? &*details.side : nullptr;
  auto text_of = [&](const std::string LockSideFile::*field) { return side ? Field{side->*field} : Field{}; };
  row.fields = {drive,
                group.group(),
                std::string(details.held == false ? "stale" : details.held ? "held" : "unknown"),
                age ? Field{std::max<int64_t>(*age, 0)} : Field{},
                details.identity,
                text_of(&LockSideFile::user),
                text_of(&LockSideFile::host),
                text_of(&LockSideFile::program),
                side ? Field{side->pid} : Field{},
                std::string(holder_state_word(verdict.state)),
                verdict.why};
  // A stale lock file is listed but leaves the status at success, whatever the verdict on its
  // holder says.
  if (!held) return row;
  switch (verdict.state) {
    case HolderState::live: row.status = kExitLocksLive; break;
    case HolderState::dead: row.status = kExitLocksDead; break;
    case HolderState::unknown: row.status = kExitLocksUnknown; break;
  }
  return row;
}

// Dead says most, then unknown, then live.
Exit worse(Exit a, Exit b) {
  // Goes from the gravest status to the lightest and returns the first that either argument
  // equals, so the ranking rests on this order and not on the numbers: live with unknown gives
  // unknown, and dead with anything gives dead.
  for (Exit e : {kExitLocksDead, kExitLocksUnknown, kExitLocksLive})
    if (a == e || b == e) return e;
  // Reached when neither argument is one of the three lock statuses, which here means that both
  // are success.
  return kExitSuccess;
}

Exit run(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext&) {
  OutputForm form = OutputForm::lines;
  if (!output_form(options, &form)) return usage_error("locks", "--json and --tsv exclude each other");
  StoreLocation drive;
  if (operands.size() != 1 || !parse_drive_location(operands[0], &drive))
    return usage_error("locks", "locks needs a drive (c:)");
  std::vector<std::string> groups;
  const Status listed = list_drive_groups(drive.drive, &groups);
  // The lines as the holder's text gives them (every field taken from the
  // files is escaped there already); the machine forms as every listing's.
  Table table(kColumns);
  // The lines are gathered and written in one piece after the last group, so a drive whose groups
  // cannot be listed prints no lines.
  std::string out;
  Exit status = kExitSuccess;
  if (listed == Status::ok) {
    for (const std::string& name : groups) {
      StoreLocation g = drive;
      // Cuts a name that does not fit the fixed group field and always ends it with a zero byte.
      std::snprintf(g.group, sizeof g.group, "%s", name.c_str());
      std::optional<GroupLockRow> row = one_group(g);
      if (!row) continue;
      status = worse(status, row->status);
      out += row->line + "\n";
      // The row's fields are moved away, so this comes after its status and line have been used.
      table.add_row(std::move(row->fields));
    }
  } else if (listed != Status::not_found) {  // not_found: no store, no lock (and still a document)
    return command_error("cannot list the groups of drive " + operands[0]);
  }
  if (form == OutputForm::lines) {
    host().write_console(ConsoleStream::out, out);
  } else {
    table.write(form);
  }
  // The status is the answer itself: a listing that worked still ends with a status other than 0
  // when a lock is held.
  return status;
}

}  // namespace

Subcommand locks_subcommand() {
  return {"locks", "D: [--json|--tsv]",
          "List a drive's group locks, their holders and whether each holder is live or dead.", kHelp, run, {},
          kOutputFormOptions};
}

}  // namespace zarn
