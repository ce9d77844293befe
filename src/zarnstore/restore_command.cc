// zarnstore restore: a backup made by zarnstore backup put back as a group
// that does not exist yet. Its files are written into a new folder beside
// the store's groups under a name that no program takes for a group (a
// group is a name of up to four characters without an extension), each one
// checked against the manifest; only when every file is whole is the folder
// given its access, made durable and renamed into place, exclusively.
// Anything else leaves nothing behind. No member is written past what its
// header, its kind of file and the manifest allow, nor the members together
// past the free space of the store's disk.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <utility>

#include "base/text_helpers.h"
#include "platform/host.h"
#include "store/file_access.h"
#include "store/file_hash.h"
#include "store/group_control.h"
#include "store/group_history.h"
#include "store/group_session.h"
#include "store/lock_side_file.h"
#include "store/model_files.h"
#include "store/model_verify.h"
#include "store/store_target.h"
#include "zarnstore/backup_archive.h"
#include "zarnstore/backup_manifest.h"
#include "zarnstore/group_check.h"
#include "zarnstore/group_guard.h"
#include "zarnstore/group_verify.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/table_output.h"
#include "base/utc_time.h"
#include "store/free_name.h"

namespace zarn {

namespace {

constexpr const char* kCommand = "restore";
constexpr const char* kReplace = "--replace-group";
// Far more than the manifest of the largest group (100 users of 9999 models
// with their revision files) needs.
constexpr int64_t kManifestLimit = 256 * 1024 * 1024;

const char kHelp[] =
    "Puts the backup FILE (made by 'zarnstore backup'; - reads standard input)\n"
    "into the group D:GRP, which must not exist. The files are written into a\n"
    "new folder beside the groups, GRP.restore-<UTC time>, which no program\n"
    "takes for a group; every file is checked against the archive's manifest\n"
    "(its size and XXH3-128 hash; a file the manifest does not list, one it\n"
    "lists that is missing, and a member that is no plain file or whose name is\n"
    "no plain name of a group folder refuse the archive). A member larger than\n"
    "the manifest says, than a file of its kind can be, or than the free space\n"
    "of the store's disk left by those before it, is refused before it is\n"
    "written. The new group folder gets the permission bits and setgid the\n"
    "backup recorded (from a backup that recorded none: those of a new group\n"
    "folder there, never wider than the store folder), and no restored file\n"
    "gives its group or others more than that folder lets them have. Only then\n"
    "is the folder made durable and renamed to GRP, never over a group that\n"
    "appeared meanwhile. A damaged, truncated or refused archive leaves\n"
    "nothing. Ends with the check of the restored group (as 'zarnstore\n"
    "check') and, under its lock, its verify (as 'zarnstore verify', from the hashes the manifest\n"
    "proved: no file is read again; only the models that are not ok are\n"
    "listed) and a \"restore\" event in its history (bytes: all restored).\n"
    "A model whose files differ from its last event is told, and the group is\n"
    "left as restored: it is a faithful copy of what the backup holds.\n"
    "\n"
    "Options:\n"
    "  --replace-group  an existing group D:GRP is first moved aside, under its\n"
    "                   lock, as GRP.old-<UTC time> beside it (no program takes\n"
    "                   that for a group; remove it when it is no longer wanted)\n"
    "\n"
    "Exit status: 0 restored, checked and verified; 1 refused or failed\n"
    "(nothing was restored), or the check of the restored group found a\n"
    "problem, or its verify found a model changed or damaged; 2 the lock of the\n"
    "group to be replaced, or of the restored group, could not be taken; 64\n"
    "usage error.\n";

// The DOS attributes a member's permission bits carry (as backup wrote
// them, and as Samba's mapping reads them).
uint8_t member_attributes(unsigned mode) {
  uint8_t attributes = 0;
  if ((mode & 0200) == 0) attributes |= kAttrReadOnly;
  if (mode & 0100) attributes |= kAttrArchive;
  if (mode & 0010) attributes |= kAttrSystem;
  if (mode & 0001) attributes |= kAttrHidden;
  return attributes;
}

// The folder the backup is written into: removed with everything in it
// unless it was put in place.
class RestoreFolder {
 public:
  RestoreFolder() = default;
  ~RestoreFolder() {
    if (path_.empty() || kept_) return;
    std::vector<FolderEntry> names;
    if (folder_.list(&names) == HostError::ok)
      for (const FolderEntry& e : names) static_cast<void>(folder_.remove(e.name));
    folder_.close();
    static_cast<void>(host().remove_dir(path_));
  }
  RestoreFolder(const RestoreFolder&) = delete;
  RestoreFolder& operator=(const RestoreFolder&) = delete;

