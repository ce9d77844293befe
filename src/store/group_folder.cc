#include "store/group_folder.h"

#include "store/group_lock.h"

#include <cstring>
#include <optional>

#include "base/text_helpers.h"

namespace zarn {

std::string in_progress_name(std::string_view name) {
  std::string out(name);
  const size_t dot = out.rfind('.');
  // A name with no extension, or with a bare dot at its end, gets one appended: "smith" gives
  // "smith._" and "smith." gives "smith.._", both of which is_in_progress_name recognises.
  if (dot == std::string::npos || dot + 1 >= out.size()) return out + "._";
  out[dot + 1] = '_';
  return out;
}

std::string kept_name(std::string_view name) {
  std::string out = in_progress_name(name);
  // rfind cannot fail here, since in_progress_name returns a name with a dot and at least one
  // character after it. A one-letter extension has no second letter to replace: "a.b" becomes
  // "a._" and then "a.__".
  const size_t dot = out.rfind('.');
  if (dot + 2 < out.size()) out[dot + 2] = '_';
  else out += "_";
  return out;
}

bool is_in_progress_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot + 1 < name.size() && name[dot + 1] == '_';
}

bool is_set_aside_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot + 1 < name.size() && name[dot + 1] == '~';
}

namespace {

// The other name of a pair `name` belongs to, or empty.
std::string partner_in(std::string_view name, const std::vector<KeptPair>& kept) {
  const std::string lower = lower_case(name);
  for (const KeptPair& p : kept) {
    if (lower_case(p.name) == lower) return p.kept;
    if (lower_case(p.kept) == lower) return p.name;
  }
  return std::string();
}

// Whether `other`, looked at without following a link, is a plain file and
// the very file `opened` is.
bool names_same_file(GroupFolder& folder, const std::string& other, const FileInfo& opened) {
  if (other.empty() || !folder.has(other)) return false;
  FileInfo there;
  if (folder.stat(other, &there) != HostError::ok) return false;
  return there.is_regular && there.device == opened.device && there.inode == opened.inode;
}

// The name beside the groups that a removal of this group moved its
// history to, when it names the very file `opened` is: the folder above is
// listed for the names the removal gives (removed_history_prefix), each
// looked at without following a link. Empty when there is none.
std::string moved_history_name(const std::string& group_path, const FileInfo& opened, Folder* above) {
  const size_t cut = group_path.find_last_of("\\/");
  if (cut == std::string::npos || cut == 0) return std::string();
  if (host().open_folder(group_path.substr(0, cut), above) != HostError::ok) return std::string();
  const std::string prefix = removed_history_prefix(group_path.substr(cut + 1));
  std::vector<FolderEntry> names;
  if (above->list(&names) != HostError::ok) return std::string();
  for (const FolderEntry& e : names) {
    const std::string lower = lower_case(e.name);
    if (!e.is_regular || lower.compare(0, prefix.size(), prefix) != 0 || lower.size() < 3 ||
        lower.compare(lower.size() - 3, 3, ".zh") != 0)
      continue;
    FileInfo there;
    if (above->stat(e.name, &there) == HostError::ok && there.is_regular && there.device == opened.device &&
        there.inode == opened.inode)
      return e.name;
  }
  return std::string();
}

}  // namespace

NamesVerdict single_name_or_known_pair(GroupFolder& folder, std::string_view name, const FileInfo& opened,
                                       const std::vector<KeptPair>& kept) {
  if (opened.links <= 1) return NamesVerdict::one;
  if (opened.links != 2) return NamesVerdict::refused;
  if (names_same_file(folder, partner_in(name, kept), opened)) return NamesVerdict::kept_pair;
  if (!is_in_progress_name(name) && names_same_file(folder, in_progress_name(name), opened))
    return NamesVerdict::fallback_pair;
  if (lower_case(name) == kHistoryFileName) {
    Folder above;
    if (!moved_history_name(folder.path(), opened, &above).empty()) return NamesVerdict::moved_history;
  }
  return NamesVerdict::refused;
}

std::string removed_history_prefix(std::string_view group) {
  return lower_case(group) + "-removed-";
}

std::string many_names_text(std::string_view name, uint64_t links) {
  return std::string(name) + " has " + std::to_string(links) +
         " names (hard links): a name outside the store's own may be another user's file, so it is not changed";
}

bool GroupFolder::changes_stopped() const { return lock_ != nullptr && lock_->lost(); }

