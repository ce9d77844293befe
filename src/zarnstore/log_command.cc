// zarnstore log: a group's history, read only and without the lock (lines
// are only ever appended, or the whole file replaced in one step by a
// prune, and an incomplete last line is skipped). --prune cuts old lines
// under the group lock.
#include <cstring>

#include "base/drawing_id.h"
#include "front/parameters.h"
#include "store/group_folder.h"
#include "store/group_history.h"
#include "store/group_session.h"
#include "store/history_prune.h"
#include "store/store_target.h"
#include "transfer/model_selection.h"
#include "zarnstore/group_guard.h"
#include "zarnstore/listing_arguments.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/store_presence.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/table_output.h"

namespace zarn {

namespace {

// The rows described here are the column list given to the StreamedListing in run_log. The two
// forms of TIME are examples: valid_since also takes what lies between them, such as
// 2026-12-25T08.
const char kLogHelp[] =
    "Prints the history of a group, oldest first and newest last: one line per\n"
    "import, replace and delete these programs made (time in UTC, operation,\n"
    "group,user, model name, key, revision files, bytes, XXH3-128 hash of the\n"
    "model file, outcome, and who: system user@host and program). With USER,\n"
    "only that user's events (also of a user since removed); with PATTERN only\n"
    "those whose model names match it.\n"
    "--since TIME: only events at or after TIME, in UTC (2026-12-25 or\n"
    "2026-12-25T08:00:00Z).\n"
    "--json, --tsv: one row per event instead (time, host, account, program,\n"
    "operation, drive, group, user, name, key, revisions, bytes, hash,\n"
    "outcome).\n"
    "Lines of the history that are not of the form these programs write, or\n"
    "longer than 64 KiB, are skipped and counted on the error stream.\n"
    "\n"
    "log --prune BEFORE D:GRP [--wait]: under the group lock, cuts every line of\n"
    "an event before BEFORE (a time in UTC, as --since takes) from the group's\n"
    "history and adds one line of operation prune that says how many lines\n"
    "were cut; the later lines stay as they were, and so does an older line\n"
    "that is the last event of a model's key with its files' hashes (what\n"
    "verify compares the model with). The new history is written\n"
    "aside and renamed into place in one step: a crash leaves the old history\n"
    "or the new one. A history with no line to cut is left as it is.\n"
    "  --wait   a group that another program holds is waited for, instead of\n"
    "           ending with status 2\n"
    "Exit status: 0; 1 a failure; 2 the group lock could not be taken; 64 usage\n"
    "error.\n";

// The location is none because the first operand may be a group or a group,user, and start_listing
// can ask for only one kind. run_log therefore parses it itself and calls require_group itself.
constexpr ListingSyntax kSyntax{"log", 1, 2, "log needs a group, as c:grp1 or c:grp1,smith", ListedLocation::none};

// A time as the history writes them, or its leading part: a date at least.
bool valid_since(const std::string& t) {
  // A d stands for any digit; every other character stands for itself.
  static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
  // The array's size counts its closing zero, so the longest time is 20 characters; the shortest
  // is the 10 of a date.
  if (t.size() < 10 || t.size() > sizeof kShape - 1) return false;
  // Compares only as far as the text goes, so a time may stop at any character after the date. The
  // shape alone is looked at, not whether a month or an hour is in range.
  for (size_t i = 0; i < t.size(); ++i) {
    const char want = kShape[i];
    if (want == 'd' ? (t[i] < '0' || t[i] > '9') : t[i] != want) return false;
  }
  return true;
}

// A time that valid_since takes, in full: the earliest time it stands for.
std::string full_time(const std::string& t) {
  // Has the same length and layout as kShape, so that a position in one is the same position in
  // the other.
  static const char kEarliest[] = "0000-00-00T00:00:00Z";
  // Adds the part of kEarliest that lies behind the given length: 2026-12-25 has 10 characters and
  // gets T00:00:00Z, 2026-12-25T08 has 13 and gets :00:00Z. A time of all 20 gets nothing. A
  // longer text would point past the array, so valid_since must have passed first.
  return t + std::string(kEarliest + t.size());
}

// All arguments are checked before the lock is asked for, so a usage error never waits for another
// program. Then come the lock, the session, the prune, the session's end and the report, in that
// order.
Exit run_prune(const Arguments& operands, const std::map<std::string, std::string>& options,
               const RunContext& context) {
  const std::string& given = options.at("--prune");
  if (!valid_since(given))
    return usage_error("log", "--prune takes a time in UTC, as 2026-12-25 or 2026-12-25T08:00:00Z");
  // These options belong to the listing; they are refused here instead of being ignored.
  for (const char* other : {"--since", "--json", "--tsv"})
    if (options.count(other)) return usage_error("log", std::string("--prune takes no ") + other);
  if (operands.size() != 1) return usage_error("log", "log --prune needs a group alone, as c:grp1");
  StoreLocation location;
  if (!parse_group_location(operands[0], &location))
    return usage_error("log", "log --prune needs a group, as c:grp1 (the whole group's history is cut)");
  const std::string before = full_time(given);
  const std::string where = location_text(location);

  // Declared before the session and so destroyed after it: the session works under this guard's
  // lock and must not outlive it.
  GroupGuard guard(location);
  const bool wait = options.count("--wait") != 0;
  if (const Exit locked = wait ? guard.take_waiting(context.out) : guard.take_as_is(context.out);
      locked != kExitSuccess)
    return locked;
  const StoreTarget group = resolve_group(location);
  GroupSession session;
  // A refused journal has a text of its own to show; when that is empty, opening failed for
  // another reason and the general message is used.
  if (session.open(guard.lock(), group) != Status::ok) {
    if (const std::string& refused = session.journal_refused(); !refused.empty())
      return command_error(journal_refusal_text(group, refused));
    return command_error("cannot read the group folder of " + where + ", or mend what an interrupted change left");
  }
  HistoryPrune done;
  const HostError pruned = prune_history(session, before, &done);
  // The session is ended before the prune's result is looked at, so a failed prune ends it too.
  // When both fail, the prune's error is the one reported.
  const Status finished = session.finish();
  // Even after an error done.rewritten counts: it decides whether the message says that the new
  // history is in place or that the old one stands.
  if (pruned != HostError::ok)
    return command_error("cannot prune the history of " + where + ": " +
                         (pruned == HostError::exists ? std::string("history._h is in the way")
                                                      : host_error_text(pruned)) +
                         (done.rewritten ? " (the new history is in place)" : " (the history is as it was)"));
  if (finished != Status::ok) return command_error("cannot end the journal of " + where);
  auto lines = [](int64_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); };
  std::string text;
  // Three outcomes in turn: no history at all, a history left as it was, and one that was
  // rewritten. The counts of cut lines are used only in the last.
  if (!done.found) {
    text = where + " has no history: nothing to prune\n";
  } else if (!done.rewritten) {
    // done.kept does not include the older lines kept for their hashes, so the total is the sum: 7
    // kept and 2 for hashes read "9 lines kept, 2 of them older". With none of those, no line was
    // older than the given time.
    text = done.kept_for_hash == 0
               ? where + ": no line of the history is before " + before + ": nothing cut, " + lines(done.kept) +
                     " kept\n"
               : where + ": nothing to cut before " + before + ": " + lines(done.kept + done.kept_for_hash) +
                     " kept, " + std::to_string(done.kept_for_hash) + " of them older for their models' last hashes\n";
  } else {
    // Here the two counts stand side by side and are not added up, and the line that the prune
    // itself wrote is named apart from both.
    text = where + ": cut " + lines(done.cut) + " of the history before " + before + ", kept " +
           std::to_string(done.kept) +
           (done.kept_for_hash > 0 ? ", " + std::to_string(done.kept_for_hash) + " older for their models' last hashes"
                                   : std::string()) +
           " and the prune's line" +
           (done.incomplete_dropped ? " (an incomplete last line, which a crash left, went too)" : "") + "\n";
  }
  host().write_console(ConsoleStream::out, text);
  return kExitSuccess;
}

// An event for a person: what has no value for it is left out (a user's
// event names no model, the group's no user; a delete wrote no bytes). Its
// texts as they are: the line is shown as a whole (control bytes escaped,
// converted once).
std::string event_line(const HistoryEvent& e, const std::string& drive, const std::string& name) {
  std::string line = e.time + "  " + e.operation + "  " + drive + ":" + e.group;
  if (!e.user.empty()) line += "," + e.user;
  // An empty key marks an event without a model, so name, key and revisions are left out together.
  if (!e.key.empty()) line += "  " + name + "  " + e.key + "  " + std::to_string(e.revisions) + " rev";
  // An event with a model shows its bytes even when they are 0; one without a model shows them
  // only when there are some.
  if (!e.key.empty() || e.bytes > 0) line += "  " + std::to_string(e.bytes) + " bytes";
  // A "-" is how an event says it has no hash; the row for --json and --tsv turns it into an empty
  // Field.
  if (e.hash != "-") line += "  " + e.hash;
  return line + "  " + e.outcome + "  " + e.account + "@" + e.host + " (" + e.program + ")";
}

// Used when the folder cannot be opened and also when reading fails later, at which point events
// may already have been written.
Exit history_unread(const StoreLocation& group, const std::string& why) {
  host().write_console(ConsoleStream::err, "cannot read the history of " + location_text(group) + ": " + why + "\n");
  return kExitFailure;
}

// Puts an event's texts into the fixed fields of a ModelEntry, which the pattern match and
// model_name_text work on. Each copy is limited to its field, so an overlong text in the history
// is cut and cannot write past it.
ModelEntry model_of(const StoreLocation& group, const HistoryEvent& e) {
  ModelEntry m;
  m.location = group;
  // Zeroed first and filled to one byte less than its size, so the user always ends with a zero.
  std::memset(m.location.user, 0, sizeof m.location.user);
  std::memcpy(m.location.user, e.user.data(), std::min(e.user.size(), sizeof m.location.user - 1));
  // The name is 20 bytes padded with blanks, without a closing zero: a name of 4 characters is
  // followed by 16 blanks.
  std::memset(m.name, ' ', 20);
  std::memcpy(m.name, e.name.data(), std::min<size_t>(e.name.size(), 20));
  std::memcpy(m.key, e.key.data(), std::min<size_t>(e.key.size(), 6));
  return m;
}

Exit run_log(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext& context) {
  // Comes before start_listing, whose rules on operands and output forms are the listing's;
  // run_prune has its own.
  if (options.count("--prune")) return run_prune(operands, options, context);
  // The listing takes no lock, so there is nothing it could wait for.
  if (options.count("--wait")) return usage_error("log", "--wait goes with --prune");
  ListingRequest request;
  if (const Exit start = start_listing(kSyntax, operands, options, &request); start != kExitSuccess) return start;
  StoreLocation location;
  // The form with a user is tried first and its result kept, since it later decides whether events
  // are filtered by user.
  const bool with_user = parse_user_location(operands[0], &location);
  if (!with_user && !parse_group_location(operands[0], &location))
    return usage_error("log", "log needs a group, as c:grp1 or c:grp1,smith");
  std::string since;
  if (auto it = options.find("--since"); it != options.end()) {
    since = it->second;
    if (!valid_since(since)) return usage_error("log", "--since takes a time in UTC, as 2026-12-25 or 2026-12-25T08:00:00Z");
  }
  // Begins as the pattern that every model matches, so without a second operand no event is
  // dropped for its name.
  char pattern[kPatternRoom];
  std::memcpy(pattern, kEveryModel, sizeof kEveryModel);
  std::string why;
  if (operands.size() == 2 && !parse_model_pattern(context.layout, operands[1], pattern, &why))
    return usage_error("log", why);
  // The store is looked at only once all arguments have passed. Just the group is required, not
  // the user, so that the events of a removed user can still be listed.
  if (const Exit g = require_group(location); g != kExitSuccess) return g;

  // The history belongs to the whole group, so the folder is opened without the user, who serves
  // only as a filter below.
  StoreLocation group = location;
  std::memset(group.user, 0, sizeof group.user);
  GroupFolder folder;
  if (folder.open(resolve_target(group), FolderNames::looked_up) != Status::ok)
    return history_unread(group, "the folder cannot be read");
  const std::string user(location.user);
  // Each event is written as it is read: a history of any length costs a
  // piece of it and a block of output.
  StreamedListing listing(request.form, {"time", "host", "account", "program", "operation", "drive", "group", "user",
                                         "name", "key", "revisions", "bytes", "hash", "outcome"});
  auto each = [&](const HistoryEvent& e) {
    // With a user given, events that name no user are dropped as well.
    if (with_user && e.user != user) return;
    // Compares only as many characters as were given. Times run from year to second in fixed
    // widths, so the order of the texts is the order of the times: with 2026-12-25, an event of
    // 2026-12-25T00:00:00Z compares equal and stays, one of 2026-12-24T23:59:59Z is less and goes.
    if (!since.empty() && e.time.compare(0, since.size(), since) < 0) return;
    const ModelEntry model = model_of(group, e);
    if (!is_name_pattern_match(model.name, pattern)) return;
    const std::string name = model_name_text(context.layout, model);
    listing.add(
        [&] {
          // The values follow the column names given to the listing above, one for one.
          return std::vector<Field>{e.time, e.host, e.account, e.program, e.operation, std::string(group.drive),
                                    e.group, e.user, name, e.key, e.revisions, e.bytes,
                                    e.hash == "-" ? Field{} : Field{e.hash}, e.outcome};
        },
        [&] { return event_line(e, std::string(group.drive), name); });
  };
  HistoryTally tally;
  const HostError read = read_history_events(folder, each, &tally);
  // Ended before the read's result is looked at, so that the events written before an error still
  // form a finished listing.
  listing.finish();
  if (read != HostError::ok) return history_unread(group, host_error_text(read));
  // Skipped lines are only reported, on the error stream and apart from the listing; the status
  // stays success.
  if (const std::string damage = history_damage_text(tally); !damage.empty())
    host().write_console(ConsoleStream::err, "zarnstore: " + damage + "\n");
  return kExitSuccess;
}

// Only the options without a value; --since and --prune, which take one, are listed apart in
// log_subcommand.
std::vector<std::string> flags() {
  std::vector<std::string> all = kOutputFormOptions;
  all.push_back("--wait");
  return all;
}

}  // namespace

// One set of options serves both the listing and the prune, so the combinations that do not go
// together are refused in run_log and run_prune.
Subcommand log_subcommand() {
  return {"log",
          "D:GRP[,USER] [PATTERN] [--since TIME] [--json|--tsv] | --prune BEFORE D:GRP [--wait]",
          "Print a group's history of changes, or cut its old lines.",
          kLogHelp,
          run_log,
          {"--since", "--prune"},
          flags()};
}

}  // namespace zarn