  // Makes a new folder `name` in the store root `root`, shut to all but
  // its owner until it is put in place; made() tells what it was made as
  // (the access and group that a new folder there gets). exists when the
  // name is taken.
  HostError make(const std::string& root, const std::string& name) {
    const std::string path = root + "\\" + name;
    if (const HostError e = host().make_dir(path); e != HostError::ok) return e;
    path_ = path;
    name_ = name;
    if (const HostError e = host().open_folder(path, &folder_); e != HostError::ok) return e;
    if (const HostError e = folder_.info(&made_); e != HostError::ok) return e;
    return shut(made_.permissions & 02000);
  }
  // The folder's own bits while it is written: its owner's alone, with
  // `setgid` (so that the files made in it take its group as the group
  // folder's files will).
  HostError shut(unsigned setgid) { return folder_.set_permissions(0700 | (setgid & 02000)); }
  Folder& folder() { return folder_; }
  const FileInfo& made() const { return made_; }
  const std::string& name() const { return name_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  std::string name_;
  Folder folder_;
  FileInfo made_;
  bool kept_ = false;
};

// A store root that the restore made, removed again when nothing came of it.
struct MadeRoot {
  std::string path;
  bool made = false;
  ~MadeRoot() {
    if (made) static_cast<void>(host().remove_dir(path));
  }
};

// The first bytes of each file kept for verify's and check's look at a
// model file's header: a tagged header's entry area ends before them.
constexpr size_t kHeadRoom = 64;
static_assert(kHeadRoom >= kModelHeadSpan);

struct Extracted {
  int64_t size = 0;
  FileHash hash;
  std::vector<uint8_t> head;  // the first kHeadRoom bytes (fewer for a short file)
};

// The first bytes of the restored files, as written and proved against the
// manifest, for the check of the restored group: it reads no model file
// again.
class RestoredHeads : public KnownFileHeads {
 public:
  explicit RestoredHeads(const std::map<std::string, Extracted>& files) : files_(files) {}
  const std::vector<uint8_t>* head_of(std::string_view name, int64_t* length) const override {
    const auto it = files_.find(std::string(name));
    if (it == files_.end()) return nullptr;
    *length = it->second.size;
    return &it->second.head;
  }

