// zarnstore delete: the models of a user that match any of the names and
// patterns given, in one operation under the group lock, with the delete's
// report lines and a summary.
#include <cstring>
#include <string>
#include <vector>

#include "front/parameters.h"
#include "platform/host.h"
#include "report/import_report.h"
#include "store/group_control.h"
#include "store/model_delete.h"
#include "store/record_table.h"
#include "store/store_access.h"
#include "store/user_index.h"
#include "transfer/model_selection.h"
#include "zarnstore/group_guard.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/store_presence.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/table_output.h"
#include "zarnstore/user_models.h"

namespace zarn {

namespace {

// Operands are parsed completely before the group lock is taken, so a usage error is given without
// touching the store. The run then builds one list of models in either of two ways: from the names
// as typed, leaving the lookup to delete_models, or from index entries read here, when there are
// patterns or a dry run. A dry run only checks access to each entry, while a real run passes the
// held lock and the list to delete_models and gets results through a callback and a ModelsDeleted
// record. Both ways feed the same counters, from which the summary and the exit status are made.
const char kHelp[] =
    "Deletes every model of the user that matches one of the NAMEs (name\n"
    "fields, as part-a,0001) or patterns (bolt*, ?x*) with its model file,\n"
    "revision files and index entry, in one run under the group lock: one line\n"
    "per model (\" DELETE SUCCESSFUL.\", or why it was refused) and a summary.\n"
    "Deleting a user's last model removes the user, and the group when it has\n"
    "no user left; a line says so. Password protected and read only models are\n"
    "refused.\n"
    "  --dry-run   take the lock and read the index, then tell what would be\n"
    "              deleted, changing nothing\n"
    "Exit status 0 when every model matched was deleted; 1 when one was\n"
    "refused or could not be deleted, or a NAME or pattern matched no model\n"
    "(each is told on the error stream; the others are deleted), or the group\n"
    "lock was lost on the way (the rest is not tried); 2 when another program\n"
    "holds the group lock.\n";

constexpr const char* kDryRunLine = " WOULD BE DELETED.";

struct Wanted {
  std::string text;  // as given
  // Holds the parsed name or the parsed pattern, whichever the operand is. Plain names are
  // compared by its first 20 bytes.
  char pattern[kPatternRoom] = {};
  bool wildcards = false;
  // Set by the index scan for entries. For names it starts out true and is taken back when the
  // delete reports the name as not found.
  bool matched = false;
};

bool has_wildcards(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// Whether the user would go with the models: every one of them goes, none
// is refused. The group goes with it when it is the group's only user.
bool user_would_go(const std::vector<ModelEntry>& models, int16_t user_models) {
  // The scan adds a model at most once, so equal sizes mean that all of them were selected. With 3
  // models in the index and 2 selected, the user stays.
  if (models.size() != static_cast<size_t>(user_models)) return false;
  for (const ModelEntry& m : models)
    if (check_model_access(m, ACCESS_WRITE) != Status::ok) return false;
  return true;
}

Exit run(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext& context) {
  Output& out = context.out;
  if (operands.size() < 2) return usage_error("delete", "delete needs a group,user and at least one model name or pattern");
  StoreLocation user;
  if (!parse_user_location(operands[0], &user)) return usage_error("delete", "not a group,user: '" + operands[0] + "'");
  // Operand 0 is the user, so operand i fills wanted[i - 1].
  std::vector<Wanted> wanted(operands.size() - 1);
  for (size_t i = 1; i < operands.size(); ++i) {
    Wanted& w = wanted[i - 1];
    w.text = operands[i];
    w.wildcards = has_wildcards(w.text);
    std::string why;
    const bool parsed = w.wildcards ? parse_model_pattern(context.layout, w.text, w.pattern, &why)
                                    : parse_model_name(context.layout, w.text, w.pattern, &why);
    if (!parsed) return usage_error("delete", why);
  }
  const bool dry_run = options.count("--dry-run") != 0;

  GroupGuard guard(user);
  // A rehearsal plays nothing back.
  if (const Exit locked = guard.take(out, false, true, !dry_run); locked != kExitSuccess) return locked;
  if (const Exit present = require_user(user); present != kExitSuccess) return present;

  // Names alone are looked up by the delete itself, which reads no more of
  // the index than that needs; patterns (and a dry run) read every entry.
  // Each model once, in index order for patterns, whichever operand names it.
  bool any_wildcards = false;
  // A dry run needs entries even for plain names: the access check reads the entry itself, and
  // user_would_go needs the index count.
  for (const Wanted& w : wanted) any_wildcards = any_wildcards || w.wildcards;
  const ModelsGiven given = (any_wildcards || dry_run) ? ModelsGiven::entries : ModelsGiven::names;
  std::vector<ModelEntry> models;
  std::vector<size_t> operand_of;  // names: the operand each model stands for
  int16_t count = 0;
  if (given == ModelsGiven::names) {
    for (size_t i = 0; i < wanted.size(); ++i) {
      bool twice = false;
      // The parsed names are compared, not the typed text, so two spellings that parse alike give
      // one model. Operands A B A give models A, B and operand_of 0, 1.
      for (size_t j = 0; j < i; ++j) twice = twice || std::memcmp(wanted[j].pattern, wanted[i].pattern, 20) == 0;
      wanted[i].matched = true;  // until the delete says otherwise
      if (twice) continue;
      ModelEntry m;
      m.location = user;
      std::memcpy(m.name, wanted[i].pattern, 20);
      models.push_back(m);
      operand_of.push_back(i);
    }
  } else {
    RecordTable index;
    if (index.make(kUserIndexEntries) != Status::ok) return command_error("no memory for the index");
    StoreLocation location = user;
    if (read_user_index(location, index, &count) != Status::ok)
      return command_error("cannot read the index of " + location_text(user));
    for (int16_t i = 0; i < count; ++i) {
      const ModelEntry entry = index.get(static_cast<uint32_t>(i));
      bool selected = false;
      // The loop goes on after the first match, so that every operand matching this entry is
      // marked. An entry matched by two patterns is still added once, and neither pattern is told
      // as unmatched.
      for (Wanted& w : wanted) {
        if (!is_name_pattern_match(entry.name, w.pattern)) continue;
        w.matched = true;
        selected = true;
      }
      if (selected) models.push_back(entry);
    }
  }
  // Tells each operand without a match and returns false if there was one. The statuses are
  // dropped here because the remaining models are still dealt with; the result reaches the exit
  // status at the end.
  auto tell_unmatched = [&] {
    bool all = true;
    for (const Wanted& w : wanted) {
      if (w.matched) continue;
      all = false;
      static_cast<void>(w.wildcards ? no_model_matches(user, typed_text_shown(w.text))
                                    : command_error("no model " + typed_text_shown(w.text) + " in " + location_text(user)));
    }
    return all;
  };

  const std::string who = location_text(user);
  // The part before the first comma: D:GRP,USER gives D:GRP.
  const std::string group = who.substr(0, who.find(','));
  size_t deleted = 0, failed = 0, tried = models.size();
  bool every_operand_matched = true;
  if (given == ModelsGiven::entries) {
    // With entries the unmatched operands are known before anything is changed; with names, only
    // after delete_models has returned.
    every_operand_matched = tell_unmatched();
    if (models.empty()) return kExitFailure;
  }
  bool user_gone = false, group_gone = false;
  if (dry_run) {
    for (const ModelEntry& m : models) {
      if (check_model_access(m, ACCESS_WRITE) != Status::ok) {
        put_delete_result(out, m, DeleteResult::refused);
        ++failed;
      } else {
        out.put_model_line(m, 1, 5, 0);
        out.put_message(kDryRunLine, 1);
        ++deleted;
      }
    }
    if (user_would_go(models, count)) {
      user_gone = true;
      int16_t users = 0;
      char names[kUserListRoom];
      // A listing that fails counts as the group staying, so its removal is foretold only when
      // exactly one user was read.
      group_gone = list_users(resolve_group(user), names, sizeof names, &users) == Status::ok && users == 1;
    }
  } else {
    // Declared before the call because the callback reads done.cause while the delete is still
    // running.
    ModelsDeleted done;
    const Status s = delete_models(
        guard.lock(), user, models, given,
        [&](const ModelEntry& m, DeleteResult result) {
          put_delete_result(out, m, result);
          ++(result == DeleteResult::deleted ? deleted : failed);
          // The old line says that it failed; this one says why.
          if (result == DeleteResult::files_left)
            static_cast<void>(command_error(model_name_text(context.layout, m) + " was taken out of the index of " + who +
                                            ", but its files stay: " + done.cause));
        },
        &done);
    if (s != Status::ok) return command_error("cannot change the models of " + who + ": the group or its index cannot be opened");
    user_gone = done.user_removed;
    group_gone = done.group_removed;
    // A notice only: its status is dropped and the exit status does not change.
    if (!done.history_not_kept.empty())
      static_cast<void>(command_error("the history of " + group + " could not be kept beside the store (" +
                                          done.history_not_kept + "); it went with the group",
                                      kExitSuccess));
    // Each index in not_found is a position in models, which operand_of turns back into an
    // operand. Comparing the bytes also reaches repeated operands: for A B A with not_found
    // holding 0, the first and third become unmatched and tried drops from 2 to 1. operand_of is
    // filled for names only, so not_found must be empty for entries.
    for (size_t i : done.not_found)
      for (Wanted& w : wanted)
        if (std::memcmp(w.pattern, wanted[operand_of[i]].pattern, 20) == 0) w.matched = false;
    tried -= done.not_found.size();
    if (given == ModelsGiven::names) {
      every_operand_matched = tell_unmatched();
      if (tried == 0) return kExitFailure;
    }
    // Models that were not tried after a change that could not be finished.
    failed = tried - deleted;
    // The guard is told before the return below, as this command reports the loss itself.
    if (done.lock_lost) guard.lock_loss_told();
    if (done.lock_lost)
      return command_error("the group lock of " + group + " " +
                               (done.lock_lost_why.empty() ? "was removed or replaced by another program"
                                                           : "was lost: " + done.lock_lost_why) +
                               "; the delete " +
                               "stopped after " + std::to_string(deleted + failed) + " of " +
                               std::to_string(models.size()) + " models",
                           kExitFailure);  // a failed change, not a lock refused before it began
    if (done.broken_off)
      static_cast<void>(command_error("a change in " + group + " could not be finished; the next program to lock the group finishes it"));
  }
  const char* will = dry_run ? " would be removed" : " removed";
  std::string lines;
  if (user_gone) lines += "user " + who + will + " with its last model\n";
  if (group_gone) lines += "group " + group + will + " with its last user\n";
  // A dry run over 3 models with 1 refused prints "3 models (dry run, nothing was deleted): 2
  // would be deleted, 1 would fail".
  lines += std::to_string(tried) + (tried == 1 ? " model" : " models");
  if (dry_run) lines += " (dry run, nothing was deleted)";
  lines += ": " + std::to_string(deleted) + (dry_run ? " would be deleted, " : " deleted, ") + std::to_string(failed) +
           (dry_run ? " would fail\n" : " failed\n");
  host().write_console(ConsoleStream::out, lines);
  // An unmatched operand gives failure even when every matched model was deleted, and a dry run
  // follows the same rule.
  return failed == 0 && every_operand_matched ? kExitSuccess : kExitFailure;
}

}  // namespace

// The empty list is value_options. --dry-run stands in flag_options, so it takes no value and the
// argument after it remains an operand.
Subcommand delete_subcommand() {
  return {"delete", "D:GRP,USER NAME|PATTERN... [--dry-run]", "Delete models of a user.", kHelp, run, {},
          {"--dry-run"}};
}

}  // namespace zarn
