/*
 * Decides whether store files may be used, and removes or marks them. Removal and marking first
 * route the path: a group's file is handled by name inside a session under its group's lock,
 * through remove_file_in or mark_file_in, and other files go straight to the host by path. Removal
 * asks check_store_access before either way; marking does not. Nothing is kept here between calls.
 */
#include "store/store_access.h"

#include "base/text_helpers.h"
#include "platform/host.h"
#include "store/group_session.h"
#include "store/store_target.h"

namespace zarn {
namespace {

// True for "a" and "B:\x", false for "abc" and "c:\x". The length test comes first, so a
// one-character path is never read past its end.
bool removable_drive_path(std::string_view path) {
  if (path.empty()) return false;
  char c = path[0];
  bool letter = c == 'a' || c == 'A' || c == 'b' || c == 'B';
  return letter && (path.size() == 1 || path[1] == ':');
}

Status code_of_mode(int mode) {
  switch (mode) {
    case ACCESS_EXISTS: return Status::not_found;
    case ACCESS_WRITE: return Status::no_write_access;
    case ACCESS_READ: return Status::no_read_access;
    default: return Status::failed;
  }
}

}  // namespace

// No range check: 'c' and 'C' give 2, but a character that is no letter gives a number outside 0
// to 25.
int drive_number(char letter) { return upper_case_char(letter) - 'A'; }

// Both ignore the number, so while they answer true check_store_access cannot return
// drive_not_ready.
bool is_drive_readable(int) { return true; }
bool is_drive_writable(int) { return true; }

bool is_path_drive_writable(std::string_view path) {
  return !(path.size() >= 2 && path[1] == ':') || is_drive_writable(drive_number(path[0]));
}

bool is_path_drive_readable(std::string_view path) {
  return !(path.size() >= 2 && path[1] == ':') || is_drive_readable(drive_number(path[0]));
}

Status check_store_access(std::string_view path, int mode) {
  if (removable_drive_path(path)) {
    int d = drive_number(path[0]);
    // Modes other than exists and read, ACCESS_DRIVE among them, ask the write probe.
    const bool usable = (mode == ACCESS_EXISTS || mode == ACCESS_READ) ? is_drive_readable(d) : is_drive_writable(d);
    if (!usable) return Status::drive_not_ready;
  }
  // DOS has no read permission: read access means the file exists. Write
  // access is the owner-write bit, whoever runs the program.
  if (mode == ACCESS_EXISTS || mode == ACCESS_WRITE || mode == ACCESS_READ) {
    FileInfo info;
    if (host().stat(path, &info) == HostError::ok) {
      // The read-only attribute counts against writing alone; a failed stat falls through to the
      // mode's code.
      if (mode != ACCESS_WRITE || !(info.attributes & kAttrReadOnly)) return Status::ok;
    }
  }
  // ACCESS_DRIVE also ends here, with failed, even when its drive is usable.
  return code_of_mode(mode);
}

std::optional<bool> is_store_path_present(std::string_view path) {
  const Status s = check_store_access(path, ACCESS_EXISTS);
  if (s == Status::drive_not_ready) return std::nullopt;
  return s == Status::ok;
}

HostError sync_folder_above(std::string_view path, bool durable) {
  if (!durable || !durable_by_default()) return HostError::ok;
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return HostError::invalid;
  // "c:\dravik": the drive root "c:\" (its separator kept).
  const std::string above(path.substr(0, cut == 2 && path[1] == ':' ? cut + 1 : cut));
  Folder folder;
  // For "c:\dravik\grp1" the cut is at 9 and the folder opened is "c:\dravik".
  if (const HostError e = host().open_folder(above, &folder); e != HostError::ok) return e;
  return folder.sync_names();
}

Status remove_store_file(std::string_view path) {
  const StorePathRoute route = route_store_path(path);
  if (route.unknown) return Status::failed;
  if (const std::optional<GroupFile>& f = route.group_file) {
    // Checked before the lock is taken; remove_file_in looks at the attribute again under the
    // lock, as the file may have changed meanwhile.
    if (check_store_access(path, ACCESS_WRITE) != Status::ok) return Status::failed;
    return change_group_file(f->group, Status::failed,
                             [&](GroupSession& session) { return remove_file_in(session, f->name); });
  }
  // No group's file (the export's transfer file, a file outside the
  // store's groups): by its path.
  if (check_store_access(path, ACCESS_WRITE) != Status::ok) return Status::failed;
  return host().remove(path) == HostError::ok ? Status::ok : Status::failed;
}

Status mark_store_file(std::string_view path) {
  const StorePathRoute route = route_store_path(path);
  if (route.unknown) return Status::failed;
  if (const std::optional<GroupFile>& f = route.group_file) {
    return change_group_file(f->group, Status::failed,
                             [&](GroupSession& session) { return mark_file_in(session, f->name); });
  }
  // No group's file (the export's transfer file, a file outside the
  // store's groups): by its path.
  return host().set_attributes(path, kAttrHidden | kAttrArchive) == HostError::ok ? Status::ok : Status::failed;
}

Status remove_file_in(GroupSession& session, std::string_view name) {
  if (session.broken()) return Status::failed;
  GroupFolder& folder = session.folder();
  const GroupFolder::Entry* e = folder.find(name);
  if (!e || !e->is_regular) return Status::failed;
  // A copy of the name, so the steps below do not depend on the entry pointer staying valid.
  const std::string on_disk = e->name;
  FileInfo info;
  if (folder.stat(on_disk, &info) != HostError::ok || (info.attributes & kAttrReadOnly)) return Status::failed;
  JournalRecord record;
  record.then_remove(on_disk);
  // The record must be begun before anything is removed; if it cannot be, the file stays.
  GroupChange change = session.begin(record);
  if (!change.begun()) return Status::failed;
  // Its one step is a finishing one: the removal, played from the record
  // (note 5); a failure leaves the record for the next lock holder.
  return change.finish();
}

Status mark_file_in(GroupSession& session, std::string_view name) {
  if (session.broken()) return Status::failed;
  // Unlike removal, marking writes no journal record.
  return session.unjournaled(Unjournaled::marks).set_attributes(name, kAttrHidden | kAttrArchive) == HostError::ok
             ? Status::ok
             : Status::failed;
}

// A read-only entry passes for exactly ACCESS_READ, so even ACCESS_EXISTS gives model_read_only.
// Levels other than R/W and read-only, such as ACCESS_PW, are refused in every mode.
Status check_model_access(const ModelEntry& entry, int mode) {
  switch (entry.access) {
    case ACCESS_RW: return Status::ok;
    case ACCESS_RO: return mode == ACCESS_READ ? Status::ok : Status::model_read_only;
    default: return Status::model_protected;
  }
}

}  // namespace zarn
