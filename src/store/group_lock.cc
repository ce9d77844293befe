#include "store/group_lock.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/text_helpers.h"
#include "platform/process_identity.h"
#include "store/group_folder.h"
#include "store/lock_sharing.h"
#include "store/lock_side_file.h"
#include "store/store_access.h"

namespace zarn {
namespace {

constexpr int kLockAttempts = 4;
constexpr int kProbeNames = 10;

// Users outside the group get no access to the file: one who could open it
// could keep it in use, and the group locked, for everyone.
constexpr unsigned kLockOpenFlags =
    kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDenyReadWrite | kOpenNoOthers;

// Writes the identity and its terminator at 0 and reads it back: an open
// that succeeded on a shared server but does not see its own data is no lock.
bool identity_holds(File& file, const std::string& identity) {
  const size_t n = identity.size() + 1;
  if (file.seek(0) != 0) return false;
  if (file.write(identity.c_str(), n) != static_cast<int64_t>(n)) return false;
  if (file.seek(0) != 0) return false;
  std::vector<char> back(n, 1);
  if (file.read(back.data(), n) != static_cast<int64_t>(n)) return false;
  return std::memcmp(back.data(), identity.c_str(), n) == 0;
}

// The lock file's name and every other spelling of it: 7 letters, 128 names.
constexpr const char* kLockName = kLockFileName;

// What stands under the lock's name, asked spelling by spelling (as this
// system makes it first; a DOS program through a share makes "LOCK.XXX"),
// so that finding it costs the same in a group folder of any size: the
// spelling found, empty when none is there, nothing when that cannot be
// told (the lock is then looked for as any path is).
std::optional<std::string> lock_file_name(const StoreTarget& group) {
  Folder folder;
  if (host().open_folder(group.folder(), &folder) != HostError::ok) return std::nullopt;
  const std::string exact = kLockName;
  std::vector<size_t> letters;
  for (size_t i = 0; i < exact.size(); ++i)
    if (exact[i] >= 'a' && exact[i] <= 'z') letters.push_back(i);
  for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
    std::string name = exact;
    for (size_t b = 0; b < letters.size(); ++b)
      if (mask & (1u << b)) name[letters[b]] = static_cast<char>(name[letters[b]] - 'a' + 'A');
    FileInfo info;
    const HostError e = folder.stat(name, &info);
    if (e == HostError::ok) return name;
    if (e != HostError::not_found) return std::nullopt;
  }
  return std::string();
}

// One attempt: remove a stale lock (a held one cannot be removed), create
// the file exclusively with sharing denied, write and check the identity.
// `absent`: no spelling of the lock's name was there just before, so there
// is nothing to remove and the new file takes the name as written.
// Gives why the create failed (ok when it did not).
HostError try_lock(const std::string& lock_path, const std::string& identity, File* out, bool* taken,
                   bool absent = false) {
  *taken = false;
  if (!absent) host().remove_lock_file(lock_path);
  File file;
  const unsigned flags = kLockOpenFlags | (absent ? kOpenExactName : 0u);
  if (const HostError e = host().open(lock_path, flags, &file); e != HostError::ok) return e;
  if (!identity_holds(file, identity)) {
    file.close();
    host().remove_lock_file(lock_path);
    return HostError::ok;
  }
  // Held, it carries the read-only attribute, so that a client of a Samba
  // share of the store (map readonly = yes) cannot delete it; the open
  // handle keeps its write access. A lock that cannot be marked still holds.
  file.set_attributes(kAttrReadOnly);
  *out = std::move(file);
  *taken = true;
  return HostError::ok;
}

// What keeps the lock from being taken, from what stands under its name and
// what the last create gave.
LockRefusal refusal_of(const StoreTarget& group, HostError created) {
  LockRefusal why;
  why.path = group.lock();
  if (created == HostError::no_locks) {
    why.cause = LockRefusalCause::unshared;
    why.path = group.folder();
    why.reason = "the file system gives no locks (No locks available; on NFSv3, rpc.statd runs on neither this client "
                 "nor the server, or the server's lock manager is down)";
    return why;
  }
  NameFacts facts;
  if (const HostError e = host().examine_name(group.lock(), &facts); e != HostError::ok) {
    why.cause = e == HostError::access_denied ? LockRefusalCause::no_permission : LockRefusalCause::failed;
    why.path = group.folder();
    why.reason = host_error_text(e);
    // A link in the place of a folder on the way is named, with what to do.
    if (e == HostError::is_link)
      if (std::string link = host().path_link_text(group.folder()); !link.empty()) why.reason = std::move(link);
    return why;
  }
  why.owner = facts.owner;
  using Kind = NameFacts::Kind;
  switch (facts.kind) {
    case Kind::folder: why.cause = LockRefusalCause::folder; return why;
    case Kind::link: why.cause = LockRefusalCause::link; return why;
    case Kind::other: why.cause = LockRefusalCause::not_a_file; return why;
    case Kind::file:
      if (facts.held == true || facts.removable) {
        // Locked, or open in another program that keeps it in use.
        why.cause = LockRefusalCause::held;
      } else if (facts.folder_sticky && facts.folder_writable) {
        why.cause = LockRefusalCause::foreign_stale;
      } else {
        why.cause = LockRefusalCause::no_permission;
        why.path = group.folder();
        why.reason = host_error_text(HostError::access_denied);
      }
      return why;
    case Kind::missing: break;
  }
  // Nothing stands there: the create itself failed.
  if (created == HostError::access_denied) {
    why.cause = LockRefusalCause::no_permission;
    why.path = group.folder();
  } else {
    why.cause = LockRefusalCause::failed;
  }
  why.reason = created == HostError::ok ? "the lock file did not read back what was written" : host_error_text(created);
  return why;
}

char drive_of(std::string_view path) {
  return (path.size() >= 2 && path[1] == ':') ? upper_case_char(path[0]) : 0;
}

// Makes up to ten unique names in the folder and creates the first that can
// be made; gives the name created, or nothing.
std::string create_probe_file(const std::string& folder, const std::string& prefix) {
  for (int i = 0; i < kProbeNames; ++i) {
    std::string name;
    if (host().unique_name(folder, "fnXXXXXX", &name) != HostError::ok) continue;
    File file;
    if (host().open(prefix + name, kOpenWrite | kOpenCreate | kOpenExclusive, &file) == HostError::ok) {
      file.close();
      return name;
    }
  }
  return std::string();
}

// A drive's working directory; the root when the host cannot tell.
std::string working_dir_or_root(char drive) {
  std::string dir;
  if (host().drive_working_dir(drive, &dir) != HostError::ok) return std::string(1, '\\');
  return dir;
}

}  // namespace