 private:
  const std::map<std::string, Extracted>& files_;
};

// The hashes of the restored models' files as the extraction took them,
// each proven against the manifest: the files are not read a second time.
class RestoredModelFiles : public ModelFileSource {
 public:
  explicit RestoredModelFiles(const std::map<std::string, Extracted>& files) {
    for (const auto& [name, got] : files) by_lower_.emplace(lower_case(name), &got);
  }
  ModelFileHashes files_of(std::string_view key) override {
    ModelFileHashes found;
    const std::string model_name = model_file_name(key, "xxx");
    const auto model = by_lower_.find(model_name);
    if (model == by_lower_.end()) {
      found.damage = "model file " + model_name + " is missing";
      return found;
    }
    const Extracted& m = *model->second;
    found.damage = model_head_problem(model_name, m.head.data(), static_cast<int64_t>(m.head.size()), m.size, key);
    if (!found.damage.empty()) return found;
    found.files.emplace_back("xxx", m.hash);
    found.bytes = m.size;
    // "qv000001.r03": by_lower_ is in name order, and so in number order.
    const std::string prefix = model_file_name(key, "r");
    for (auto it = by_lower_.lower_bound(prefix); it != by_lower_.end() && it->first.rfind(prefix, 0) == 0; ++it) {
      const std::string& name = it->first;
      if (name.size() != prefix.size() + 2 || !is_digit(name[prefix.size()]) || !is_digit(name[prefix.size() + 1]))
        continue;
      found.files.emplace_back(name.substr(prefix.size() - 1), it->second->hash);
      found.bytes += it->second->size;
    }
    return found;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  std::map<std::string, const Extracted*> by_lower_;
};

// The largest member of each kind of file: the control file and the index
// files by what their forms can hold (with room to spare for what an old
// program padded), every other file by a bound far above the 4 GiB that a
// transfer file's sizes let a model have.
constexpr int64_t kControlLimit = 64 * 1024;
constexpr int64_t kIndexLimit = 1024 * 1024;
constexpr int64_t kMemberLimit = int64_t{64} << 30;

int64_t member_limit(const std::string& name) {
  const std::string lower = lower_case(name);
  if (lower == lower_case(kControlFileName)) return kControlLimit;
  if (lower.size() > 6 && lower.compare(lower.size() - 6, 6, "00.xxx") == 0) return kIndexLimit;
  return kMemberLimit;
}

// What a restored file may give its group and others, from the bits its
// new file was made with (the creation mask played its part): the group's
// read and write where the group folder lets its group write (as the store
// shares every file it makes there), and never more than the folder lets
// each class have; the execute bits, which carry the attributes, as made.
unsigned restored_access(const FileInfo& made, const FileInfo& folder, unsigned access) {
  unsigned bits = made.permissions & 0777;
  if ((access & 0020) && made.group_id == folder.group_id) bits |= 0060;
  return access_within_folder(bits, access);
}

// The members of an archive written into the restore folder, each bounded
// before a byte of it is written, and the manifest and hashes read.
class Extraction {
 public:
  Extraction(ArchiveReader& archive, RestoreFolder& into, unsigned default_access)
      : archive_(archive), into_(into), access_(default_access) {}

  // Empty on success, else why the archive is refused.
  std::string run(Manifest* manifest, std::map<std::string, Extracted>* files);
  // The access the group folder gets: the recorded one, or the default.
  unsigned access() const { return access_; }

 private:
  std::string start();
  std::string read_text(const ArchiveMember& m, std::string* text);
  std::string take_manifest(const ArchiveMember& m, bool first);
  std::string take_hashes(const ArchiveMember& m);
  std::string bound(const ArchiveMember& m);
  std::string take_file(const ArchiveMember& m);
  std::string prove() const;

