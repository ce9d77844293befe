// zarnstore backup: one group's files in one tar archive, taken under the
// group's lock, so that the archive holds one state of the group: what a
// crash left is played back first (the session does so as it opens), and no
// program of the family changes the group while it is read. Only what the
// store holds is taken: the control file, each listed user's index and
// second user file, the model and revision files the indexes list, and the
// history; every other name is named on the error stream and left out, as
// is a file with more than one name (a hard link may be another user's
// file). The manifest, the archive's first member, gives every file's size,
// so that a restore bounds each member by it; the last member their hashes.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text_helpers.h"
#include "platform/host.h"
#include "store/file_access.h"
#include "store/file_hash.h"
#include "store/group_control.h"
#include "store/group_folder.h"
#include "store/lock_side_file.h"
#include "store/group_history.h"
#include "store/group_session.h"
#include "store/model_verify.h"
#include "store/record_table.h"
#include "store/store_target.h"
#include "store/user_index.h"
#include "zarnstore/backup_archive.h"
#include "zarnstore/backup_manifest.h"
#include "zarnstore/group_guard.h"
#include "zarnstore/listing.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/user_models.h"
#include "base/utc_time.h"

namespace zarn {

namespace {

constexpr const char* kCommand = "backup";
constexpr const char* kWait = "--wait";

const char kHelp[] =
    "Writes the files of the group D:GRP into one new tar archive FILE, taken\n"
    "under the group lock, so that it holds one consistent state of the group:\n"
    "a journal that an interrupted change left is played back first, and\n"
    "imports started while the backup runs end with status 2. What the store\n"
    "holds is taken: the control file, the index file and second user file\n"
    "(<user>11.xxx) of each user it lists, the model and revision files those\n"
    "indexes list, and the history. Every other file of the group folder, and\n"
    "every file with more than one name (a hard link), is left out and named\n"
    "on the error stream; the lock lock.xxx is left out silently. The first\n"
    "member, MANIFEST.zarn, names every file with its size and records the\n"
    "group folder's permission bits; the last, HASHES.zarn, gives each file's\n"
    "XXH3-128 hash; 'zarnstore restore' checks each file against them. Any\n"
    "tar reads the archive.\n"
    "\n"
    "FILE must not exist; it is made readable by its owner, and by the group\n"
    "folder's group when that group may read the folder, never by others. A\n"
    "name ending in .tar.zst (.tzst) is compressed with zstd, one ending in\n"
    ".tar.gz (.tgz) with gzip, any other is a plain tar (ustar; POSIX pax for\n"
    "a name over 100 bytes or a file over 8 GiB). FILE - writes the archive to\n"
    "standard output (and the summary to the error stream).\n"
    "\n"
    "Options:\n"
    "  --wait   a group that another program holds is waited for, instead of\n"
    "           ending with status 2\n"
    "\n"
    "Exit status: 0 written; 1 a failure (nothing is left of FILE); 2 the\n"
    "group lock could not be taken; 64 usage error.\n";

// A member's permission bits carry the file's DOS attributes as the store's
// files carry them (Samba's mapping), on read and write for owner and
// group and read for others, so that a tar that extracts it gives the same.
unsigned member_mode(uint8_t attributes) {
  unsigned mode = 0664;
  if (attributes & kAttrReadOnly) mode &= ~0200u;
  if (attributes & kAttrArchive) mode |= 0100;
  if (attributes & kAttrSystem) mode |= 0010;
  if (attributes & kAttrHidden) mode |= 0001;
  return mode;
}

int64_t seconds_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(host().time_now().time_since_epoch()).count();
}

void left_out(const std::string& name, const std::string& where, const std::string& why) {
  host().write_console(ConsoleStream::err, "zarnstore: not backed up: " + name + " in " + where + " " + why + "\n");
}

// Where the archive goes: a new file, removed again unless the backup is
// whole, or standard output.
struct ArchiveTarget {
  std::optional<MadeAtPath> made;  // declared first: the file is closed before it goes
  File file;
};

// The access an archive of a group folder of `folder` gets, from the bits
// its new file was made with (the creation mask played its part): its
// owner's read and write, and read for the folder's group when the file
// belongs to that group and the group may read the folder. Others never,
// nor anyone to write: the archive of a shared group is no shared file.
unsigned archive_access(const FileInfo& made, const std::optional<FileInfo>& folder) {
  unsigned allowed = 0600;
  if (folder && made.group_id == folder->group_id) allowed |= access_within_folder(0040, folder->permissions);
  return made.permissions & allowed;
}

Exit open_target(const std::string& path, const std::optional<FileInfo>& folder, ArchiveTarget* out) {
  if (path == "-") {
    if (const HostError e = host().open_standard(StandardStream::output, &out->file); e != HostError::ok)
      return command_error(std::string("cannot write to standard output: ") + host_error_text(e));
    return kExitSuccess;
  }
  // Never over a file that is there (nor through a link): a backup is a new
  // file, and what stands under the name may be another backup. Made for
  // its owner and group only, then narrowed before a byte is written.
  const HostError e =
      host().open(path, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoLink | kOpenNoOthers, &out->file);
  if (e == HostError::exists) return command_error(path + " exists: a backup is written to a new file only");
  if (e != HostError::ok) return command_error("cannot make " + path + ": " + host_error_text(e));
  out->made.emplace(path);
  FileInfo made;
  HostError narrowed = out->file.info(&made);
  if (narrowed == HostError::ok && archive_access(made, folder) != made.permissions)
    narrowed = out->file.set_permissions(archive_access(made, folder));
  if (narrowed != HostError::ok)
    return command_error("cannot keep " + path + " from others: " + host_error_text(narrowed));
  return kExitSuccess;
}

// The names (lower case) of the files the store holds in the group: its
// control file and history, each listed user's index and second user file,
// and the model and revision files the indexes list.
Exit store_names(const StoreTarget& group, GroupFolder& folder, const std::string& where, std::set<std::string>* out) {
  out->insert(lower_case(kControlFileName));
  out->insert(lower_case(kHistoryFileName));
  std::vector<std::string> users;
  if (const Status s = list_group_users(group, &users); s != Status::ok && s != Status::failed)  // failed: none
    return command_error("cannot back up " + where + ": cannot read its control file");
  RecordTable table;
  if (table.make(kUserIndexEntries) != Status::ok)
    return command_error("cannot back up " + where + ": " + host_error_text(HostError::no_memory));
  for (const std::string& user : users) {
    const StoreTarget owner = group.with_user(user.c_str());
    out->insert(lower_case(owner.index_name()));
    out->insert(lower_case(owner.second_name()));
    StoreLocation location = owner.location();
    int16_t count = 0;
    if (read_user_index(location, table, &count) != Status::ok)
      return command_error("cannot back up " + where + ": cannot read the index of " + location_text(location));
    for (int16_t i = 0; i < count; ++i) {
      const ModelEntry m = table.get(static_cast<uint32_t>(i));
      const std::string key(m.key, strnlen(m.key, sizeof m.key));
      out->insert(model_file_name(key, "xxx"));
      for (const auto& [number, name] : folder.revision_files(key)) out->insert(lower_case(name));
    }
  }
  return kExitSuccess;
}

// A file the backup takes, as its open showed it.
struct Taken {
  std::string name;
  FileInfo info;
};

bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size;
}