std::string lock_identity() {
  std::string identity;
  if (auto v = host().env("NAME")) {
    identity = *v;
  } else if (auto w = host().env("name")) {
    identity = *w;
  } else {
    identity = host().local_time_text();
  }
  // A terminator inside the value would end the text the lock file holds.
  identity = identity.substr(0, identity.find('\0'));
  if (identity.size() > kLockIdentityRoom) identity.resize(kLockIdentityRoom);
  return identity;
}

std::optional<bool> is_local_drive(char letter) {
  switch (host().drive_kind(letter)) {
    case DriveKind::local: return true;
    case DriveKind::network: return false;
    case DriveKind::unknown: break;
  }
  return std::nullopt;
}

bool is_folder_writable(std::string_view path) {
  const std::string folder(path);
  const char drive = drive_of(path);
  if (drive == 0) {
    // A host path: no drive working directories are involved.
    std::string sep = (!folder.empty() && folder.back() != '\\' && folder.back() != '/') ? "\\" : "";
    std::string made = create_probe_file(folder, folder + sep);
    if (made.empty()) return false;
    host().remove(folder + sep + made);
    return true;
  }

  // The probe works in the path's drive working directory, as the family's
  // programs do; both working directories it touches are restored.
  const char start = host().current_drive();
  const std::string start_dir = working_dir_or_root(start);
  const std::string drive_dir = working_dir_or_root(drive);

  bool result = false;
  if (host().set_drive_working_dir(drive, folder) == HostError::ok) {
    const std::string relative = std::string(1, drive) + ":";
    std::string made = create_probe_file(folder, relative);
    if (!made.empty()) {
      result = true;
      host().remove(relative + made);
    }
  }

  host().set_drive_working_dir(drive, drive_dir);
  host().set_drive_working_dir(start, start_dir);
  return result;
}

