#include "platform/mounts.h"

#include <vector>

namespace zarn {
namespace {

// The table's escapes: a space, a tab, a line end and a backslash of a
// mount point or source are written as three octal digits after "\".
std::string unescaped(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    if (end > pos) fields.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return fields;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

bool is_nfs(std::string_view type) { return type == "nfs" || type == "nfs4"; }
bool is_cifs(std::string_view type) { return type == "cifs" || type == "smb3" || type == "smbfs"; }
bool is_fuse(std::string_view type) { return type == "fuse" || starts_with(type, "fuse."); }

// FUSE file systems whose daemons keep locks to the client they run on (the
// kernel answers every lock itself), and the clustered ones whose daemons
// take them at the servers.
constexpr const char* kPrivateLockFuse[] = {"fuse.sshfs", "fuse.rclone", "fuse.s3fs"};
constexpr const char* kSharedLockFuse[] = {"fuse.glusterfs", "fuse.ceph-fuse"};

}  // namespace

std::optional<MountFacts> parse_mountinfo_line(std::string_view line) {
  // id parent major:minor root mount-point mount-options [optional...] - type source super-options
  const std::vector<std::string_view> f = fields_of(line);
  if (f.size() < 7 || !all_digits(f[0])) return std::nullopt;
  size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  // The type and the source follow the separator.
  if (dash + 2 >= f.size()) return std::nullopt;
  MountFacts m;
  uint64_t id = 0;
  for (const char c : f[0]) id = id * 10 + static_cast<uint64_t>(c - '0');
  m.mount_id = id;
  m.mount_point = unescaped(f[4]);
  m.type = unescaped(f[dash + 1]);
  m.source = unescaped(f[dash + 2]);
  m.options = std::string(f[5]);
  if (dash + 3 < f.size()) m.options.append(",").append(f[dash + 3]);
  return m;
}

std::optional<MountFacts> find_mount(std::string_view table, uint64_t mount_id) {
  size_t pos = 0;
  while (pos < table.size()) {
    size_t end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    if (std::optional<MountFacts> m = parse_mountinfo_line(table.substr(pos, end - pos)); m && m->mount_id == mount_id)
      return m;
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> mount_option(std::string_view options, std::string_view name) {
  size_t pos = 0;
  while (pos <= options.size()) {
    size_t end = options.find(',', pos);
    if (end == std::string_view::npos) end = options.size();
    const std::string_view option = options.substr(pos, end - pos);
    if (option == name) return std::string();
    if (option.size() > name.size() && starts_with(option, name) && option[name.size()] == '=')
      return std::string(option.substr(name.size() + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

namespace {

// The value of "--name=value" among the words of a command line.
std::optional<std::string> command_option(std::string_view command, std::string_view name) {
  const std::string key = "--" + std::string(name) + "=";
  size_t at = command.find(key);
  while (at != std::string_view::npos && at > 0 && command[at - 1] != ' ' && command[at - 1] != '"')
    at = command.find(key, at + 1);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + key.size();
  size_t end = from;
  while (end < command.size() && command[end] != ' ' && command[end] != '"') ++end;
  return std::string(command.substr(from, end - from));
}

bool is_off(const std::string& value) {
  return value == "off" || value == "false" || value == "no" || value == "0" || value == "disable";
}

bool is_zero(const std::string& value) {
  if (value.empty()) return false;
  bool dot = false;
  for (const char c : value) {
    if (c == '.' && !dot) {
      dot = true;
      continue;
    }
    if (c != '0') return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> glusterfs_client_caches(const MountFacts& mount) {
  if (mount.client_graph.empty()) return std::nullopt;
  std::vector<std::string> caches;
  for (const char* t : {"quick-read", "io-cache", "md-cache", "open-behind"})
    if (mount.client_graph.find(std::string("type performance/") + t) != std::string::npos)
      caches.push_back(std::string("the ") + t + " translator");
  const std::string& command = mount.client_command;
  const std::optional<std::string> keep = command_option(command, "fopen-keep-cache");
  if (!keep || !is_off(*keep)) caches.push_back("file data kept across opens (no --fopen-keep-cache=off)");
  for (const char* t : {"entry-timeout", "attribute-timeout"}) {
    const std::optional<std::string> v = command_option(command, t);
    if (!v || !is_zero(*v)) caches.push_back(std::string(t) + " not 0");
  }
  if (const std::optional<std::string> v = command_option(command, "negative-timeout"); v && !is_zero(*v))
    caches.push_back("negative-timeout " + *v);
  return caches;
}

LockVerdict lock_verdict(const MountFacts& mount) {
  const std::string& type = mount.type;
  if (type == "fuse.glusterfs") {
    const std::optional<std::vector<std::string>> caches = glusterfs_client_caches(mount);
    if (!caches)
      return {LockSharing::cannot_tell,
              "fuse.glusterfs takes locks at its servers, but its client's caches cannot be told (no .meta graph)"};
    if (!caches->empty()) {
      std::string list;
      for (const std::string& c : *caches) list += (list.empty() ? "" : ", ") + c;
      return {LockSharing::not_shared,
              "fuse.glusterfs takes locks at its servers, but this client answers from caches of its own (" + list +
                  "): under the lock it may read another client's change stale and write over it",
              true};
    }
    return {LockSharing::shared, type + " takes locks at its servers, and this client keeps no caches of its own"};
  }
  if (is_nfs(type)) {
    if (mount_option(mount.options, "nolock"))
      return {LockSharing::not_shared, "an NFS mount with nolock keeps each client's locks to itself"};
    const std::optional<std::string> local = mount_option(mount.options, "local_lock");
    // local_lock=flock keeps only flock locks local: the fcntl locks this
    // system takes still reach the server.
    if (local && (*local == "all" || *local == "posix"))
      return {LockSharing::not_shared, "an NFS mount with local_lock=" + *local + " keeps each client's locks to itself"};
    return {LockSharing::shared, "NFS takes locks at the server"};
  }
  if (is_cifs(type)) {
    if (mount_option(mount.options, "nobrl"))
      return {LockSharing::not_shared, "a CIFS mount with nobrl keeps each client's locks to itself"};
    // Under a lease the client keeps its byte-range locks to itself and
    // hands them to the server only when the lease is broken (seen failing:
    // another client then got the same lock).
    if (!mount_option(mount.options, "nolease"))
      return {LockSharing::not_shared,
              "a CIFS mount without nolease keeps its byte-range locks in the client while it holds a lease, where "
              "another client does not see them (mount with nolease)"};
    return {LockSharing::shared, "SMB takes byte-range locks at the server (a CIFS mount with nolease)"};
  }
  for (const char* t : kPrivateLockFuse)
    if (type == t) return {LockSharing::not_shared, type + " keeps each client's locks to itself"};
  for (const char* t : kSharedLockFuse)
    if (type == t) return {LockSharing::shared, type + " takes locks at its servers"};
  if (type == "fuseblk") return {LockSharing::shared, "a FUSE file system on a disk of this machine"};
  if (is_fuse(type))
    return {LockSharing::cannot_tell,
            type + " is a FUSE file system whose locks this system does not know: they may be each client's own"};
  return {LockSharing::shared, type + " locks its files itself"};
}

bool inodes_from_server(const MountFacts& mount) {
  // A CIFS client may stop using the server's numbers in the middle of a
  // run ("Autodisabling the use of server inode numbers") while its mount
  // still says serverino: its numbers are never taken for the server's.
  if (is_cifs(mount.type)) return false;
  for (const char* t : kSharedLockFuse)
    if (mount.type == t) return true;
  // The other FUSE daemons number their files as they see fit, per client.
  return mount.type == "fuseblk" || !is_fuse(mount.type);
}

}  // namespace zarn
