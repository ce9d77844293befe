/*
 * Builds the text of check --fs from three sources: the facts of the mount, the judgement on lock
 * sharing, and file operations really tried in the folder. run_fs_check chooses the folder and
 * opens it once; the lock judgement and the probes both work through that one handle, so their
 * answers concern the same directory. A finding that fails becomes a line of its own and the
 * report goes on. Only wrong arguments or a folder that cannot be opened end it early. Nothing is
 * printed until every line is gathered.
 */
#include "zarnstore/fs_check.h"

#include <vector>

#include "platform/host.h"
#include "report/output.h"
#include "store/lock_sharing.h"
#include "store/store_target.h"
#include "zarnstore/store_arguments.h"

namespace zarn {
namespace {

// With position 0, rfind can match only at the very start and does not search further along the
// text.
bool starts_with(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// The override is tested first, so it wins over a refusal: a drive judged not shared but listed in
// the variable still reads "no", followed by the note that changes go ahead. "cannot tell" without
// an override gets no note.
std::string lock_line(const LockSharingJudgement& judged, char drive) {
  std::string word;
  switch (judged.sharing) {
    case LockSharing::shared: word = "yes"; break;
    case LockSharing::not_shared: word = "no"; break;
    case LockSharing::cannot_tell: word = "cannot tell"; break;
  }
  // A client that shares its locks but answers from caches of its own.
  if (judged.stale_caches) word = "yes, but answers from this client's caches";
  std::string line = "shared locks: " + word + " (" + judged.why + ")";
  if (judged.overridden)
    line += "; " + std::string(kSharedLockDrivesVariable) + " lists drive " + std::string(1, drive) +
            ", so changes take the locks as shared";
  else if (judged.sharing == LockSharing::not_shared || judged.stale_caches)
    line += "; changes are refused (" + std::string(kSharedLockDrivesVariable) + " overrides)";
  return line;
}

// A probe's names: unique in the folder, removed again whatever happens.
struct Probe {
  // Held by reference: the folder must outlive the probe, whose destructor still uses it.
  Folder& folder;
  // A name is added only once this run has made it, so the clean-up cannot remove a file of
  // somebody else.
  std::vector<std::string> names;
  ~Probe() {
    // The result is ignored because the first name stays in the list after it was renamed away,
    // and removing it then finds nothing.
    for (const std::string& n : names) static_cast<void>(folder.remove(n));
  }
};

std::vector<std::string> probe_lines(Folder& folder, const std::string& dos_dir) {
  std::vector<std::string> lines;
  Probe probe{folder, {}};
  std::string a, b, c;
  // None of the names exists yet while the next is sought; the differing prefixes keep the three
  // apart.
  if (host().unique_name(dos_dir, "zfXXXXXX", &a) != HostError::ok ||
      host().unique_name(dos_dir, "zgXXXXXX", &b) != HostError::ok ||
      host().unique_name(dos_dir, "zhXXXXXX", &c) != HostError::ok) {
    lines.push_back("probes: cannot find free names in the folder");
    return lines;
  }
  File file;
  // Exclusive creation fails if another program took the name since it was found free.
  if (const HostError e = folder.open(a, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &file);
      e != HostError::ok) {
    lines.push_back(std::string("probes: cannot create a file in the folder: ") + host_error_text(e));
    return lines;
  }
  probe.names.push_back(a);
  file.close();
  const HostError renamed = folder.rename_new(a, b);
  // Read before any other call on the folder. It matters on success too: a text there means that a
  // fallback did the rename.
  const std::string how = folder.failure_text();
  if (renamed == HostError::ok) {
    probe.names.push_back(b);
    lines.push_back("rename without replace: " + (how.empty() ? std::string("yes") : "by its fallback (" + how + ")"));
  } else {
    lines.push_back("rename without replace: no (" + (how.empty() ? std::string(host_error_text(renamed)) : how) +
                    "): no group can be made here");
    // The file still has its first name, so the link below is tried from that one.
    b = a;
  }
  const HostError linked = folder.link(b, c);
  if (linked == HostError::ok) {
    probe.names.push_back(c);
    lines.push_back("hard links: yes");
  } else {
    lines.push_back(std::string("hard links: no (") + host_error_text(linked) + ")");
  }
  return lines;
}

}  // namespace

// The order counts: the two named "fuse." types must be tested before the general prefix, which
// would catch them too. "fuse.sshfs" gets the general FUSE answer, while "ext4", like any type not
// listed, falls through to the last line.
std::string folder_sync_text(const MountFacts& mount) {
  const std::string& t = mount.type;
  if (t == "nfs" || t == "nfs4")
    return "the client sends nothing for it: a name made, renamed or removed is on the server's disk when the "
           "server answered the change, unless the export answers before it writes (an async export)";
  if (t == "cifs" || t == "smb3") return "the client sends a flush of the folder's handle to the server";
  if (t == "ceph") return "waits until the metadata server has the folder's changes in its journal";
  if (t == "fuse.ceph-fuse") return "reaches ceph-fuse, which waits for the metadata server's journal";
  if (t == "fuse.glusterfs") return "reaches the GlusterFS client, which asks the bricks to sync the folder";
  if (t == "tmpfs" || t == "ramfs") return "nothing to sync: the files live in memory and go at a power cut";
  if (t == "overlay") return "syncs the folder of the upper file system";
  if (t == "fuse" || starts_with(t, "fuse."))
    return "reaches the FUSE daemon if it implements it; otherwise the kernel answers success without it";
  return "the folder's names are written to the disk before it returns";
}

Exit run_fs_check(const std::string& operand, const std::map<std::string, std::string>& options) {
  // The map holds --fs itself, so any other key is refused, output forms and --wait included.
  for (const auto& o : options)
    if (o.first != "--fs") return usage_error("check", "--fs takes no " + o.first);
  StoreLocation location;
  if (!parse_drive_location(operand, &location)) return usage_error("check", "--fs needs a drive, as d:");
  const char drive = location.drive[0];
  // The group name is only a filler: nothing but the store's root is taken from the result.
  const StoreTarget store = resolve_group(location.drive, "X");
  const std::string drive_root = std::string(1, drive) + ":\\";
  std::string dos_dir = store.root();
  Folder folder;
  // Any failure, not just a missing store, leads to the drive's own folder; for d: that is "d:\".
  if (host().open_folder(dos_dir, &folder) != HostError::ok) {
    dos_dir = drive_root;
    if (const HostError e = host().open_folder(dos_dir, &folder); e != HostError::ok)
      return command_error("cannot open the folder of drive " + std::string(1, drive) + ": " + host_error_text(e));
  }
  std::string shown = dos_dir;
  static_cast<void>(host().host_path(dos_dir, &shown));
  std::vector<std::string> lines{"folder: " + shown};
  const LockSharingJudgement judged = judge_lock_sharing(folder, drive);
  if (judged.mount) {
    const MountFacts& m = *judged.mount;
    lines.push_back("mount: " + m.mount_point + " (mount id " + std::to_string(m.mount_id) + ")");
    lines.push_back("type: " + m.type);
    lines.push_back("source: " + m.source);
    lines.push_back("options: " + m.options);
  } else {
    lines.push_back("mount: cannot be found (" + judged.why + ")");
  }
  lines.push_back(lock_line(judged, drive));
  for (const std::string& l : probe_lines(folder, dos_dir)) lines.push_back(l);
  if (judged.mount) {
    lines.push_back(std::string("file numbers: ") +
                    (inodes_from_server(*judged.mount) ? "the server's own (compared in journals)"
                                                       : "made up by this client (not compared in journals)"));
    lines.push_back("folder sync: " + folder_sync_text(*judged.mount));
  }
  std::string text;
  // Mount points, sources and options come from whoever mounted: escaped.
  const NameForm escaped_only{true, false};
  // The line break is added after the escaping, so that it does not pass through it.
  for (const std::string& l : lines) text += screen_name_text(l, escaped_only) + "\n";
  host().write_console(ConsoleStream::out, text);
  // Unshared locks or failed probes are findings, not errors, and leave the status at success.
  return kExitSuccess;
}

}  // namespace zarn