Status lock_group(const StoreTarget& group, LockHandle* handle, int16_t probe, LockRefusal* why) {
  handle->file.close();
  if (why) *why = LockRefusal{};

  // Every drive: a local folder is shared as well, by every process of the
  // host and by a Samba server that exports it.
  if (is_store_path_present(group.folder()) != true) return Status::not_found;
  if (probe == 1 && !is_folder_writable(group.folder())) return Status::ok;

  const std::string identity = lock_identity();
  HostError created = HostError::ok;
  // The first attempt knows whether any spelling of the name is there; any
  // further one (the lock was held, or went meanwhile) looks the path up as
  // every path is, in any spelling.
  const std::optional<std::string> found = lock_file_name(group);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    bool taken = false;
    const bool absent = attempt == 0 && found && found->empty();
    const HostError e = try_lock(group.lock(), identity, &handle->file, &taken, absent);
    if (taken) return Status::ok;
    // A file system without locks says so once; the attempts after it meet
    // the file that attempt made, which tells nothing more.
    if (created != HostError::no_locks) created = e;
  }
  host().remove_lock_file(group.lock());
  if (why) *why = refusal_of(group, created);
  return Status::failed;
}

Status unlock_group(const StoreTarget& group, LockHandle* handle) {
  if (!handle->held()) return Status::failed;

  // The attribute goes while the file is still ours: once it is closed, the
  // name may stand for the next holder's file. Closed before the removal:
  // the host refuses to remove a held file, also to its holder.
  // Through the held handle: by name it could be another file already.
  handle->file.set_attributes(0);
  // The side file goes while the lock is still held: whatever stands under
  // its name now is this holder's, or one a program that ended without
  // unlocking left (it belongs to no held lock), and a file left would keep
  // an emptied group folder from going. A plain removal (no waiting for
  // readers).
  static_cast<void>(host().remove(group.folder() + "\\" + kLockSideFileName));
  handle->file.close();
  host().remove_lock_file(group.lock());

  // A group whose last user went while it was locked holds nothing more now.
  // Each folder removed is gone for good once the folder above it is synced.
  if (host().remove_dir(group.folder()) != HostError::ok) return Status::ok;
  static_cast<void>(sync_folder_above(group.folder()));
  if (host().remove_dir(group.root()) == HostError::ok) static_cast<void>(sync_folder_above(group.root()));
  return Status::ok;
}

Status lock_group(const StoreLocation& location, LockHandle* handle, int16_t probe) {
  return lock_group(resolve_group(location), handle, probe);
}

Status unlock_group(const StoreLocation& location, LockHandle* handle) {
  return unlock_group(resolve_group(location), handle);
}

Status GroupLock::take(const StoreTarget& group, int16_t probe, LockUse use) {
  static_cast<void>(release());
  group_ = group;
  lost_.clear();
  side_problem_.clear();
  instance_.clear();
  if (!judge_sharing(use)) return Status::failed;
  const Status s = lock_group(group_, &handle_, probe, &refusal_);
  taken_ = s == Status::ok;
  if (taken_ && handle_.held()) write_side_file();
  return s;
}

bool GroupLock::judge_sharing(LockUse use) {
  // Before the lock file is made and before anything is played back: the
  // journal of another client may be live where locks are not shared.
  refusal_ = LockRefusal{};
  excludes_others_ = true;
  sharing_warning_.clear();
  const LockSharingJudgement judged = judge_lock_sharing(group_);
  if (judged.sharing == LockSharing::cannot_tell) sharing_warning_ = cannot_tell_locks_text(group_, judged);
  if (judged.sharing != LockSharing::not_shared) return true;
  excludes_others_ = false;
  if (use == LockUse::read) return true;
  refusal_.cause = LockRefusalCause::unshared;
  refusal_.path = group_.folder();
  refusal_.reason = unshared_locks_reason(judged, group_.drive()[0]);
  return false;
}

