// The rebuild of one group and of every group of a drive: the scans that
// come before it, the users written under in-progress names, and the one
// journal record that puts the new files in place.
#include "rebuild/group_rebuild.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/text_helpers.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "store/group_control.h"
#include "store/index_file.h"
#include "store/store_access.h"
#include "store/store_target.h"

namespace zarn {
namespace {

constexpr int64_t kSmallestModelFile = 256;
constexpr uint8_t kStoreAttributes = kAttrHidden | kAttrArchive;
// The attributes that marking a file sets or clears.
constexpr uint8_t kMarkedAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

bool begins_with_qv(const std::string& name) {
  return name.size() >= 2 && (name[0] == 'q' || name[0] == 'Q') && (name[1] == 'v' || name[1] == 'V');
}

std::string last_component(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

// The names of the folder that a directory search with this mask would
// give (files, hidden ones included), in its order: by the bytes of the
// names on disk. prefix narrows the look-up (compared without case).
std::vector<std::string> search(const GroupFolder& folder, std::string_view prefix, std::string_view mask) {
  std::vector<std::string> found;
  for (const GroupFolder::Entry* e : folder.with_prefix(prefix))
    if (!e->is_directory && dos_mask_match(e->name, mask)) found.push_back(e->name);
  std::sort(found.begin(), found.end());
  return found;
}

// The user number whose search pattern "qvUU*.xxx" a model file name
// matches, or -1.
int user_number_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < 4) return -1;
  const char a = name[2], b = name[3];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

// Puts the files written under in-progress names in place and removes the
// old control files they replace, as one change: a record naming the
// in-progress files (removed when it is undone), committed, then played.
// 0; 1: before the commit nothing has changed (the in-progress files are
// gone), after it run.journal_left is set and the next lock holder
// finishes the change.
Status put_in_place(RebuildRun& run) {
  JournalRecord record;
  std::unordered_set<std::string> replaced;
  for (const auto& [temp, own] : run.written) {
    // A folder under a file's name cannot be replaced by it: refused before
    // anything changes, rather than left in a change no one can finish.
    const GroupFolder::Entry* there = run.folder.find(own);
    if (there && !there->is_regular) return Status::failed;
    record.made(temp);
  }
  for (const auto& [temp, own] : run.written) {
    record.then_rename(temp, own);
    replaced.insert(lower_case(own));
  }
  for (const std::string& old : run.old_files)
    if (!replaced.count(lower_case(old))) record.then_remove(old);

  // The new files, bytes and names, are durable before the mark past which
  // a crash finishes the change by renaming them (note 4; until the record,
  // they are in-progress files, note 8).
  if (run.unjournaled(Unjournaled::in_progress_files).sync_names() != HostError::ok) return Status::failed;
  GroupChange change = run.session.begin(record);
  if (!change.begun() || change.commit() != Status::ok) {
    change.roll_back();
    if (change.broken_off()) run.leave_journal();
    return Status::failed;
  }
  // Committed: from here the change is finished, now or by the next lock
  // holder, and what was written stays for it.
  run.abandon_on_exit = false;
  if (change.finish() != Status::ok) {
    run.leave_journal();
    return Status::failed;
  }
  run.written.clear();
  if (run.session.journal().finish() != Status::ok) {
    run.leave_journal();
    return Status::failed;
  }
  return Status::ok;
}

}  // namespace

void RebuildRun::abandon() {
  abandon_on_exit = false;
  // In-progress files: any next holder removes what is left of them (note 8).
  for (const auto& [temp, own] : written) unjournaled(Unjournaled::in_progress_files).remove(temp);
  written.clear();
  if (!journal_left && session.journal().finish() != Status::ok) leave_journal();
}

// ------------------------------------------------------------ the scans

Status check_rebuild_permission(RebuildRun& run) {
  const std::string& dir = run.place.folder();
  for (const std::string& name : search(run.folder, "qv", "qv*.xxx")) {
    FileInfo info;
    const HostError e = run.folder.stat(name, &info);
    if (e == HostError::not_found) continue;
    // A file whose state cannot be had is not known to be writable.
    if (e != HostError::ok || (info.is_regular && (info.attributes & kAttrReadOnly))) {
      run.report.refused(RebuildRefusal::write_protected);
      return Status::failed;
    }
    // A directory search with this mask lists neither folders nor system files.
    if (!info.is_regular || (info.attributes & kAttrSystem)) continue;
    if (info.size < kSmallestModelFile) {
      // Unjournaled: too small to be a model, it is no file of the group's.
      const HostError removed = run.unjournaled(Unjournaled::small_files).remove(name);
      run.report.small_file_removed(dir + "\\" + name);
      // A file left behind would be read as a model.
      if (removed != HostError::ok && removed != HostError::not_found) return Status::failed;
      continue;
    }
    run.models.push_back({name, info.attributes});
  }
  return Status::ok;
}

Status find_old_control_files(RebuildRun& run) {
  run.report.scan_started(RebuildScan::old_files);
  if (!is_path_drive_writable(run.place.file("*.xxx")))
    return Status::drive_not_ready;
  for (const FoundFile& model : run.models) {
    if ((model.attributes & kMarkedAttributes) == kStoreAttributes) continue;
    if (run.unjournaled(Unjournaled::marks).set_attributes(model.name, kStoreAttributes) != HostError::ok)
      return Status::failed;
  }
  for (const GroupFolder::Entry* e : run.folder.entries()) {
    if (!e->is_regular || begins_with_qv(e->name) || !dos_mask_match(e->name, "*.xxx")) continue;
    if (lower_case(e->name) == "lock.xxx")
      run.lock_name = e->name;
    else
      run.old_files.push_back(e->name);
  }
  return Status::ok;
}

Status write_in_progress(RebuildRun& run, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string temp = in_progress_name(name);
  // Under an in-progress name, no record is needed (note 8).
  const FolderChanges changes = run.unjournaled(Unjournaled::in_progress_files);
  File file;
  if (changes.create(temp, &file) != HostError::ok) return Status::failed;
  run.written.emplace_back(temp, name);
  // Durable before it is renamed into place (the journal's finishing steps
  // make the renames durable).
  bool whole = file.write_at(0, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size()) &&
               file.set_attributes(kStoreAttributes) == HostError::ok && changes.settle(file) == HostError::ok;
  // Written only once the bytes have reached the file.
  if (file.close() != HostError::ok) whole = false;
  return whole ? Status::ok : Status::failed;
}

// ------------------------------------------------------------ the rebuild

Status rebuild_group(const GroupLock& held, const StoreLocation& group, const DrawingIdLayout& layout,
                     RebuildReporter& report) {
  report.scan_started(RebuildScan::permission);
  RebuildRun run(group, layout, report);
  if (!is_path_drive_writable(run.place.folder())) return Status::failed;
  // A change that an earlier lock holder left unfinished is mended first
  // (the session does it as it opens): until then the folder's files are
  // not what the group holds.
  if (run.session.open(held, run.place) != Status::ok) {
    if (run.session.broken()) report.refused(RebuildRefusal::unfinished_change);
    return Status::failed;
  }
  if (check_rebuild_permission(run) != Status::ok) return Status::failed;
  if (Status s = find_old_control_files(run); s != Status::ok) return s;
  run.abandon_on_exit = true;

  std::array<std::vector<size_t>, 100> by_user_number;
  for (size_t i = 0; i < run.models.size(); ++i)
    if (const int u = user_number_of(run.models[i].name); u >= 0) by_user_number[u].push_back(i);

  std::vector<uint8_t> control = new_control_image();
  RegisteredUsers registered;
  std::vector<std::string> index_paths;
  for (int16_t u = 0; u < 100; ++u) {
    const char d1 = static_cast<char>('0' + u / 10);
    const char d2 = static_cast<char>('0' + u % 10);
    char pattern[16];
    std::snprintf(pattern, sizeof pattern, "qv%c%c*.xxx", d1, d2);
    if (!is_path_drive_writable(run.place.file(pattern))) return Status::drive_not_ready;
    // A user number without model files keeps its slot free, remembering
    // its own number, as the new control image has it.
    if (by_user_number[u].empty()) continue;
    report.user_number_started(u);
    // The lines of this user number's stamps, once they are made, on
    // every way out.
    struct LinesAtEnd {
      RebuildRun& run;
      ~LinesAtEnd() { write_rebuild_lines(run); }
    } lines_at_end{run};
    FoundModels models;
    if (models.make() != Status::ok) return Status::no_memory;
    for (size_t i : by_user_number[u]) {
      if (models.full()) break;
      const std::string& name = run.models[i].name;
      ModelEntry model;
      char field[8] = {};
      // A file that cannot be read is skipped.
      if (read_found_model(run, name, &model, field) != Status::ok) continue;
      check_found_model(run, model, name, field, models);
    }
    if (repair_record_numbers(run, models) != Status::ok) return Status::failed;
    // No model could be read: the user number is left like one without
    // model files (slot free, no user, no index).
    if (models.count() == 0) continue;
    StoreLocation location = group;
    choose_rebuilt_user(run, models, registered, d1, d2, &location);
    registered.add(location);
    put_used_slot(control, u, location.user);
    const std::string index_path = run.place.with_user(location.user).index_path();
    if (write_in_progress(run, last_component(index_path), rebuilt_index_image(static_cast<uint16_t>(u), models)) !=
        Status::ok)
      return Status::failed;
    index_paths.push_back(index_path);
  }

  if (registered.count() == 0) {
    // Nothing to put in place: the group goes. Its journal goes first, so
    // that nothing of this rebuild is left for the next lock holder, and
    // the control file last, so that an interrupted removal leaves a group
    // that a rebuild of its drive still finds.
    run.abandon();
    if (run.journal_left) return Status::failed;
    report.group_rebuilt(group.group, 0);
    // Every writable file, the control file last; the directory goes with
    // the lock. What may not be removed keeps the directory; the group is
    // rebuilt as empty all the same.
    remove_group_in(run.session);
    return Status::ok;
  }

  put_user_count(control, static_cast<int16_t>(registered.count()));
  if (write_in_progress(run, last_component(run.place.control()), control) != Status::ok) return Status::failed;
  if (put_in_place(run) != Status::ok) return Status::failed;
  if (!run.lock_name.empty()) {
    // The lock of the rebuild's own lock holder is held: the host keeps it,
    // and its holder removes it when it lets the group go.
    const HostError e = run.unjournaled(Unjournaled::stale_lock).remove(run.lock_name);
    if (e != HostError::ok && e != HostError::not_found && e != HostError::locked) return Status::failed;
  }

  report.group_rebuilt(group.group, registered.count());
  return Status::ok;
}

Status rebuild_all_groups(char drive, const DrawingIdLayout& layout, RebuildReporter& report) {
  Memory names = host().allocate(kGroupListRoom);
  if (!names) return Status::no_memory;
  char drive_text[2] = {drive, '\0'};
  int16_t count = 0;
  if (list_groups(drive_text, reinterpret_cast<char*>(names.get()), kGroupListRoom, &count) != Status::ok)
    return Status::failed;
  for (int16_t i = 0; i < count && i < kMaxListedGroups; ++i) {
    StoreLocation group;
    group.drive[0] = drive;
    // The listed names are blank-padded to 4; the group is the name itself.
    std::memcpy(group.group, names.get() + i * kGroupNameRoom, 4);
    group.group[4] = '\0';
    cut_at_blank(group.group);
    // Each group reports its own outcome; the others go on.
    GroupLock lock;
    if (lock.take(resolve_group(group)) != Status::ok) continue;
    static_cast<void>(rebuild_group(lock, group, layout, report));
  }
  return Status::ok;
}

}  // namespace zarn