// Which files of the folder are second names of one file: those under an
// in-progress name that a change left (the play-back removes them, unless
// an old program still writes one), each a pair with a file under its own
// name that the journaled replace or the no-replace rename made itself.
std::vector<FileInfo> in_progress_files(GroupFolder& folder) {
  std::vector<FileInfo> files;
  for (const GroupFolder::Entry* e : folder.entries()) {
    FileInfo info;
    if (e->is_regular && is_in_progress_name(e->name) && folder.stat(e->name, &info) == HostError::ok)
      files.push_back(info);
  }
  return files;
}

// Why a file of the folder is left out; empty when it is taken.
std::string reason_to_leave_out(const FileInfo& info, const std::vector<FileInfo>& in_progress) {
  if (!info.is_regular) return "is no plain file";
  if (info.links <= 1) return std::string();
  if (info.links == 2)
    for (const FileInfo& p : in_progress)
      if (p.device == info.device && p.inode == info.inode) return std::string();
  return "has " + std::to_string(info.links) +
         " names (hard links): a name that another user may have given one of their own files";
}

// The files the backup takes, in name order, as a look at each (no link
// followed) shows them: their sizes go into the manifest, which comes
// before their bytes. Every other file of the folder but the lock is named
// on the error stream.
Exit chosen_files(GroupFolder& folder, const std::set<std::string>& stored, const std::string& where,
                  std::vector<Taken>* out) {
  const std::vector<FileInfo> in_progress = in_progress_files(folder);
  for (const GroupFolder::Entry* e : folder.entries()) {
    const std::string lower = lower_case(e->name);
    if (lower == "lock.xxx" || is_lock_side_file_name(lower)) continue;
    std::string why;
    if (e->is_link) {
      why = "is a symbolic link, not a file of the store";
    } else if (e->is_directory) {
      why = "is a folder, not a file of the store";
    } else if (!e->is_regular) {
      why = "is a named pipe, device or socket, not a file of the store";
    } else if (!stored.count(lower) || !is_carried_name(e->name)) {
      why = "is no file the store lists (its control file, index files, second user files, listed models and "
            "their revision files, its history)";
    }
    if (!why.empty()) {
      left_out(e->name, where, why);
      continue;
    }
    Taken taken{e->name, {}};
    if (const HostError looked = folder.stat(e->name, &taken.info); looked != HostError::ok)
      return command_error("cannot back up " + e->name + ": " + host_error_text(looked));
    if (const std::string reason = reason_to_leave_out(taken.info, in_progress); !reason.empty()) {
      left_out(e->name, where, reason);
      continue;
    }
    out->push_back(std::move(taken));
  }
  return kExitSuccess;
}