bool durable_by_default() {
  const std::optional<std::string> value = host().env(kSyncVariable);
  if (!value) return true;
  const std::string v = lower_case(*value);
  return !(v == "0" || v == "no" || v == "off" || v == "false");
}

std::string GroupFolder::key_of(std::string_view name) { return lower_case(name); }

bool GroupFolder::inodes_from_server() const {
  if (!inodes_from_server_) {
    MountFacts mount;
    inodes_from_server_ = folder_.mount_facts(&mount) != HostError::ok || zarn::inodes_from_server(mount);
  }
  return *inodes_from_server_;
}

Status GroupFolder::open(const StoreTarget& group, FolderNames names) { return open_path(group.folder(), names); }

Status GroupFolder::open(const char* drive, const char* group) { return open(resolve_group(drive, group)); }

Status GroupFolder::open_path(std::string_view dir_path, FolderNames names) {
  path_ = std::string(dir_path);
  by_lower_.clear();
  missing_.clear();
  inodes_from_server_.reset();
  durable_ = durable_by_default();
  folder_.close();
  const HostError e = host().open_folder(path_, &folder_);
  if (e == HostError::not_found) return Status::not_found;
  if (e != HostError::ok) return Status::open_failed;
  if (names == FolderNames::looked_up) {
    listed_ = false;
    return Status::ok;
  }
  return reread();
}

Status GroupFolder::reread() {
  listed_ = false;
  return read_names();
}

Status GroupFolder::read_names() const {
  if (listed_) return Status::ok;
  std::vector<FolderEntry> listed;
  // Pointers handed out by find, with_prefix or entries die here; callers must not keep an Entry
  // across a reread or a first full read.
  by_lower_.clear();
  missing_.clear();
  listed_ = true;
  // A listing that failed is no answer: nothing is known of the folder.
  if (folder_.list(&listed) != HostError::ok) {
    folder_.close();
    return Status::open_failed;
  }
  for (FolderEntry& e : listed) {
    std::string k = key_of(e.name);
    // Of two names that differ only in case, the one listed later takes the key and the other is
    // not seen.
    by_lower_[k] = Entry{std::move(e.name), e.is_directory, e.is_regular, e.is_link};
  }
  return Status::ok;
}

const GroupFolder::Entry* GroupFolder::look_up(std::string_view name) const {
  const std::string key = key_of(name);
  if (missing_.count(key) != 0) return nullptr;
  const std::string spellings[] = {std::string(name), key, upper_case(name)};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& spelling = spellings[i];
    // A spelling equal to one already tried is skipped: "qv000001.xxx" is its own lower case, so
    // it costs at most two calls, while "Qv000001.xxx" can cost three.
    if ((i > 0 && spelling == spellings[0]) || (i > 1 && spelling == spellings[1])) continue;
    FileInfo info;
    const HostError e = folder_.stat(spelling, &info);
    if (e == HostError::ok)
      return &(by_lower_[key] = Entry{spelling, info.is_directory, info.is_regular, info.is_link});
    if (e != HostError::not_found) {
      // What stands under the name cannot be told this way: the folder is
      // read (and a failure there closes it, so that nothing goes on).
      if (read_names() != Status::ok) return nullptr;
      // listed_ is set by now, so find answers from the map and does not come back here.
      return find(name);
    }
  }
  missing_.insert(key);
  return nullptr;
}

const GroupFolder::Entry* GroupFolder::find(std::string_view name) const {
  auto it = by_lower_.find(key_of(name));
  if (it != by_lower_.end()) return &it->second;
  return listed_ ? nullptr : look_up(name);
}

std::vector<const GroupFolder::Entry*> GroupFolder::with_prefix(std::string_view prefix) const {
  if (read_names() != Status::ok) return {};
  std::vector<const Entry*> out;
  const std::string p = key_of(prefix);
  // The map is sorted, so keys sharing the prefix stand together from lower_bound on and the walk
  // can end at the first that differs.
  for (auto it = by_lower_.lower_bound(p); it != by_lower_.end() && it->first.compare(0, p.size(), p) == 0; ++it)
    out.push_back(&it->second);
  return out;
}

std::vector<const GroupFolder::Entry*> GroupFolder::entries() const {
  if (read_names() != Status::ok) return {};
  std::vector<const Entry*> out;
  out.reserve(by_lower_.size());
  for (const auto& [k, e] : by_lower_) out.push_back(&e);
  return out;
}