namespace {

std::string hex_of(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

// Written aside under its in-progress name and renamed over whatever stands
// under its own (never through a link, never into a file that is not this
// holder's): a new holder replaces the side file of any holder before it.
// Not synced: a power cut ends every holder, and a side file that lost its
// bytes belongs to no lock.
void GroupLock::write_side_file() {
  auto fail = [&](const std::string& what, HostError e) {
    side_problem_ = "the lock's side file " + std::string(kLockSideFileName) + " cannot be made (" + what + ": " +
                    host_error_text(e) + "); who holds the lock cannot be told to others";
    instance_.clear();
    side_.close();
  };
  FileInfo mine;
  if (const HostError e = handle_.file.info(&mine); e != HostError::ok) return fail("the lock file", e);
  char written[kLockIdentityRoom + 1] = {};
  const int64_t n = handle_.file.read_at(0, written, kLockIdentityRoom);
  if (n < 0) return fail("the lock file", HostError::io_error);
  LockSideFile side;
  side.lock_inode = mine.inode;
  side.lock_identity = std::string(written, static_cast<size_t>(n));
  side.lock_identity = side.lock_identity.substr(0, side.lock_identity.find('\0'));
  side.lock_time_sec = mine.modified_sec;
  side.lock_time_nsec = mine.modified_nsec;
  ProcessFacts facts;
  static_cast<void>(host().process_facts(&facts));
  side.boot_id = facts.boot_id;
  side.pid_namespace = facts.pid_namespace;
  side.pid = facts.pid;
  side.start_time = facts.start_time;
  const ProcessIdentity who = process_identity();
  side.host = who.host;
  side.program = who.program;
  side.user = who.user;
  uint8_t random[16];
  if (const HostError e = host().random_bytes(random, sizeof random); e != HostError::ok)
    return fail("no random instance", e);
  side.instance = hex_of(random, sizeof random);
  const std::string text = side.encode();

  if (const HostError e = host().open_folder(group_.folder(), &folder_); e != HostError::ok)
    return fail("the group folder", e);
  const std::string aside = in_progress_name(kLockSideFileName);
  static_cast<void>(folder_.remove(aside));  // what an earlier holder was killed writing
  File file;
  const unsigned flags = kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoOthers | kOpenInSharedFolder;
  if (const HostError e = folder_.open(aside, flags, &file); e != HostError::ok) return fail(aside, e);
  MadeInFolder made(folder_, aside);
  if (file.write_at(0, text.data(), text.size()) != static_cast<int64_t>(text.size()))
    return fail(aside, HostError::io_error);
  if (const HostError e = folder_.rename(aside, kLockSideFileName); e != HostError::ok)
    return fail(kLockSideFileName, e);
  made.keep();
  side_ = std::move(file);
  instance_ = side.instance;
  heartbeat_offset_ = side.heartbeat_offset();
  beats_ = 0;
  last_beat_ = host().steady_now();
}

void GroupLock::beat(bool force) const {
  if (!side_.is_open()) return;
  const auto now = host().steady_now();
  if (!force && now - last_beat_ < std::chrono::seconds(kHeartbeatSeconds)) return;
  last_beat_ = now;
  const std::string line = LockSideFile::heartbeat_line(++beats_);
  // Unsynced; handed to the file server now (a client that writes back
  // late would keep the file's time old).
  if (side_.write_at(static_cast<int64_t>(heartbeat_offset_), line.data(), line.size()) ==
      static_cast<int64_t>(line.size()))
    static_cast<void>(side_.checkpoint());
}

bool GroupLock::lose(std::string why) const {
  lost_ = "it is no longer this program's: " + why;
  side_.close();
  return false;
}

bool GroupLock::still_ours(Ask depth) const {
  if (!lost_.empty()) return false;
  if (!handle_.held()) return true;
  const HostError again = handle_.file.hold_again();
  if (again == HostError::locked) return lose("another program holds it now");
  if (again != HostError::ok && again != HostError::invalid)
    return lose(std::string("the file server no longer holds it for this program (") + host_error_text(again) + ")");
  beat(false);
  if (depth == Ask::quick || instance_.empty()) return true;
  // A client of a file server may keep, for a while, the file that stood
  // under the side file's name before this holder renamed its own in (a
  // GlusterFS client caches names for about a second): the server then
  // answers "stale file handle". The name is looked up once more; when the
  // answer stays stale, the lock's own question above (asked of the server)
  // has said that the lock is held, and the side file tells nothing more.
  char text[kLargestSideFile];
  int64_t n = -1;
  HostError opened = HostError::invalid;
  for (int look = 0; look < 2; ++look) {
    File file;
    const unsigned flags = kOpenRead | kOpenInSharedFolder | kOpenNoWait;
    opened = folder_.is_open() ? folder_.open(kLockSideFileName, flags, &file) : HostError::invalid;
    if (opened == HostError::ok) {
      n = file.read_at(0, text, sizeof text);
      if (n >= 0) break;
      continue;  // the read failed: looked up and read once more
    }
    if (opened != HostError::stale_handle) break;
  }
  if (opened == HostError::stale_handle) return true;
  if (opened == HostError::not_found) return lose(std::string("its side file ") + kLockSideFileName + " is gone");
  if (opened != HostError::ok)
    return lose(std::string("its side file ") + kLockSideFileName + " cannot be read (" + host_error_text(opened) + ")");
  if (n < 0) return lose(std::string("its side file ") + kLockSideFileName + " cannot be read");
  if (!side_file_names_instance(std::string_view(text, static_cast<size_t>(n)), instance_))
    return lose(std::string("its side file ") + kLockSideFileName + " names another holder now");
  return true;
}

bool GroupLock::between_steps() const {
  if (!lost_.empty()) return false;
  if (!side_.is_open()) return true;
  if (host().steady_now() - last_beat_ < std::chrono::seconds(kHeartbeatSeconds)) return true;
  return still_ours(Ask::quick);
}

std::optional<bool> GroupLock::still_in_place(GroupFolder& folder) const {
  if (!handle_.held()) return true;
  FileInfo mine, named;
  // The handle is the file this lock made; the name is asked without
  // following a link.
  if (handle_.file.info(&mine) != HostError::ok) return std::nullopt;
  const std::string& path = group_.lock();
  const std::string name = path.substr(path.find_last_of("\\/") + 1);
  const HostError e = folder.stat(name, &named);
  if (e == HostError::not_found) return false;
  if (e != HostError::ok) return std::nullopt;
  return named.device == mine.device && named.inode == mine.inode;
}

Status GroupLock::release() {
  taken_ = false;
  // Asked once more before anything is removed: a lock lost meanwhile
  // leaves lock.xxx and the side file to whoever holds the group now.
  if (handle_.held()) static_cast<void>(still_ours(Ask::full));
  side_.close();
  folder_.close();
  instance_.clear();
  if (!lost_.empty()) {
    // Its own file still, through the handle: left without the read-only
    // mark, as a stale lock file is.
    static_cast<void>(handle_.file.set_attributes(0));
    handle_.file.close();
    return Status::ok;
  }
  return unlock_group(group_, &handle_);
}

Status read_lock_holder(const StoreTarget& group, std::optional<LockHolder>* out) {
  out->reset();
  const std::string& lock_path = group.lock();
  // A plain open for reading: it neither conflicts with the holder's sharing
  // mode nor leaves anything behind. While it is open the file counts as in
  // use; a holder unlocking in that moment leaves a stale file, which the
  // next lock_group removes.
  File file;
  const HostError opened = host().open(lock_path, kOpenRead | kOpenInSharedFolder | kOpenNoWait, &file);
  if (opened == HostError::not_found) return Status::ok;  // no holder
  if (opened != HostError::ok) return Status::failed;
  char text[kLockIdentityRoom + 1] = {};
  const int64_t n = file.read(text, kLockIdentityRoom);
  if (n < 0) return Status::failed;
  std::string identity(text, static_cast<size_t>(n));
  identity = identity.substr(0, identity.find('\0'));
  while (!identity.empty() && (identity.back() == '\n' || identity.back() == '\r')) identity.pop_back();
  LockHolder holder;
  holder.identity = identity;
  if (host().modified_time_text(lock_path, &holder.since) != HostError::ok) holder.since.clear();
  *out = std::move(holder);
  return Status::ok;
}

}  // namespace zarn
