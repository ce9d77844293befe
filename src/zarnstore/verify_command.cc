// zarnstore verify: every listed model's files read whole and compared with
// the last hash the group's history holds for its key. Read only and without
// the lock unless asked: a change that ran while it read is told by the
// history, the journal, the control and index files, looked at before and
// after.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "charset/code_page.h"
#include "charset/utf8.h"
#include "platform/host.h"
#include "store/group_folder.h"
#include "store/group_history.h"
#include "store/group_journal.h"
#include "store/group_session.h"
#include "store/model_verify.h"
#include "store/store_target.h"
#include "zarnstore/group_guard.h"
#include "zarnstore/group_verify.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/store_presence.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/table_output.h"

namespace zarn {

namespace {

constexpr const char* kCommand = "verify";

// The result words, option effects and exit statuses told here are what run below carries out, so
// a change to either has to be made in both.
const char kHelp[] =
    "Reads every file of every model that the users' indexes list (of every\n"
    "user of the group, or of USER alone) whole and compares each with the last\n"
    "event of the group's history for the model's key (a key is used again\n"
    "after a delete: the last event counts). One line per model:\n"
    "  ok                  every file as these programs last wrote it\n"
    "  changed since TIME (not by these programs)\n"
    "                      a file's bytes differ, a revision file is new or is\n"
    "                      gone since the event of TIME (UTC); an old program's\n"
    "                      import, replace or rebuild (which stamps every model\n"
    "                      file's header) changes files this way too\n"
    "  damaged: WHAT       a file cannot be read, the model file is missing, too\n"
    "                      short to hold its header, or its header carries\n"
    "                      another key\n"
    "  no recorded hash    no event holds the model's hashes: it was made before\n"
    "                      the history was kept, or by an old program\n"
    "and a summary line. While the error stream is a terminal, a progress line\n"
    "is kept at the bottom. A model whose key the history once hashed, and that\n"
    "has no recorded hash for its key and user now, is changed. Lines of the\n"
    "history that are not of the form these programs write, or longer than\n"
    "64 KiB, are skipped and counted on the error stream.\n"
    "Takes no lock: a change may run while verify reads. One that did (the\n"
    "history, the journal, the control or an index file differ at the end) is\n"
    "told, and the status is 2: run it again or use --locked.\n"
    "\n"
    "Options:\n"
    "  --locked   hold the group lock for the whole run, so that no change runs\n"
    "             meanwhile (status 2 when another program holds it)\n"
    "  --record   take the files of the models found changed or with no\n"
    "             recorded hash as their known state: a \"record\" event with\n"
    "             their hashes is added to the history for each, under the\n"
    "             lock (--record implies --locked), so that the next verify\n"
    "             says ok\n"
    "  --json     one JSON document: group, models (drive, group, user, name,\n"
    "             name_hex, key, result: ok, changed, damaged or unrecorded,\n"
    "             since, detail, text), summary (models, ok, changed, damaged,\n"
    "             unrecorded, recorded, damaged_history_lines),\n"
    "             changed_meanwhile; texts in UTF-8, converted from the\n"
    "             working code page byte by byte, as names are\n"
    "\n"
    "Exit status: 0 nothing changed or damaged (models with no recorded hash\n"
    "are no fault; with --record, those found changed were recorded and only a\n"
    "damaged model counts); 1 a model is changed or damaged, or the group\n"
    "could not be read; 2 the group lock could not be taken, or a change ran\n"
    "while verify read; 64 usage error.\n";

// Named once because run looks these two up and verify_subcommand lists them: the spelling has to
// be the same in both places.
constexpr const char* kLocked = "--locked";
constexpr const char* kRecord = "--record";
// Lines are written in blocks of this many bytes (9999 models' lines in a
// few writes, not one each).
constexpr size_t kOutputBlock = 64 * 1024;
// The least time between two drawings of the progress line, so at most about ten writes a second
// however quickly small models go by.
constexpr auto kRedrawPause = std::chrono::milliseconds(100);

// A flag counts as given by its key being in the map; the value stored with it is not looked at.
bool given(const std::map<std::string, std::string>& options, const char* name) {
  return options.find(name) != options.end();
}

// One decimal, in units of 1048576 bytes: 1572864 gives "1.5 MiB". Even the largest int64_t has 13
// digits before the point in this unit, so 32 bytes hold the text.
std::string mib_text(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// Standard output in blocks, and the progress line on the error stream
// while it is a terminal: cleared before lines are written to a terminal.
class VerifyOutput {
 public:
  explicit VerifyOutput(bool progress)
      : progress_(progress), out_is_terminal_(host().is_terminal(ConsoleStream::out)) {}
  // Lines still pending are written here if run is left before its own flush; after that flush
  // this does nothing, since pending_ is empty.
  ~VerifyOutput() { flush(); }
  void line(const std::string& text) {
    pending_ += text;
    pending_ += '\n';
    // With the progress line and the output on terminals, each line goes out at once, so that
    // results appear as models are done. Otherwise they gather until the block size is reached; a
    // block may exceed it by part of its last line.
    if (pending_.size() >= kOutputBlock || (progress_ && out_is_terminal_)) flush();
  }
  void flush() {
    if (pending_.empty()) return;
    // Without this a result line would start at the end of the progress text on the same row. When
    // standard output is not a terminal the two don't mix, and the progress line is left standing.
    if (shown_ && out_is_terminal_) clear_progress();
    host().write_console(ConsoleStream::out, pending_);
    pending_.clear();
  }
  void progress(uint32_t done, uint32_t all, int64_t bytes) {
    if (!progress_) return;
    const auto now = host().steady_now();
    // The pause applies just while a line is on screen: the first call, and the first after a
    // clear, draw at once. That is also why last_ needs no starting value. A skipped call is not
    // made up for, so the last count may never be drawn.
    if (shown_ && now - last_ < kRedrawPause) return;
    last_ = now;
    // The carriage return goes back to the start of the row and the escape sequence erases what is
    // left of a longer older text. There is no line feed, so the next drawing lands on the same
    // row.
    host().write_console(ConsoleStream::err, "\rverify: " + std::to_string(done) + "/" + std::to_string(all) +
                                                 " models, " + mib_text(bytes) + "\x1b[K");
    shown_ = true;
  }
  void clear_progress() {
    if (!shown_) return;
    host().write_console(ConsoleStream::err, "\r\x1b[K");
    shown_ = false;
  }

 private:
  bool progress_;
  bool out_is_terminal_;
  bool shown_ = false;
  std::string pending_;
  std::chrono::steady_clock::time_point last_;
};

// The history's hash field of the files found.
std::string found_hash_field(const ModelFileHashes& found) {
  // Expects the model file as the first entry and the revision files after it. A revision's number
  // is its name without the first character, so "x12" would give 12; std::stoi throws if no digits
  // follow. An empty list must not come here, as front() needs an entry.
  std::vector<std::pair<int, FileHash>> revisions;
  for (size_t i = 1; i < found.files.size(); ++i)
    revisions.emplace_back(std::stoi(found.files[i].first.substr(1)), found.files[i].second);
  return history_hash_field(found.files.front().second, revisions);
}

// Checks the operand, opens the group with or without the lock, verifies the models one by one
// through a callback, then adds the record events, ends the session and prints the summary.
// Messages for the error stream and the exit status come last, after the whole report.
Exit run(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext& context) {
  if (operands.size() != 1) return usage_error(kCommand, "verify needs a group or a group,user, as c:grp1 or c:grp1,smith");
  StoreLocation location;
  // The longer form is tried first. Which one matched decides later whether the presence of the
  // user or of the group is required.
  const bool with_user = parse_user_location(operands[0], &location);
  if (!with_user && !parse_group_location(operands[0], &location))
    return usage_error(kCommand, "not a group or a group,user: '" + operands[0] + "'");
  const bool json = given(options, "--json");
  const bool record = given(options, kRecord);
  const bool locked = record || given(options, kLocked);
  if (const Exit present = with_user ? require_user(location) : require_group(location); present != kExitSuccess)
    return present;
  // Two targets: `where` is what was asked for, perhaps one user, and sets which models are
  // verified; `group` is always the whole group, whose lock, folder and session are used even for
  // one user.
  const StoreTarget where = resolve_target(location);
  const StoreTarget group = resolve_group(location);
  const std::string shown_group = location_text(group.location());

  // Declared in this order: the session ends before the lock goes.
  std::optional<GroupGuard> guard;
  GroupSession session;
  GroupFolder unlocked;
  // Points at the folder opened without the lock or, under it, at the session's own. The reading
  // below goes through this pointer and so is the same for both.
  GroupFolder* folder = &unlocked;
  if (locked) {
    guard.emplace(group.location());
    // Only a record of the verify changes the group.
    if (!record) guard->for_reading();
    if (const Exit taken = guard->take(context.out, json); taken != kExitSuccess) return taken;
    if (session.open(guard->lock(), group) != Status::ok) {
      if (const std::string& refused = session.journal_refused(); !refused.empty())
        return command_error(journal_refusal_text(group, refused));
      return command_error("cannot read the group folder of " + shown_group);
    }
    folder = &session.folder();
  } else if (unlocked.open(group) != Status::ok) {
    return command_error("cannot read the group folder of " + shown_group);
  }

  GroupVerify verify;
  // An empty text means success here, as with group_state; anything else is the message to print.
  if (const std::string why = verify.start(where, *folder); !why.empty()) return command_error(why);
  GroupState before;
  // The first of two states compared at the end. It has to follow start, which must have run
  // before the index names are asked for, and to precede verify.run. Under the lock neither state
  // is needed.
  if (!locked) {
    if (const std::string why = group_state(*folder, verify.index_names(), &before); !why.empty())
      return command_error(why);
  }
  FolderModelFiles source(*folder);
  if (!source.ready()) return command_error("no memory to read the models' files");

  // With --json no progress line is shown, even on a terminal.
  VerifyOutput out(!json && host().is_terminal(ConsoleStream::err));
  const LineWriter writer;
  nlohmann::json models = nlohmann::json::array();
  std::vector<HistoryEvent> records;
  const uint32_t all = static_cast<uint32_t>(verify.models().size());
  uint32_t done = 0;
  int64_t bytes = 0;
  // Drawn before the first model is read, so that something is on screen while a large one takes
  // its time.
  out.progress(0, all, 0);
  verify.run(source, [&](const VerifiedModel& v) {
    const std::string name = model_name_text(context.layout, v.model);
    // The key's array may be filled to its end with no terminating zero, so the length is bounded
    // by the array's size.
    const std::string key(v.model.key, strnlen(v.model.key, sizeof v.model.key));
    const std::string user(v.model.location.user);
    if (json) {
      nlohmann::json o;
      o["drive"] = json_text(group.drive());
      o["group"] = json_text(group.group());
      o["user"] = json_text(user);
      o["name"] = json_text(name);
      o["name_hex"] = stored_name_hex(v.model);
      o["key"] = json_text(key);
      o["result"] = verify_result_word(v.finding.result);
      // An empty time or detail becomes null, so the keys are present in every model's object.
      o["since"] = v.finding.since.empty() ? nlohmann::json(nullptr) : nlohmann::json(json_text(v.finding.since));
      o["detail"] = v.finding.detail.empty() ? nlohmann::json(nullptr) : nlohmann::json(json_text(v.finding.detail));
      o["text"] = json_text(v.finding.text());
      models.push_back(std::move(o));
    } else {
      // Every text is shown as names are (control bytes escaped): the user,
      // key and the finding's time come from files any member can write.
      std::string text = std::string(group.drive()) + ":" + group.group() + "," + user + "  " + name + "  " + key +
                         "  " + v.finding.text();
      // The detail is added for a changed model alone; the JSON form gives it for any result that
      // has one.
      if (v.finding.result == VerifyResult::changed) text += ": " + v.finding.detail;
      out.line(writer.shown(text));
    }
    // Models that are ok need no new event, and damaged ones get none: their state is not to be
    // taken as the known one.
    if (record && (v.finding.result == VerifyResult::changed || v.finding.result == VerifyResult::unrecorded)) {
      HistoryEvent e = model_event("record", v.model);
      // The model file is among the files and is no revision: three files make two revisions.
      e.revisions = static_cast<int64_t>(v.files.files.size()) - 1;
      e.bytes = v.files.bytes;
      e.hash = found_hash_field(v.files);
      records.push_back(std::move(e));
    }
    bytes += v.files.bytes;
    out.progress(++done, all, bytes);
  });
  out.clear_progress();

  bool meanwhile = false;
  if (!locked) {
    GroupState after;
    const std::string why = group_state(*folder, verify.index_names(), &after);
    // Three things count as a change: the state can't be read again, it differs from the first, or
    // the first already had its journal mark set, even if both states are equal.
    meanwhile = !why.empty() || !(after == before) || before.journal;
  }
  const size_t recorded = records.size();
  std::string record_failure;
  // The events are added in one call after the last model, while the session and the lock are
  // still held.
  if (record && !records.empty()) {
    if (const HostError e = append_history(session.unjournaled(Unjournaled::history_line), records); e != HostError::ok)
      record_failure = std::string("cannot add the record events to the history: ") + host_error_text(e);
  }
  // The session is finished whenever the lock was taken, recorded or not. finish() must stay ahead
  // of the record_failure test: the other way round, a failed append would skip it. An earlier
  // failure keeps its own message.
  if (locked && session.finish() != Status::ok && record_failure.empty())
    record_failure = "the group's journal could not be ended";

  const VerifyCounts& counts = verify.counts();
  if (json) {
    nlohmann::json document;
    document["group"] = shown_group;
    document["models"] = std::move(models);
    document["summary"] = {{"models", counts.models},         {"ok", counts.ok},
                           {"changed", counts.changed},       {"damaged", counts.damaged},
                           {"unrecorded", counts.unrecorded}, {"recorded", record_failure.empty() ? recorded : 0}};
    document["summary"]["damaged_history_lines"] = verify.history().damaged;
    document["changed_meanwhile"] = meanwhile;
    out.line(json_document_text(document));
  } else {
    std::string summary = "verify " + location_text(where.location()) + ": " + verify_counts_text(counts);
    if (record && record_failure.empty()) summary += "; " + std::to_string(recorded) + " recorded";
    out.line(summary);
  }
  // Has to come before the messages below, so that the report is written ahead of them.
  out.flush();
  if (const std::string damage = history_damage_text(verify.history()); !damage.empty())
    host().write_console(ConsoleStream::err, "zarnstore: " + damage + "\n");
  // The order sets which status wins: a failed record first, then a change meanwhile, then the
  // findings. With a change meanwhile the findings can't be relied on, so its status is given even
  // if a model is damaged.
  if (!record_failure.empty()) return command_error(record_failure);
  if (meanwhile)
    return command_error("a change ran while verify read: run it again or use --locked", kExitNotLocked);
  if (counts.damaged != 0) return kExitFailure;
  // With --record the changed models have just been taken as known: two changed and none damaged
  // gives success, the same without --record gives failure.
  if (counts.changed != 0 && !record) return kExitFailure;
  return kExitSuccess;
}

}  // namespace

Subcommand verify_subcommand() {
  return {"verify", "D:GRP[,USER] [--locked] [--record] [--json]",
          "Compare every model's files with the hashes the group's history holds.", kHelp, run, {},
          {"--json", kLocked, kRecord}};
}

}  // namespace zarn
