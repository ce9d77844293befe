#include "platform/posix_locks.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/posix_error.h"
#include "platform/posix_host.h"

namespace zarn {

bool is_smb_type(uint32_t type) { return type == 0x517B || type == 0xFF534D42 || type == 0xFE534D42; }

bool on_smb(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && is_smb_type(static_cast<uint32_t>(fs.f_type));
}

namespace {

bool same_identity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether a lease refused on the file tells nothing of other opens: an SMB
// client grants leases only while it holds an oplock from its server, an
// NFSv4 client only while it holds a write delegation (a server may give
// none at all), so there a refusal does not mean another open.
bool refused_lease_tells_nothing(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return true;
  const auto type = static_cast<uint32_t>(fs.f_type);
  return type == 0x6969 || is_smb_type(type);
}

// Whether a descriptor of this process other than `fd` is open on fd's
// file. True also when the process's descriptors cannot be read: the
// caller then cannot rule its own opens out.
bool open_elsewhere_in_this_process(int fd) {
  struct stat mine;
  if (::fstat(fd, &mine) != 0) return true;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return true;
  bool found = false;
  while (struct dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long n = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || n == fd || n == ::dirfd(d)) continue;
    struct stat other;
    if (::fstat(static_cast<int>(n), &other) == 0 && same_identity(other, mine)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

enum class OtherOpens { none, some, unknown };

// Asks the kernel whether the file has any open besides `fd`, on this
// machine, by any process or user (Samba's smbd holds a file open for each
// client that has it open): a write lease is granted only to the sole open.
// `none` leaves the lease held, so that no open comes in before the caller
// is done; the caller releases it with F_UNLCK. Where leases cannot be had
// (EACCES: the caller neither owns the file nor has CAP_LEASE; EINVAL: file
// systems without leases) the answer is `unknown`, and so it is on an SMB or
// NFS mount, whose refusal does not mean another open (see
// refused_lease_tells_nothing).
OtherOpens other_opens(int fd) {
  // A lease break (an open arriving while the lease is held) signals the
  // holder; the default SIGIO ends the process, SIGURG is ignored.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return OtherOpens::unknown;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return OtherOpens::none;
  if (errno != EAGAIN && errno != EBUSY) return OtherOpens::unknown;
  if (refused_lease_tells_nothing(fd)) return OtherOpens::unknown;
  // Our own descriptors count as opens too: a file this process holds open
  // (and nobody else, as far as it can tell) is removed as before.
  if (open_elsewhere_in_this_process(fd)) return OtherOpens::unknown;
  return OtherOpens::some;
}

std::string user_name_of(uid_t uid) {
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
  return "uid " + std::to_string(uid);
}

// Whether another open holds a lock on the file open on fd that keeps a
// sharing mode out; nothing when the system does not say.
std::optional<bool> lock_held_elsewhere(int fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return std::nullopt;
  return fl.l_type != F_UNLCK;
}

}  // namespace

HostError PosixHost::examine_name(std::string_view path, NameFacts* out) {
  *out = NameFacts{};
  Placed at;
  if (HostError e = place(path, &at); e != HostError::ok) return e;
  if (at.name.empty()) return HostError::not_found;
  // On a drive the folder is the one the walk from the drive's root opened
  // (no link on the way); a host path's folder is found as the C library
  // finds it. The name itself is looked at as it stands.
  std::string name = at.name;
  int dir = -1;
  if (at.folder >= 0) {
    std::swap(dir, at.folder);  // taken over
  } else {
    const size_t cut = at.name.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : at.name.substr(0, cut);
    name = cut == std::string::npos ? at.name : at.name.substr(cut + 1);
    dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir < 0) return from_errno(errno);
  struct stat here, st;
  if (::fstat(dir, &here) != 0) {
    const int e = errno;
    ::close(dir);
    return from_errno(e);
  }
  const uid_t me = ::geteuid();
  out->folder_sticky = (here.st_mode & S_ISVTX) != 0;
  out->folder_writable = ::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) == 0;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int e = errno;
    ::close(dir);
    return e == ENOENT ? HostError::ok : from_errno(e);
  }
  using Kind = NameFacts::Kind;
  out->kind = S_ISREG(st.st_mode) ? Kind::file : S_ISDIR(st.st_mode) ? Kind::folder : S_ISLNK(st.st_mode) ? Kind::link : Kind::other;
  out->owner = user_name_of(st.st_uid);
  out->owned_by_me = st.st_uid == me;
  out->others_may_open = (st.st_mode & (S_IROTH | S_IWOTH)) != 0;
  // Root stands for every privileged remover here (CAP_FOWNER).
  out->removable = out->folder_writable && (!out->folder_sticky || st.st_uid == me || here.st_uid == me || me == 0);
  if (out->kind == Kind::file) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      out->held = lock_held_elsewhere(fd);
      ::close(fd);
    }
  }
  ::close(dir);
  return HostError::ok;
}

bool take_ofd_lock(int fd, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockRangeStart;
  fl.l_len = 0;
  fl.l_pid = 0;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool same_file_at(int fd, int dir, const char* name) {
  struct stat by_fd, by_name;
  if (::fstat(fd, &by_fd) != 0 || ::fstatat(dir, name, &by_name, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return same_identity(by_fd, by_name);
}

bool same_file(int fd, const std::string& path) { return same_file_at(fd, AT_FDCWD, path.c_str()); }

HostError remove_plain(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) == 0) return HostError::ok;
  // unlinkat gives EISDIR on Linux, EPERM elsewhere, for a folder.
  const int e = errno;
  struct stat st;
  if ((e == EISDIR || e == EPERM) && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return HostError::is_directory;
  return from_errno(e);
}

HostError remove_guarded(int dir, const char* name, const std::function<void()>& opened) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return from_errno(errno);
  if (S_ISDIR(st.st_mode)) return HostError::is_directory;
  if (S_ISREG(st.st_mode)) {
    int fd = ::openat(dir, name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    short type = F_WRLCK;
    if (fd < 0 && errno == EACCES) {
      fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      type = F_RDLCK;
    }
    // Gone since the look: another remover took it, and the name may belong
    // to a new holder's file by now, which a plain unlink would remove.
    if (fd < 0 && errno == ENOENT) return HostError::not_found;
    // Another process holds a lease on it (a remover in its last step, a
    // server caching it for a client): it is in use.
    if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HostError::locked;
    if (fd >= 0) {
      opened();
      if (!take_ofd_lock(fd, type)) {
        int e = errno;
        ::close(fd);
        return (e == EAGAIN || e == EACCES) ? HostError::locked : from_errno(e);
      }
      if (!same_file_at(fd, dir, name)) {
        ::close(fd);
        return HostError::locked;
      }
      // A file that another program has open without a lock of ours (smbd
      // for a client that holds it open, above all a client's lock file) is
      // in use too, as it would be on the DOS server.
      const OtherOpens others = other_opens(fd);
      if (others == OtherOpens::some) {
        ::close(fd);
        return HostError::locked;
      }
      int r = ::unlinkat(dir, name, 0);
      int e = errno;
      if (others == OtherOpens::none) ::fcntl(fd, F_SETLEASE, F_UNLCK);
      ::close(fd);
      return r == 0 ? HostError::ok : from_errno(e);
    }
  }
  return ::unlinkat(dir, name, 0) == 0 ? HostError::ok : from_errno(errno);
}

}  // namespace zarn
