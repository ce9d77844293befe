// The mount that holds an open folder, as the process's mount table tells
// it, and what that says of the file system's locks: whether a lock taken by
// one client of a shared file system excludes the programs of every other
// client, or only those of the client that took it.
//
// The mount is found by its mount id (statx's STATX_MNT_ID of the folder's
// own descriptor), never by comparing path text with the table's mount
// points: a path may lead through links, binds and overlays that text does
// not show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// One line of /proc/self/mountinfo.
struct MountFacts {
  uint64_t mount_id = 0;
  std::string mount_point;  // with the table's escapes (\040 for a space) undone
  std::string type;         // "nfs4", "fuse.sshfs", "ext4"
  std::string source;       // "server:/export", "sshfs#user@host:"
  // The mount's own options and the file system's, in that order, joined
  // by commas ("rw,relatime,vers=4.1,local_lock=none").
  std::string options;
  // A GlusterFS client's own account of itself, read from the ".meta"
  // folder its daemon shows at the mount's root: the translators of its
  // active graph (the volume file) and its command line. Empty for other
  // types, or when they cannot be read.
  std::string client_graph;
  std::string client_command;
};

// The line's fields, the escapes of its texts undone; nothing for a line
// that is not one of the table's.
std::optional<MountFacts> parse_mountinfo_line(std::string_view line);
// The line of `mount_id` in the text of a whole table; nothing when none.
std::optional<MountFacts> find_mount(std::string_view table, uint64_t mount_id);
// Whether an option stands among comma-separated options, as a word or as
// "name=value" ("local_lock" finds "local_lock=posix"); the value, empty for
// a bare word.
std::optional<std::string> mount_option(std::string_view options, std::string_view name);

// What the mount says of the locks of the system's lock files (open file
// description locks, the fcntl kind; flock locks are not used).
enum class LockSharing : uint8_t {
  shared,       // every client's locks reach the server (or there is one client)
  not_shared,   // each client's locks are its own: a lock excludes nobody elsewhere
  cannot_tell,  // a FUSE file system this system does not know
};
struct LockVerdict {
  LockSharing sharing = LockSharing::cannot_tell;
  std::string why;  // a few words: "sshfs keeps each client's locks to itself"
  // not_shared because the client answers from caches of its own (names,
  // sizes, file data), not because of its locks: a program there may read
  // another client's change stale under the lock and write over it.
  bool stale_caches = false;
};
LockVerdict lock_verdict(const MountFacts& mount);

// What of a GlusterFS client keeps answers of its own for a while, from its
// graph and command line (see MountFacts): the caching translators
// (quick-read, io-cache, md-cache, open-behind) and the kernel's caches
// (file data kept across opens unless --fopen-keep-cache=off, names and
// attributes unless --entry-timeout=0 and --attribute-timeout=0, missing
// names with a --negative-timeout above 0). Each as a few words; empty when
// nothing does. Nothing when the graph is not known.
std::optional<std::vector<std::string>> glusterfs_client_caches(const MountFacts& mount);

// Whether the file system numbers its files itself, so that two clients see
// one file under one inode number (NFS, CephFS, GlusterFS, local disks): a
// CIFS client makes up numbers of its own with noserverino, and may switch
// to doing so in the middle of a run with serverino, so its numbers are
// never taken for the server's.
bool inodes_from_server(const MountFacts& mount);

}  // namespace zarn