// One file of the group into the archive, hashed on the way: the file the
// manifest listed, with the size it listed. What is read is judged from the
// opened file, not from the look before: one that has another name now, or
// is another file, fails the backup rather than be taken.
Exit back_up_file(GroupFolder& folder, const Taken& taken, ArchiveWriter& archive, uint8_t* buffer, int64_t mtime,
                  FileHash* hash) {
  const std::string what = "cannot back up " + taken.name + ": ";
  File file;
  const unsigned flags = kOpenRead | kOpenInSharedFolder | kOpenNoWait | kOpenListedPlain;
  if (const HostError e = folder.open_file(taken.name, flags, &file); e != HostError::ok)
    return command_error(what + host_error_text(e));
  FileInfo info;
  if (const HostError e = file.info(&info); e != HostError::ok) return command_error(what + host_error_text(e));
  if (!same_file(info, taken.info) || info.links != taken.info.links)
    return command_error(what + "it was replaced, changed or given another name while the backup ran");
  if (!archive.begin_file(taken.name, info.size, member_mode(info.attributes), mtime))
    return command_error(what + archive.error());
  FileHasher hasher;
  if (!hasher.ready()) return command_error(what + host_error_text(HostError::no_memory));
  int64_t at = 0;
  while (at < info.size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(info.size - at, kHashReadSize));
    const int64_t n = file.read_at(at, buffer, want);
    if (n < 0) return command_error(what + host_error_text(HostError::io_error));
    if (n == 0) return command_error(what + "it became shorter while it was read");
    hasher.add(buffer, static_cast<size_t>(n));
    if (!archive.write(buffer, static_cast<size_t>(n))) return command_error(what + archive.error());
    at += n;
  }
  *hash = hasher.result();
  return kExitSuccess;
}

bool write_text_member(ArchiveWriter& archive, const char* name, const std::string& text, int64_t mtime) {
  return archive.begin_file(name, static_cast<int64_t>(text.size()), 0644, mtime) &&
         archive.write(text.data(), text.size());
}

