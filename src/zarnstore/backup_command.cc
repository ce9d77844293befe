// zarnstore backup: one group's files in one tar archive, taken under the
// group's lock, so that the archive holds one state of the group: what a
// crash left is played back first (the session does so as it opens), and no
// program of the family changes the group while it is read. The manifest,
// the archive's last member, gives every file's size and hash.
#include <algorithm>
#include <chrono>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "base/text_helpers.h"
#include "platform/host.h"
#include "store/file_hash.h"
#include "store/group_folder.h"
#include "store/group_session.h"
#include "store/store_target.h"
#include "zarnstore/backup_archive.h"
#include "zarnstore/backup_manifest.h"
#include "zarnstore/group_guard.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/utc_stamp.h"

namespace zarn {

namespace {

constexpr const char* kCommand = "backup";
constexpr const char* kWait = "--wait";

const char kHelp[] =
    "Writes every file of the group D:GRP into one new tar archive FILE, taken\n"
    "under the group lock, so that it holds one consistent state of the group:\n"
    "a journal that an interrupted change left is played back first, and\n"
    "imports started while the backup runs end with status 2. Every plain file\n"
    "of the group folder is taken (the control file, the index files, model and\n"
    "revision files, the history), except the lock lock.xxx, the journal\n"
    "journal._zj and every other in-progress name (\"._\" extensions), set-aside\n"
    "copies (\".~\" extensions) and set-aside journals (\".zjd\"). The last member,\n"
    "MANIFEST.zarn, names every file with its size and XXH3-128 hash; 'zarnstore\n"
    "restore' checks each file against it. Any tar reads the archive.\n"
    "\n"
    "FILE must not exist; a name ending in .tar.zst (.tzst) is compressed with\n"
    "zstd, one ending in .tar.gz (.tgz) with gzip, any other is a plain tar\n"
    "(ustar; POSIX pax for a name over 100 bytes). FILE - writes the archive to\n"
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
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Where the archive goes: a new file, removed again unless the backup is
// whole, or standard output.
struct ArchiveTarget {
  std::optional<MadeAtPath> made;  // declared first: the file is closed before it goes
  File file;
};

Exit open_target(const std::string& path, ArchiveTarget* out) {
  if (path == "-") {
    if (const HostError e = host().open_standard(StandardStream::output, &out->file); e != HostError::ok)
      return command_error(std::string("cannot write to standard output: ") + host_error_text(e));
    return kExitSuccess;
  }
  // Never over a file that is there (nor through a link): a backup is a new
  // file, and what stands under the name may be another backup.
  const HostError e = host().open(path, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoLink, &out->file);
  if (e == HostError::exists) return command_error(path + " exists: a backup is written to a new file only");
  if (e != HostError::ok) return command_error("cannot make " + path + ": " + host_error_text(e));
  out->made.emplace(path);
  return kExitSuccess;
}

// The files the backup takes, in name order; what it cannot take and is no
// file that a backup leaves out is told on the error stream.
Exit backed_up_names(GroupFolder& folder, const std::string& where, std::vector<std::string>* names) {
  for (const GroupFolder::Entry* e : folder.entries()) {
    if (is_left_out_of_backup(e->name)) continue;
    if (lower_case(e->name) == lower_case(kManifestName))
      return command_error("the group folder of " + where + " holds a file " + e->name +
                           ", the name of a backup's manifest: rename it first");
    std::string why;
    if (e->is_link) {
      why = "is a symbolic link";
    } else if (e->is_directory) {
      why = "is a folder";
    } else if (!e->is_regular) {
      why = "is a named pipe, device or socket";
    } else if (!is_carried_name(e->name)) {
      why = "has a name that holds a control character or a backslash, or is too long";
    }
    if (!why.empty()) {
      host().write_console(ConsoleStream::err, "zarnstore: not backed up: " + e->name + " in " + where + " " +
                                                   why + ", not a file of the store\n");
      continue;
    }
    names->push_back(e->name);
  }
  return kExitSuccess;
}

// One file of the group into the archive, hashed on the way.
Exit back_up_file(GroupFolder& folder, const std::string& name, ArchiveWriter& archive, uint8_t* buffer,
                  int64_t mtime, ManifestFile* out) {
  const std::string what = "cannot back up " + name + ": ";
  File file;
  if (const HostError e = folder.open_file(name, kOpenRead | kOpenInSharedFolder | kOpenNoWait, &file);
      e != HostError::ok)
    return command_error(what + host_error_text(e));
  FileInfo info;
  if (const HostError e = file.info(&info); e != HostError::ok) return command_error(what + host_error_text(e));
  if (!archive.begin_file(name, info.size, member_mode(info.attributes), mtime))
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
  *out = ManifestFile{name, at, hasher.result()};
  return kExitSuccess;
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
  std::vector<std::string> names;
  if (const Exit listed = backed_up_names(session.folder(), where, &names); listed != kExitSuccess) return listed;

  ArchiveTarget target;
  if (const Exit opened = open_target(path, &target); opened != kExitSuccess) return opened;
  const std::string shown = to_output ? std::string("standard output") : path;
  ArchiveWriter archive;
  bool long_names = false;
  for (const std::string& name : names) long_names = long_names || name.size() > kUstarNameRoom;
  const ArchiveForm form = long_names ? ArchiveForm::pax : ArchiveForm::ustar;
  if (!archive.open(target.file, compression_for(path), form))
    return command_error("cannot write " + shown + ": " + archive.error());
  Memory buffer = host().allocate(kHashReadSize);
  if (!buffer) return command_error("cannot back up " + where + ": " + host_error_text(HostError::no_memory));

  Manifest manifest;
  manifest.group = where;
  manifest.taken = utc_stamp();
  const int64_t mtime = seconds_now();
  int64_t bytes = 0;
  for (const std::string& name : names) {
    ManifestFile file;
    if (const Exit done = back_up_file(session.folder(), name, archive, buffer.get(), mtime, &file); done != kExitSuccess)
      return done;
    bytes += file.size;
    manifest.files.push_back(std::move(file));
  }
  const std::string text = manifest_text(manifest);
  if (!archive.begin_file(kManifestName, static_cast<int64_t>(text.size()), 0644, mtime) ||
      !archive.write(text.data(), text.size()) || !archive.finish())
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