std::vector<std::pair<int, std::string>> GroupFolder::revision_files(std::string_view key) const {
  std::vector<std::pair<int, std::string>> out;
  const std::string prefix = "qv" + std::string(key) + ".r";
  if (!listed_) {
    // The hundred names a model's revision files can have, each asked for:
    // the same few calls whatever the size of the folder.
    for (int n = 0; n < 100; ++n) {
      const char digits[3] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), '\0'};
      const Entry* e = find(prefix + digits);
      if (e && !e->is_directory) out.emplace_back(n, e->name);
      if (listed_) return revision_files(key);  // a name could not be asked for: the folder was read
    }
    return out;
  }
  for (const Entry* e : with_prefix(prefix)) {
    const std::string lower = key_of(e->name);
    if (e->is_directory || lower.size() != prefix.size() + 2) continue;
    const char a = lower[prefix.size()], b = lower[prefix.size() + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') continue;
    out.emplace_back((a - '0') * 10 + (b - '0'), e->name);
  }
  return out;
}

std::string GroupFolder::disk_name(std::string_view name) const {
  const Entry* e = find(name);
  return e ? e->name : std::string(name);
}

void GroupFolder::added(std::string_view name) {
  by_lower_[key_of(name)] = Entry{std::string(name), false, true, false};
  missing_.erase(key_of(name));
}

void GroupFolder::removed(std::string_view name) {
  by_lower_.erase(key_of(name));
  // After a full listing, absence from the map says enough; before it, the name must be noted as
  // missing or the next find would ask the host again.
  if (!listed_) missing_.insert(key_of(name));
}

void GroupFolder::appeared(std::string_view name) {
  // Made by a program that did not wait for the lock: listed as what it is,
  // and as nothing the store may use when that cannot be told.
  FileInfo info;
  // If the stat fails the entry keeps all three flags false: has() still says the name is taken,
  // but is_regular keeps it out of revision_files.
  Entry entry{std::string(name), false, false, false};
  if (folder_.stat(name, &info) == HostError::ok) entry = Entry{std::string(name), info.is_directory, info.is_regular, info.is_link};
  by_lower_[key_of(name)] = std::move(entry);
}

HostError GroupFolder::create(std::string_view name, File* out, bool marked) {
  // A name that exists in another case is the same name on the store's
  // file system: it is not made a second time beside it.
  if (has(name)) return HostError::exists;
  const unsigned flags = kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | (marked ? kOpenMarked : 0u);
  const HostError e = folder_.open(name, flags, out);
  if (e == HostError::ok) added(name);
  // Made meanwhile by a program that did not take the lock: not ours.
  if (e == HostError::exists) appeared(name);
  return e;
}

HostError GroupFolder::open_file(std::string_view name, unsigned flags, File* out) {
  if (flags & (kOpenWrite | kOpenCreate | kOpenTruncate | kOpenAppend)) return HostError::access_denied;
  return open_any(name, flags, out, nullptr);
}

HostError GroupFolder::open_any(std::string_view name, unsigned flags, File* out, FileInfo* opened) {
  const bool changing = (flags & (kOpenWrite | kOpenTruncate | kOpenAppend)) != 0;
  // A file is cut only once its names allow it to be changed at all.
  const std::string on_disk = disk_name(name);
  const HostError e = folder_.open(on_disk, flags & ~static_cast<unsigned>(kOpenTruncate), out);
  if (e == HostError::ok && (flags & kOpenCreate) && !has(name)) added(name);
  if (e == HostError::not_found) removed(name);
  if (e != HostError::ok) return e;
  FileInfo info;
  if (changing) {
    if (const HostError vetted = vet_names(on_disk, out, &info); vetted != HostError::ok) return vetted;
  } else if (opened) {
    if (const HostError asked = out->info(&info); asked != HostError::ok) {
      out->close();
      return asked;
    }
  }
  if ((flags & kOpenTruncate) && info.size != 0) {
    if (const HostError cut = out->truncate(0); cut != HostError::ok) {
      out->close();
      return cut;
    }
    info.size = 0;
  }
  if (opened) *opened = info;
  return HostError::ok;
}