Exit run(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext& context) {
  if (operands.size() != 2) return usage_error(kCommand, "backup needs a group and a new archive file, as c:grp1 grp1.tar");
  StoreLocation location;
  if (!parse_group_location(operands[0], &location)) return usage_error(kCommand, "not a group: '" + operands[0] + "'");
  const std::string& path = operands[1];
  const bool to_output = path == "-";
  const std::string where = location_text(location);
  const StoreTarget group = resolve_group(location);

  // Standard output may carry the archive: every message goes to the error
  // stream then.
  GroupGuard guard(location);
  guard.for_reading();
  const bool wait = options.find(kWait) != options.end();
  // The journal is judged by the session as it opens (a refused one keeps
  // the backup from being taken), which reads the folder once for both.
  if (const Exit locked = wait ? guard.take_waiting(context.out, to_output) : guard.take_as_is(context.out, to_output);
      locked != kExitSuccess)
    return locked;
  GroupSession session;
  if (session.open(guard.lock(), group) != Status::ok) {
    if (const std::string& refused = session.journal_refused(); !refused.empty())
      return command_error(journal_refusal_text(group, refused));
    return command_error("cannot read the group folder of " + where + ", or mend what an interrupted change left");
  }
  std::set<std::string> stored;
  if (const Exit listed = store_names(group, session.folder(), where, &stored); listed != kExitSuccess) return listed;
  std::vector<Taken> taken;
  if (const Exit chosen = chosen_files(session.folder(), stored, where, &taken); chosen != kExitSuccess) return chosen;

  Manifest manifest;
  manifest.group = where;
  manifest.taken = utc_time_now(UtcForm::compact);
  // The folder's access is recorded, and bounds the archive's own; what
  // cannot be told leaves the archive its owner's alone.
  std::optional<FileInfo> folder;
  if (FileInfo info; session.folder().folder_info(&info) == HostError::ok) {
    folder = info;
    manifest.access = info.permissions & 02777;
  }
  size_t longest_name = 0;
  int64_t largest = 0;
  for (const Taken& t : taken) {
    manifest.files.push_back(ManifestFile{t.name, t.info.size, {}});
    longest_name = std::max(longest_name, t.name.size());
    largest = std::max(largest, t.info.size);
  }

  ArchiveTarget target;
  if (const Exit opened = open_target(path, folder, &target); opened != kExitSuccess) return opened;
  const std::string shown = to_output ? std::string("standard output") : path;
  ArchiveWriter archive;
  if (!archive.open(target.file, compression_for(path), archive_form_for(longest_name, largest)))
    return command_error("cannot write " + shown + ": " + archive.error());
  Memory buffer = host().allocate(kHashReadSize);
  if (!buffer) return command_error("cannot back up " + where + ": " + host_error_text(HostError::no_memory));

  const int64_t mtime = seconds_now();
  const std::string manifest_member = manifest_text(manifest);
  if (!write_text_member(archive, kManifestName, manifest_member, mtime))
    return command_error("cannot write " + shown + ": " + archive.error());
  int64_t bytes = 0;
  for (size_t i = 0; i < taken.size(); ++i) {
    if (const Exit done = back_up_file(session.folder(), taken[i], archive, buffer.get(), mtime, &manifest.files[i].hash);
        done != kExitSuccess)
      return done;
    bytes += taken[i].info.size;
  }
  const FileHash manifest_hash = hash_bytes(manifest_member.data(), manifest_member.size());
  if (!write_text_member(archive, kHashesName, hashes_text(manifest, manifest_hash), mtime) || !archive.finish())
    return command_error("cannot write " + shown + ": " + archive.error());
  // A backup reported written is on the disk.
  if (!to_output) {
    if (const HostError e = target.file.sync_data(); e != HostError::ok)
      return command_error("cannot write " + shown + ": " + host_error_text(e));
  }
  if (const HostError e = target.file.close(); e != HostError::ok)
    return command_error("cannot write " + shown + ": " + host_error_text(e));
  if (target.made) target.made->keep();
  static_cast<void>(session.finish());

  const std::string summary = "backed up " + where + " into " + shown + ": " + std::to_string(manifest.files.size()) +
                              " files, " + std::to_string(bytes) + " bytes\n";
  host().write_console(to_output ? ConsoleStream::err : ConsoleStream::out, summary);
  return kExitSuccess;
}

}  // namespace

Subcommand backup_subcommand() {
  return {"backup", "D:GRP FILE [--wait]", "Write a group's files into one tar archive, under the group lock.", kHelp,
          run, {}, {kWait}};
}

}  // namespace zarn