  ArchiveReader& archive_;
  RestoreFolder& into_;
  unsigned access_;
  Memory buffer_;
  FileInfo folder_;
  int64_t free_ = 0;       // on the store's disk when the restore began
  int64_t promised_ = 0;   // the sizes of the members so far
  Manifest manifest_;
  FileHash manifest_hash_;
  bool manifest_read_ = false;
  bool hashes_read_ = false;
  bool prepared_ = false;  // the folder made ready for the files
  std::map<std::string, int64_t> listed_;  // version 2: the manifest's sizes
  std::map<std::string, std::string> by_lower_;  // names compared as the store compares them
  std::map<std::string, Extracted> files_;
};

std::string Extraction::start() {
  buffer_ = host().allocate(kHashReadSize);
  if (!buffer_) return host_error_text(HostError::no_memory);
  if (const HostError e = into_.folder().free_space(&free_); e != HostError::ok)
    return std::string("cannot tell the free space of the store's disk: ") + host_error_text(e);
  return std::string();
}

std::string Extraction::read_text(const ArchiveMember& m, std::string* text) {
  if (m.size > kManifestLimit) return "its " + m.name + " is too large";
  text->assign(static_cast<size_t>(m.size), '\0');
  int64_t at = 0;
  while (at < m.size) {
    const int64_t n = archive_.read(text->data() + at, static_cast<size_t>(m.size - at));
    if (n < 0) return archive_.error();
    if (n == 0) return "the archive is cut short in its " + m.name;
    at += n;
  }
  return std::string();
}

// The manifest comes first (version 2: it bounds every member after it) or
// last (version 1: each member was bounded by its header alone).
std::string Extraction::take_manifest(const ArchiveMember& m, bool first) {
  std::string text;
  if (std::string why = read_text(m, &text); !why.empty()) return why;
  std::string why;
  if (!parse_manifest(text, &manifest_, &why)) return why;
  manifest_hash_ = hash_bytes(text.data(), text.size());
  manifest_read_ = true;
  if (manifest_.version >= 2) {
    if (!first) return std::string("its manifest is not its first member, where a backup writes it");
    int64_t total = 0;
    for (const ManifestFile& f : manifest_.files) {
      listed_[f.name] = f.size;
      total += f.size;
    }
    if (total > free_)
      return "its files need " + std::to_string(total) + " bytes, and the store's disk has " + std::to_string(free_) +
             " free";
    if (manifest_.access) access_ = *manifest_.access & 02777;
  }
  return std::string();
}

std::string Extraction::take_hashes(const ArchiveMember& m) {
  if (!manifest_read_ || manifest_.version < 2) return "its " + m.name + " belongs to no manifest that came first";
  std::string text;
  if (std::string why = read_text(m, &text); !why.empty()) return why;
  std::string why;
  if (!parse_hashes(text, manifest_hash_, &manifest_, &why)) return why;
  hashes_read_ = true;
  return std::string();
}

// A member's size, from its header, against what the manifest lists, what a
// file of its kind can hold and what the store's disk has left.
std::string Extraction::bound(const ArchiveMember& m) {
  if (manifest_read_) {  // one that came first: a manifest read last has no member after it
    const auto l = listed_.find(m.name);
    if (l == listed_.end()) return "the member " + m.name + " is not listed in the manifest";
    if (l->second != m.size)
      return "the member " + m.name + " holds " + std::to_string(m.size) + " bytes by its header, the manifest says " +
             std::to_string(l->second);
  }
  if (m.size > member_limit(m.name))
    return "the member " + m.name + " holds " + std::to_string(m.size) + " bytes by its header, more than a file " +
           "of its kind can (" + std::to_string(member_limit(m.name)) + ")";
  if (m.size > free_ - promised_)
    return "the member " + m.name + " holds " + std::to_string(m.size) + " bytes by its header, more than the " +
           std::to_string(free_ - promised_) + " the store's disk has free";
  promised_ += m.size;
  return std::string();
}

std::string Extraction::take_file(const ArchiveMember& m) {
  if (!prepared_) {
    // The files take the folder's group as the group folder's files will.
    if (const HostError e = into_.shut(access_); e != HostError::ok)
      return std::string("cannot set the access of the new folder: ") + host_error_text(e);
    if (const HostError e = into_.folder().info(&folder_); e != HostError::ok)
      return std::string("cannot look at the new folder: ") + host_error_text(e);
    prepared_ = true;
  }
  const uint8_t attributes = member_attributes(m.mode);
  const bool marked = attributes == (kAttrHidden | kAttrArchive);
  File file;
  const unsigned flags = kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | (marked ? kOpenMarked : 0u);
  if (const HostError e = into_.folder().open(m.name, flags, &file); e != HostError::ok)
    return "cannot write " + m.name + ": " + host_error_text(e);
  FileInfo made;
  HostError narrowed = file.info(&made);
  if (narrowed == HostError::ok && restored_access(made, folder_, access_) != made.permissions)
    narrowed = file.set_permissions(restored_access(made, folder_, access_));
  if (narrowed != HostError::ok) return "cannot set the access of " + m.name + ": " + host_error_text(narrowed);
  FileHasher hasher;
  if (!hasher.ready()) return host_error_text(HostError::no_memory);
  int64_t written = 0;
  std::vector<uint8_t> head;
  while (written < m.size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(m.size - written, kHashReadSize));
    const int64_t n = archive_.read(buffer_.get(), want);
    if (n < 0) return archive_.error();
    if (n == 0) break;
    hasher.add(buffer_.get(), static_cast<size_t>(n));
    // The archive may hand the bytes over in pieces of any size.
    if (head.size() < kHeadRoom)
      head.insert(head.end(), buffer_.get(),
                  buffer_.get() + std::min<size_t>(static_cast<size_t>(n), kHeadRoom - head.size()));
    if (file.write(buffer_.get(), static_cast<size_t>(n)) != n) {
      const std::string why = file.write_error_text();
      return "cannot write " + m.name + ": " + (why.empty() ? host_error_text(HostError::io_error) : why);
    }
    written += n;
  }
  if (written != m.size) return "the archive is cut short in " + m.name;
  if (!marked) {
    if (const HostError e = file.set_attributes(attributes); e != HostError::ok)
      return "cannot set the attributes of " + m.name + ": " + host_error_text(e);
  }
  if (const HostError e = file.close(); e != HostError::ok) return "cannot write " + m.name + ": " + host_error_text(e);
  files_[m.name] = Extracted{written, hasher.result(), std::move(head)};
  return std::string();
}

// Every file as the manifest lists it, and nothing else.
std::string Extraction::prove() const {
  if (!manifest_read_) return std::string("it has no manifest ") + kManifestName + ": it is no backup of zarnstore";
  if (manifest_.version >= 2 && !hashes_read_)
    return std::string("it has no ") + kHashesName + " after its files: the archive is cut short";
  std::map<std::string, const ManifestFile*> listed;
  for (const ManifestFile& f : manifest_.files) listed[f.name] = &f;
  for (const auto& [name, got] : files_) {
    const auto l = listed.find(name);
    if (l == listed.end()) return "the member " + name + " is not listed in the manifest";
    if (l->second->size != got.size)
      return name + " holds " + std::to_string(got.size) + " bytes, the manifest says " +
             std::to_string(l->second->size);
    if (!(l->second->hash == got.hash)) return name + " differs from the file the manifest lists (its hash)";
  }
  for (const ManifestFile& f : manifest_.files)
    if (files_.find(f.name) == files_.end()) return "the manifest lists " + f.name + ", which the archive lacks";
  return std::string();
}

std::string Extraction::run(Manifest* manifest, std::map<std::string, Extracted>* files) {
  if (std::string why = start(); !why.empty()) return why;
  bool first = true;
  for (;; first = false) {
    ArchiveMember m;
    const ArchiveReader::Next next = archive_.next(&m);
    if (next == ArchiveReader::Next::failed) return archive_.error();
    if (next == ArchiveReader::Next::end) break;
    if (hashes_read_) return "the member " + m.name + " follows the hashes, which a backup writes last";
    if (manifest_read_ && manifest_.version < 2)
      return "the member " + m.name + " follows the manifest, which a backup of its form writes last";
    if (!m.is_file || m.is_sparse || !m.size_known || m.size < 0)
      return "the member " + m.name + " is no plain file (a folder, a link, a device or a pipe): a backup holds none";
    std::string why;
    if (m.name == kManifestName && !manifest_read_) {
      why = take_manifest(m, first);
    } else if (m.name == kHashesName) {
      why = take_hashes(m);
    } else if (!is_carried_name(m.name) || is_left_out_of_backup(m.name)) {
      why = "the member " + m.name + " is no name of a file a backup carries (a path, an absolute name, \"..\", "
            "a lock, journal or half-made file)";
    } else if (!by_lower_.emplace(lower_case(m.name), m.name).second) {
      why = "the archive holds " + m.name + " twice";
    } else if (why = bound(m); why.empty()) {
      why = take_file(m);
    }
    if (!why.empty()) return why;
  }
  if (std::string why = prove(); !why.empty()) return why;
  *manifest = std::move(manifest_);
  *files = std::move(files_);
  return std::string();
}

// The name under which a folder of the store root stands, found without
// regard to case as every name of the store; empty when there is none.
// More than one (GRP1 and grp1 on a file system that tells case) is an
// error: which one is the group cannot be told.
HostError group_on_disk(Folder& root, const std::string& group_name, std::string* out) {
  out->clear();
  std::vector<FolderEntry> names;
  if (const HostError e = root.list(&names); e != HostError::ok) return e;
  for (const FolderEntry& e : names) {
    if (lower_case(e.name) != group_name) continue;
    if (!out->empty()) return HostError::exists;
    *out = e.name;
  }
  return HostError::ok;
}

// "grp1.old-20260314T101500Z": a free name in the root for `kind`.
template <typename Try>
HostError with_free_name(const std::string& group_name, const char* kind, const std::string& stamp, Try&& attempt,
                         std::string* name) {
  return zarn::with_free_name(group_name + "." + kind + "-" + stamp, "", std::forward<Try>(attempt), name);
}

// The access of a restored group folder when its backup recorded none:
// what a new folder in the store root was made with, never wider than the
// store root itself.
unsigned default_access(const FileInfo& made, const FileInfo& root) {
  return (made.permissions & root.permissions & 0777) | (made.permissions & 02000);
}

// The folder of the group to be moved aside, opened before it moves, so
// that its lock file can be let go there afterwards, wherever its name
// then points; none unless the folder opened is the one under the group's
// name in the store folder.
Folder open_group_folder(Folder& root, const std::string& root_path, const std::string& on_disk) {
  Folder opened;
  FileInfo in_root, held;
  if (root.stat(on_disk, &in_root) != HostError::ok || !in_root.is_directory ||
      host().open_folder(root_path + "\\" + on_disk, &opened) != HostError::ok || opened.info(&held) != HostError::ok ||
      held.device != in_root.device || held.inode != in_root.inode)
    return Folder();
  return opened;
}

// The restored group's models against its history, from the hashes the
// extraction proved (no file is read again), and the restore's own event,
// under the new group's lock. A model whose files differ from its last
// event is told, and the status is 1: the group is left as restored, a
// faithful copy of what the backup held.
Exit verify_and_record(const StoreLocation& location, const std::map<std::string, Extracted>& files, int64_t bytes,
                       const RunContext& context) {
  const StoreTarget group = resolve_group(location);
  const std::string where = location_text(location);
  GroupGuard guard(location);
  if (const Exit locked = guard.take(context.out); locked != kExitSuccess) {
    static_cast<void>(command_error(where + " was restored, but another program locked it before it was verified "
                                    "and its history told of the restore: run 'zarnstore verify' on it"));
    return locked;
  }
  GroupSession session;
  // Only the history is read through the folder: its names are looked up,
  // not read (the folder was just written, ten thousand names for a group
  // of 9999 models).
  if (session.open(guard.lock(), group, FolderNames::looked_up) != Status::ok)
    return command_error("cannot read the group folder of the restored group " + where);
  GroupVerify verify;
  if (const std::string why = verify.start(group, session.folder()); !why.empty())
    return command_error("cannot verify the restored group: " + why);
  RestoredModelFiles source(files);
  const LineWriter writer;
  std::string text;
  verify.run(source, [&](const VerifiedModel& v) {
    if (v.finding.result == VerifyResult::ok || v.finding.result == VerifyResult::unrecorded) return;
    text += "  " + std::string(group.drive()) + ":" + group.group() + "," + v.model.location.user + "  " +
            writer.shown(model_name_text(context.layout, v.model)) + "  " +
            std::string(v.model.key, strnlen(v.model.key, sizeof v.model.key)) + "  " + v.finding.text();
    if (v.finding.result == VerifyResult::changed) text += ": " + v.finding.detail;
    text += "\n";
  });
  host().write_console(ConsoleStream::out, "verify: " + verify_counts_text(verify.counts()) + "\n" + text);
  std::vector<HistoryEvent> events(1);
  events[0].operation = "restore";
  events[0].group = group.group();
  events[0].bytes = bytes;
  const HostError recorded = append_history(session.unjournaled(Unjournaled::history_line), events);
  const Status finished = session.finish();
  if (recorded != HostError::ok)
    return command_error(std::string("cannot add the restore to the group's history: ") + host_error_text(recorded));
  if (finished != Status::ok) return command_error("the restored group's journal could not be ended");
  return verify.counts().clean() ? kExitSuccess : kExitFailure;
}

Exit run(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext& context) {
  if (operands.size() != 2) return usage_error(kCommand, "restore needs a backup file and a group, as grp1.tar c:grp1");
  const std::string& path = operands[0];
  StoreLocation location;
  if (!parse_group_location(operands[1], &location)) return usage_error(kCommand, "not a group: '" + operands[1] + "'");
  const bool replace = options.find(kReplace) != options.end();
  const std::string where = location_text(location);
  const StoreTarget group = resolve_group(location);
  const std::string& folder = group.folder();
  const std::string group_name = lower_case(folder.substr(folder.find_last_of("\\/") + 1));
  const std::string shown = path == "-" ? std::string("standard input") : path;
  auto refuse = [&](const std::string& why) {
    return command_error("cannot restore " + shown + " into " + where + ": " + why + "; nothing was restored");
  };

  FileInfo existing;
  const HostError looked = host().stat(folder, &existing);
  if (looked != HostError::ok && looked != HostError::not_found)
    return refuse(std::string("cannot look for the group: ") + host_error_text(looked));
  const bool exists = looked == HostError::ok;
  if (exists && !replace)
    return command_error(where + " exists: restore makes a new group (" + kReplace +
                         " moves the existing one aside first)");

  MadeRoot root_made{group.root()};
  if (!exists) root_made.made = host().make_dir(group.root()) == HostError::ok;
  Folder root;
  if (const HostError e = host().open_folder(group.root(), &root); e != HostError::ok)
    return refuse("cannot open the store folder " + group.root() + ": " + host_error_text(e));

  File in;
  const HostError opened =
      path == "-" ? host().open_standard(StandardStream::input, &in) : host().open(path, kOpenRead, &in);
  if (opened != HostError::ok) return refuse(std::string("cannot open it: ") + host_error_text(opened));

  const std::string stamp = utc_time_now(UtcForm::compact);
  RestoreFolder into;
  std::string into_name;
  if (const HostError e = with_free_name(
          group_name, "restore", stamp, [&](const std::string& name) { return into.make(group.root(), name); },
          &into_name);
      e != HostError::ok)
    return refuse(std::string("cannot make a folder beside the groups: ") + host_error_text(e));

  FileInfo root_info;
  if (const HostError e = root.info(&root_info); e != HostError::ok)
    return refuse("cannot look at the store folder " + group.root() + ": " + host_error_text(e));

  ArchiveReader archive;
  if (!archive.open(in)) return refuse(archive.error());
  Manifest manifest;
  std::map<std::string, Extracted> files;
  Extraction extraction(archive, into, default_access(into.made(), root_info));
  if (const std::string why = extraction.run(&manifest, &files); !why.empty()) return refuse(why);
  // The group folder's access before it is a group, and durable before it
  // is put in place: every file's bytes and the folder's names, in one sync
  // of the file system (a sync of each file's bytes costs a disk flush per
  // file, twenty times what the restore does else for a group of small
  // models).
  if (const HostError e = into.folder().set_permissions(extraction.access()); e != HostError::ok)
    return refuse(std::string("cannot set the access of the new group folder: ") + host_error_text(e));
  if (const HostError e = into.folder().sync(); e != HostError::ok)
    return refuse(std::string("cannot make the restored files durable: ") + host_error_text(e));

  // The group that is replaced goes aside under its own lock, so that no
  // program is in the middle of a change of it.
  std::optional<GroupGuard> old_group;
  Folder old_folder;
  std::string aside;
  if (exists) {
    old_group.emplace(location);
    if (const Exit locked = old_group->take_as_is(context.out); locked != kExitSuccess) {
      static_cast<void>(command_error("nothing was restored, and " + where + " is as it was"));
      return locked;
    }
    std::string on_disk;
    if (const HostError e = group_on_disk(root, group_name, &on_disk); e != HostError::ok || on_disk.empty())
      return refuse("cannot tell which folder is the group " + where);
    old_folder = open_group_folder(root, group.root(), on_disk);
    // The group goes aside only while its lock is still this program's (a
    // file server may have dropped it meanwhile, and another program may be
    // changing the group now): lost, nothing more is changed.
    if (!old_group->lock().still_ours(GroupLock::Ask::full))
      return refuse("the group lock of " + where + " was lost before the group could be moved aside");
    if (const HostError e = with_free_name(
            group_name, "old", stamp, [&](const std::string& name) { return root.rename_new(on_disk, name); }, &aside);
        e != HostError::ok)
      return refuse(std::string("cannot move the group aside: ") + host_error_text(e));
  }
  std::string standing;
  if (const HostError e = group_on_disk(root, group_name, &standing); e != HostError::ok || !standing.empty()) {
    return refuse("a group " + where + " appeared meanwhile" +
                  (aside.empty() ? std::string() : "; the group that stood there was moved aside as " + aside));
  }
  if (const HostError e = root.rename_new(into.name(), group_name); e != HostError::ok) {
    return refuse((e == HostError::exists ? std::string("a group appeared meanwhile")
                                          : std::string("cannot put the group in place: ") + host_error_text(e)) +
                  (aside.empty() ? std::string() : "; the group that stood there was moved aside as " + aside));
  }
  into.keep();
  root_made.made = false;
  const HostError synced = root.sync_names();
  if (old_group) {
    // The old group's lock file went aside with it; let go of it there, in
    // the folder opened as the group, never by a path that a member could
    // point elsewhere meanwhile.
    old_group.reset();
    if (old_folder.is_open()) {
      static_cast<void>(old_folder.remove(kLockSideFileName));
      static_cast<void>(old_folder.remove_lock_file("lock.xxx"));
    }
  }

  int64_t bytes = 0;
  for (const auto& [name, got] : files) bytes += got.size;
  std::string summary = "restored " + where + " from " + shown + " (a backup of " + manifest.group + " taken " +
                        manifest.taken + "): " + std::to_string(files.size()) + " files, " + std::to_string(bytes) +
                        " bytes, each as its manifest lists it\n";
  if (!aside.empty()) summary += "the group that stood there was moved aside as " + aside + "\n";
  host().write_console(ConsoleStream::out, summary);
  if (synced != HostError::ok)
    static_cast<void>(
        command_error(std::string("the restored group's name could not be made durable: ") + host_error_text(synced)));

  std::vector<std::string> problems;
  // The model files' headers from the bytes the extraction wrote and the
  // manifest proved; the folder itself is listed and checked as it is.
  const RestoredHeads heads(files);
  check_group(location, context.layout, &problems, &heads);
  if (problems.empty()) {
    host().write_console(ConsoleStream::out, "check: OK\n");
  } else {
    std::string text = "check found " + std::to_string(problems.size()) + " problem(s) in the restored group:\n";
    for (const std::string& p : problems) text += "  " + p + "\n";
    host().write_console(ConsoleStream::out, text);
  }
  const Exit verified = verify_and_record(location, files, bytes, context);
  if (verified != kExitSuccess) return verified;
  return synced == HostError::ok && problems.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace

Subcommand restore_subcommand() {
  return {"restore", "FILE D:GRP [--replace-group]",
          "Put a backup into a new group, every file checked against its manifest.", kHelp, run, {}, {kReplace}};
}

}  // namespace zarn
