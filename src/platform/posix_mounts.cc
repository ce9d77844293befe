#include "platform/posix_mounts.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/posix_error.h"

namespace zarn {
namespace {

// The mount id statx gives (the C library takes struct statx from the
// kernel's headers, which name the field).
std::optional<uint64_t> statx_mount_id(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &st) != 0) return std::nullopt;
  if ((st.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
  return st.stx_mnt_id;
}

// The same from the descriptor's entry in /proc (kernels before 5.8).
std::optional<uint64_t> fdinfo_mount_id(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string line;
  while (std::getline(info, line)) {
    if (line.compare(0, 7, "mnt_id:") != 0) continue;
    std::istringstream value(line.substr(7));
    uint64_t id = 0;
    if (value >> id) return id;
  }
  return std::nullopt;
}

// A small file of a FUSE daemon's own below the mount point, read without
// leaving the mount (the daemon's own links inside it are followed: the
// active graph is one) and without following a link at its last name;
// empty when it cannot be read.
std::string daemon_file(const std::string& mount_point, const char* relative) {
  const int root = ::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return std::string();
  struct open_how how {};
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, root, relative, &how, sizeof how));
  ::close(root);
  if (fd < 0) return std::string();
  std::string text;
  char buf[16384];
  constexpr size_t kLargest = 1 << 20;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0 || text.size() + static_cast<size_t>(n) > kLargest) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The longest mount point of the table that covers the path's text: what
// stands in where a folder's mount id cannot be had (a link or a bind on
// the way is not seen).
std::string mount_type_by_path_text(const std::string& root, std::string_view table) {
  std::string best_type;
  size_t best_len = 0;
  size_t at = 0;
  while (at < table.size()) {
    size_t end = table.find('\n', at);
    if (end == std::string_view::npos) end = table.size();
    const std::optional<MountFacts> m = parse_mountinfo_line(table.substr(at, end - at));
    at = end + 1;
    if (!m) continue;
    const std::string& mp = m->mount_point;
    const bool covers =
        root == mp || (root.compare(0, mp.size(), mp) == 0 && (mp == "/" || root[mp.size()] == '/'));
    if (!covers || mp.size() < best_len) continue;
    best_type = m->type;
    best_len = mp.size();
  }
  return best_type;
}

std::optional<std::string> mount_table_text() {
  std::ifstream table("/proc/self/mountinfo");
  if (!table) return std::nullopt;
  std::ostringstream text;
  text << table.rdbuf();
  if (table.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

std::string mount_type_of_folder(const std::string& root) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    std::optional<uint64_t> id = statx_mount_id(fd);
    if (!id) id = fdinfo_mount_id(fd);
    ::close(fd);
    if (id) {
      const std::optional<std::string> table = mount_table_text();
      if (!table) return std::string();
      const std::optional<MountFacts> found = find_mount(*table, *id);
      return found ? found->type : std::string();
    }
  }
  const std::optional<std::string> table = mount_table_text();
  return table ? mount_type_by_path_text(root, *table) : std::string();
}

std::string no_replace_rename_text(int rename_errno, int link_errno) {
  std::string text = "the file system has no rename that keeps an existing name (renameat2 with RENAME_NOREPLACE: ";
  text += std::strerror(rename_errno);
  text += ") and no hard links to stand in for it (linkat: ";
  text += std::strerror(link_errno);
  return text + ")";
}

HostError mount_facts_of_fd(int fd, MountFacts* out) {
  std::optional<uint64_t> id = statx_mount_id(fd);
  if (!id) id = fdinfo_mount_id(fd);
  if (!id) return HostError::io_error;
  const std::optional<std::string> table = mount_table_text();
  if (!table) return HostError::io_error;
  std::optional<MountFacts> found = find_mount(*table, *id);
  if (!found) return HostError::not_found;
  if (found->type == "fuse.glusterfs") {
    found->client_graph = daemon_file(found->mount_point, ".meta/graphs/active/volfile");
    found->client_command = daemon_file(found->mount_point, ".meta/cmdline");
  }
  *out = std::move(*found);
  return HostError::ok;
}

}  // namespace zarn