HostError GroupFolder::vet_names(const std::string& name, File* file, FileInfo* opened) {
  auto refuse = [&](HostError e) {
    file->close();
    return e;
  };
  if (const HostError e = file->info(opened); e != HostError::ok) return refuse(e);
  switch (single_name_or_known_pair(*this, name, *opened, kept_pairs_)) {
    case NamesVerdict::one:
    case NamesVerdict::kept_pair: return HostError::ok;
    case NamesVerdict::fallback_pair: {
      // What an interrupted change left under the in-progress name goes, as
      // the next lock holder removes every such name; then the file must
      // have this one name alone.
      const HostError gone = remove(in_progress_name(name));
      if (gone != HostError::ok && gone != HostError::not_found) return refuse(gone);
      if (const HostError e = file->info(opened); e != HostError::ok) return refuse(e);
      if (opened->links <= 1) return HostError::ok;
      break;
    }
    case NamesVerdict::moved_history: {
      Folder above;
      const std::string moved = moved_history_name(path_, *opened, &above);
      if (!moved.empty()) {
        const HostError gone = above.remove(moved);
        if (gone != HostError::ok && gone != HostError::not_found) return refuse(gone);
        if (durable_) static_cast<void>(above.sync_names());
      }
      if (const HostError e = file->info(opened); e != HostError::ok) return refuse(e);
      if (opened->links <= 1) return HostError::ok;
      break;
    }
    case NamesVerdict::refused: break;
  }
  refusal_ = many_names_text(name, opened->links);
  return refuse(HostError::many_names);
}

HostError GroupFolder::set_attributes(std::string_view name, uint8_t attributes) {
  const std::string on_disk = disk_name(name);
  File file;
  const HostError e = folder_.open(on_disk, kOpenRead | kOpenInSharedFolder | kOpenNoWait, &file);
  // A file this process may change but not read (one it made write-only)
  // is changed by its name, which the folder does without following a link.
  if (e == HostError::access_denied) return folder_.set_attributes(on_disk, attributes);
  if (e != HostError::ok) return e;
  FileInfo info;
  if (const HostError vetted = vet_names(on_disk, &file, &info); vetted != HostError::ok) return vetted;
  const HostError set = file.set_attributes(attributes);
  const HostError closed = file.close();
  return set != HostError::ok ? set : closed;
}

HostError GroupFolder::remove(std::string_view name) {
  // The lock file alone keeps the lock's rule: it is not removed while a
  // holder has it (every other file goes whatever holds it open).
  const std::string on_disk = disk_name(name);
  const HostError e = is_lock_file_name(on_disk) ? folder_.remove_lock_file(on_disk) : folder_.remove(on_disk);
  if (e != HostError::ok && e != HostError::not_found && !(e == HostError::locked && is_lock_file_name(on_disk)))
    removal_failure_ = "cannot remove " + on_disk + ": " + host_error_text(e);
  if (e == HostError::ok || e == HostError::not_found) removed(name);
  return e;
}

HostError GroupFolder::move_up_new(std::string_view name, std::string_view to) {
  const HostError e = folder_.move_up_new(disk_name(name), to);
  if (e == HostError::ok || e == HostError::not_found) removed(name);
  return e;
}

HostError GroupFolder::rename(std::string_view from, std::string_view to) {
  // An existing target keeps its spelling on disk, so a rename to "smith00.xxx" replaces a known
  // "SMITH00.XXX" rather than standing beside it.
  const std::string target = disk_name(to);
  const HostError e = folder_.rename(disk_name(from), target);
  if (e == HostError::ok) {
    // The order matters when both names differ only in case: they share one key, and removing last
    // would drop the entry just added.
    removed(from);
    added(target);
  }
  if (e == HostError::not_found) removed(from);  // both names are in this folder: `from` went
  return e;
}

HostError GroupFolder::link(std::string_view existing, std::string_view name) {
  if (has(name)) return HostError::exists;
  const HostError e = folder_.link(disk_name(existing), name);
  if (e == HostError::ok) added(name);
  if (e == HostError::exists) appeared(name);
  return e;
}

HostError GroupFolder::rename_new(std::string_view from, std::string_view to) {
  // This also refuses a rename that only changes case, because has() finds the file itself under
  // `to`.
  if (has(to)) return HostError::exists;
  const HostError e = folder_.rename_new(disk_name(from), to);
  if (e == HostError::ok) {
    removed(from);
    added(to);
  }
  if (e == HostError::not_found) removed(from);
  if (e == HostError::exists) appeared(to);
  return e;
}

}  // namespace zarn
