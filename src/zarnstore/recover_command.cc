// zarnstore recover: what an interrupted change left in a group, under the
// group lock: the journal shown step by step, then played back as the next
// lock holder would play it, or (--discard-journal) set aside unplayed under
// a name of its own, for a journal that is refused and keeps every change
// out of the group.
#include <string>
#include <vector>

#include "base/text_helpers.h"
#include "platform/host.h"
#include "store/group_folder.h"
#include "store/group_history.h"
#include "store/group_journal.h"
#include "store/group_session.h"
#include "store/store_target.h"
#include "zarnstore/group_guard.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/subcommands.h"
#include "base/utc_time.h"
#include "store/free_name.h"

namespace zarn {

namespace {

constexpr const char* kCommand = "recover";
constexpr const char* kDiscard = "--discard-journal";

const char kHelp[] =
    "Shows the journal that an interrupted change left in the group D:GRP\n"
    "(journal._zj), step by step, and plays it back as the next program to lock\n"
    "the group would: a change past its point of no return is finished, any\n"
    "other is undone; half-made files (\"._\" extensions) are removed. A journal\n"
    "that is damaged, is not a plain file, or that the group's files contradict\n"
    "is not played back: nothing in the group can be changed until it is set\n"
    "aside. Takes the group lock.\n"
    "\n"
    "Options:\n"
    "  --discard-journal  play nothing: move the journal aside, unchanged, as\n"
    "                     journal-<UTC time>.zjd in the group folder, where the\n"
    "                     programs leave it alone (remove it when it is no longer\n"
    "                     wanted); the change it describes stays as the\n"
    "                     interruption left it, so run 'zarnstore check' next\n"
    "\n"
    "Exit status: 0 nothing to recover, played back, or set aside; 1 a journal\n"
    "that is not played back, or a failure; 2 the group lock could not be\n"
    "taken; 64 usage error.\n";

void write_out(const std::string& text) { host().write_console(ConsoleStream::out, text); }

// What the journal holds, for the screen.
std::string journal_text(const StoreTarget& group, const JournalState& journal) {
  std::string where = group.file(kJournalName);
  if (std::string host_path; host().host_path(where, &host_path) == HostError::ok) where = host_path;
  std::string text = "journal " + where + " (" + std::to_string(journal.size) + " bytes)\n";
  const JournalReading& r = journal.reading;
  switch (r.form) {
    case JournalReading::Form::empty: text += "  empty: made, and ended before its first record\n"; break;
    case JournalReading::Form::voided: text += "  voided: its change was undone by its own program\n"; break;
    case JournalReading::Form::torn:
      text += "  the start of a record: its program ended while writing it, before the change began\n";
      break;
    case JournalReading::Form::record:
      text += "  record " + std::to_string(r.sequence) +
              (r.committed ? ", past its point of no return:\n" : ", written before its change:\n");
      break;
    case JournalReading::Form::damaged:
      if (!r.record.actions().empty() || !r.record.files().empty()) text += "  the steps that could be read:\n";
      break;
  }
  // What is no record is shown as bytes.
  if (journal.kind == JournalState::Kind::refused && r.form != JournalReading::Form::record && !journal.head.empty()) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t b : journal.head) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
      hex += ' ';
    }
    hex.pop_back();
    text += "  it begins with the bytes " + hex + (journal.size > static_cast<int64_t>(journal.head.size()) ? " ...\n" : "\n");
  }
  for (const std::string& line : describe_record(r.record)) text += "    " + line + "\n";
  if (journal.kind == JournalState::Kind::refused) text += "  not played back: " + journal.problem + "\n";
  return text;
}

// Sets the journal aside under a name of its own: never over another file,
// and durably, as a rename inside the group folder. The name ends neither in
// ".xxx" (the family's rebuild deletes such files) nor begins with "qv", nor
// takes an in-progress or set-aside extension, so that no program of the
// family or of this system takes it for a store file.
Exit discard_journal(GroupSession& session, const std::string& where) {
  const FolderChanges folder = session.unjournaled(Unjournaled::journal_set_aside);
  const std::string stamp = utc_time_now(UtcForm::compact);
  std::string name;
  const HostError e = with_free_name(
      "journal-" + stamp, ".zjd", [&](const std::string& n) { return folder.rename_new(kJournalName, n); }, &name);
  if (e == HostError::exists)
    return command_error("cannot find a free name to set the journal of " + where + " aside");
  if (e != HostError::ok) return command_error("cannot set the journal of " + where + " aside: " + host_error_text(e));
  if (const HostError synced = folder.sync(); synced != HostError::ok)
    return command_error("the journal of " + where + " was set aside as " + name +
                         ", but that could not be made durable: " + host_error_text(synced));
  HistoryEvent event = location_event("recover", session.target().location());
  event.outcome = "set aside as " + name;
  std::vector<HistoryEvent> lines{std::move(event)};
  if (const HostError logged = append_history(folder, lines); logged != HostError::ok)
    return command_error("the journal of " + where + " was set aside as " + name +
                         ", but its line could not be added to the group's history: " + host_error_text(logged));
  write_out("set aside as " + name + "; nothing of it was played back. Run 'zarnstore check " + lower_case(where) +
            "' to see what the interrupted change left.\n");
  return kExitSuccess;
}

Exit run(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext& context) {
  if (operands.size() != 1) return usage_error(kCommand, "recover needs one group, as c:grp1");
  StoreLocation location;
  if (!parse_group_location(operands[0], &location)) {
    return usage_error(kCommand, "not a group: '" + operands[0] + "'");
  }
  const bool discard = options.find(kDiscard) != options.end();
  const std::string where = location_text(location);
  const StoreTarget group = resolve_group(location);

  GroupGuard guard(location);
  if (const Exit locked = guard.take_as_is(context.out); locked != kExitSuccess) return locked;
  // The journal is looked at before anything is played back: a session
  // opened as found, with the lock held.
  GroupSession session;
  if (session.open_as_found(guard.lock(), group) != Status::ok)
    return command_error("cannot read the group folder of " + where);
  GroupFolder& folder = session.folder();
  JournalState journal;
  if (inspect_journal(folder, &journal) != Status::ok) return command_error("cannot read the journal of " + where);

  if (journal.kind == JournalState::Kind::absent) {
    write_out(where + ": no journal\n");
  } else {
    write_out(where + ": " + journal_text(group, journal));
  }
  if (discard) {
    if (journal.kind == JournalState::Kind::absent) return kExitSuccess;
    return discard_journal(session, where);
  }
  if (journal.kind == JournalState::Kind::refused) {
    return command_error("the journal of " + where + " is not played back: " + journal.problem +
                         ". To set it aside: zarnstore recover " + lower_case(where) + " " + kDiscard);
  }

  // As the next lock holder would: the journal played back, half-made files
  // removed. Which way the record goes is told before it is played.
  std::string done;
  if (journal.kind == JournalState::Kind::sound) {
    bool committed = journal.reading.committed;
    if (!committed) {
      const std::optional<bool> test = record_is_committed(folder, journal.reading.record);
      if (!test) return command_error("cannot read the files of the journal of " + where);
      committed = *test;
    }
    done = committed ? "the interrupted change was finished" : "the interrupted change was undone";
  } else if (journal.kind == JournalState::Kind::nothing) {
    done = "the journal held nothing to play back and was removed";
  }
  std::vector<std::string> half_made;
  for (const GroupFolder::Entry* e : folder.entries())
    if (e->is_regular && is_in_progress_name(e->name) && lower_case(e->name) != kJournalName)
      half_made.push_back(e->name);
  if (session.mend() != Status::ok) {
    if (const std::string& refused = session.journal_refused(); !refused.empty())
      return command_error(journal_refusal_text(group, refused));
    return command_error("what the interrupted change left in " + where + " could not be put right");
  }
  if (!done.empty()) write_out(done + "\n");
  for (const std::string& name : half_made)
    if (!folder.has(name)) write_out("removed the half-made file " + name + "\n");
  if (done.empty() && half_made.empty()) write_out("nothing to recover\n");
  return kExitSuccess;
}

}  // namespace

Subcommand recover_subcommand() {
  return {"recover", "D:GRP [--discard-journal]",
          "Show and play back what an interrupted change left, or set a damaged journal aside.", kHelp, run, {},
          {kDiscard}};
}

}  // namespace zarn
