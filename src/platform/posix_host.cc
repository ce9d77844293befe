#include "platform/posix_host.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>

#include "platform/dos_path.h"
#include "platform/win_profile.h"

namespace zarn {
namespace {

HostError from_errno(int e) {
  switch (e) {
    case 0: return HostError::ok;
    case ENOENT:
    case ENOTDIR: return HostError::not_found;
    case EEXIST: return HostError::exists;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return HostError::access_denied;
    case EISDIR: return HostError::is_directory;
    case ENOTEMPTY: return HostError::not_empty;
    case ENOSPC:
    case EDQUOT: return HostError::no_space;
    case ENOMEM: return HostError::no_memory;
    case ENAMETOOLONG:
    case EINVAL: return HostError::invalid;
    case EAGAIN: return HostError::locked;
    default: return HostError::io_error;
  }
}

std::string parent_of(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string leaf_of(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

uint8_t attributes_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return kAttrDirectory;
  // Samba's classic mapping: the execute bits carry archive, system, hidden.
  uint8_t a = 0;
  if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  if (st.st_mode & S_IXUSR) a |= kAttrArchive;
  if (st.st_mode & S_IXGRP) a |= kAttrSystem;
  if (st.st_mode & S_IXOTH) a |= kAttrHidden;
  return a;
}

// The permission bits that carry the DOS attributes (Samba's classic
// mapping), set from `attributes`; the other bits of `mode` are kept.
mode_t mode_with_attributes(mode_t mode, uint8_t attributes) {
  mode &= 07777;
  mode &= ~static_cast<mode_t>(S_IWUSR | S_IXUSR | S_IXGRP | S_IXOTH);
  if (!(attributes & kAttrReadOnly)) mode |= S_IWUSR;
  if (attributes & kAttrArchive) mode |= S_IXUSR;
  if (attributes & kAttrSystem) mode |= S_IXGRP;
  if (attributes & kAttrHidden) mode |= S_IXOTH;
  return mode;
}

bool same_file(int fd, const std::string& path) {
  struct stat by_fd, by_path;
  if (::fstat(fd, &by_fd) != 0 || ::stat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

// Whole-file lock on an open file description: conflicts with every other
// description, also of this process, and goes only when its own description
// closes (classic record locks would be dropped by closing any descriptor).
bool take_ofd_lock(int fd, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  fl.l_pid = 0;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool is_smb_file_system(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  const auto type = static_cast<uint32_t>(fs.f_type);
  return type == 0x517B || type == 0xFF534D42 || type == 0xFE534D42;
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
    if (::fstat(static_cast<int>(n), &other) == 0 && other.st_dev == mine.st_dev && other.st_ino == mine.st_ino) {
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
// (EACCES: the caller neither owns the file nor has CAP_LEASE; EINVAL: NFS
// and other file systems without leases) the answer is `unknown`, and so it
// is on an SMB mount, whose client grants leases only while it holds an
// oplock from its server: there a refusal does not mean another open.
OtherOpens other_opens(int fd) {
  // A lease break (an open arriving while the lease is held) signals the
  // holder; the default SIGIO ends the process, SIGURG is ignored.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return OtherOpens::unknown;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return OtherOpens::none;
  if (errno != EAGAIN && errno != EBUSY) return OtherOpens::unknown;
  if (is_smb_file_system(fd)) return OtherOpens::unknown;
  // Our own descriptors count as opens too: a file this process holds open
  // (and nobody else, as far as it can tell) is removed as before.
  if (open_elsewhere_in_this_process(fd)) return OtherOpens::unknown;
  return OtherOpens::some;
}

// Moves count bytes with repeated calls of one (read or write) until all
// moved, the end is met or an error stops it: the bytes moved, or -1 when an
// error came before any byte.
template <typename Byte, typename Call>
int64_t transfer_all(Byte* p, size_t count, Call call) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = call(p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

class PosixFile : public FileImpl {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int64_t read(void* buffer, size_t count) override {
    return transfer_all(static_cast<char*>(buffer), count, [this](char* p, size_t n) { return ::read(fd_, p, n); });
  }

  int64_t write(const void* buffer, size_t count) override {
    errno = 0;
    const int64_t n = transfer_all(static_cast<const char*>(buffer), count,
                                   [this](const char* p, size_t n) { return ::write(fd_, p, n); });
    note_write(n, count);
    return n;
  }

  int64_t seek(int64_t offset, Whence whence) override {
    int w = whence == Whence::set ? SEEK_SET : whence == Whence::current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), w);
    return r < 0 ? -1 : static_cast<int64_t>(r);
  }

  int64_t tell() override { return seek(0, Whence::current); }

  int64_t length() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
  }

  HostError truncate(int64_t length) override {
    return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 ? HostError::ok : from_errno(errno);
  }

  HostError close() override {
    int fd = fd_;
    fd_ = -1;
    if (fd < 0) return HostError::ok;
    return ::close(fd) == 0 ? HostError::ok : from_errno(errno);
  }

  int64_t read_at(int64_t offset, void* buffer, size_t count) override {
    if (offset < 0) return -1;
    return transfer_all(static_cast<char*>(buffer), count, [this, offset, buffer](char* p, size_t n) {
      return ::pread(fd_, p, n, static_cast<off_t>(offset + (p - static_cast<char*>(buffer))));
    });
  }

  int64_t write_at(int64_t offset, const void* buffer, size_t count) override {
    if (offset < 0) return -1;
    const char* start = static_cast<const char*>(buffer);
    errno = 0;
    const int64_t n = transfer_all(start, count, [this, offset, start](const char* p, size_t n) {
      return ::pwrite(fd_, p, n, static_cast<off_t>(offset + (p - start)));
    });
    note_write(n, count);
    return n;
  }

  std::string write_error_text() override { return write_errno_ == 0 ? std::string() : std::strerror(write_errno_); }

  HostError sync() override { return ::fsync(fd_) == 0 ? HostError::ok : from_errno(errno); }

  // Every close of a descriptor flushes the file on file systems that write
  // back at close: closing a duplicate does that and keeps the file open.
  HostError checkpoint() override {
    const int copy = ::dup(fd_);
    if (copy < 0) return from_errno(errno);
    return ::close(copy) == 0 ? HostError::ok : from_errno(errno);
  }

  HostError set_attributes(uint8_t attributes) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return from_errno(errno);
    if (S_ISDIR(st.st_mode)) return HostError::ok;
    return ::fchmod(fd_, mode_with_attributes(st.st_mode, attributes)) == 0 ? HostError::ok : from_errno(errno);
  }

  int64_t copy_range_to(FileImpl& target, int64_t from_offset, int64_t to_offset, size_t count) override {
    auto* to = dynamic_cast<PosixFile*>(&target);
    if (!to || from_offset < 0 || to_offset < 0) return kCopyUnsupported;
    loff_t in = from_offset, out = to_offset;
    size_t done = 0;
    while (done < count) {
      ssize_t n = ::copy_file_range(fd_, &in, to->fd_, &out, count - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Not offered between these two files: nothing was copied by this call.
        if (done == 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                          errno == EBADF || errno == ETXTBSY))
          return kCopyUnsupported;
        return -1;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

 private:
  // A write that moved fewer bytes than asked stopped on an error; one that
  // ended without any (a device that takes nothing more) counts as EIO.
  void note_write(int64_t moved, size_t count) {
    if (moved != static_cast<int64_t>(count)) write_errno_ = errno != 0 ? errno : EIO;
  }

  int fd_;
  int write_errno_ = 0;
};

bool same_file_at(int fd, int dir, const char* name) {
  struct stat by_fd, by_name;
  if (::fstat(fd, &by_fd) != 0 || ::fstatat(dir, name, &by_name, 0) != 0) return false;
  return by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

// Removes a name (relative to dir, or a whole path with AT_FDCWD). A file
// held with a sharing mode must survive: the remover takes an exclusive lock
// itself and removes the name only while holding it, and only when the name
// still stands for the file it locked. The mode of the file does not matter:
// a read-only lock file left by a holder that died is removed like any
// other. `opened` runs between the remover's open and its lock (tests).
template <typename Opened>
HostError remove_guarded(int dir, const char* name, Opened opened) {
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

// A single name inside a folder: no separators, not "." or "..".
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

int open_flags_of(unsigned flags) {
  int oflags = O_CLOEXEC;
  bool rd = flags & kOpenRead, wr = flags & kOpenWrite;
  oflags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  if (flags & kOpenCreate) oflags |= O_CREAT;
  if (flags & kOpenExclusive) oflags |= O_EXCL;
  if (flags & kOpenTruncate) oflags |= O_TRUNC;
  if (flags & kOpenAppend) oflags |= O_APPEND;
  // A named pipe without its other end makes an open wait; without waiting
  // a read open succeeds at once and a write open fails with ENXIO.
  if (flags & (kOpenRegularOnly | kOpenNoWait)) oflags |= O_NONBLOCK;
  return oflags;
}

// What an open of `flags` must check and undo once it has its descriptor:
// the plain-file rule (the name may have changed since it was looked at) and
// the no-wait mode, which is for the open only.
HostError settle_open(int fd, unsigned flags) {
  if (flags & kOpenRegularOnly) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return from_errno(errno);
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? HostError::is_directory : HostError::not_regular;
  }
  if (flags & (kOpenRegularOnly | kOpenNoWait)) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return from_errno(errno);
  }
  return HostError::ok;
}

class PosixFolder : public FolderImpl {
 public:
  PosixFolder(int fd, mode_t umask) : fd_(fd), umask_(umask) {}
  ~PosixFolder() override { ::close(fd_); }

  HostError list(std::vector<FolderEntry>* out) override {
    out->clear();
    int dup = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0) return from_errno(errno);
    DIR* d = ::fdopendir(dup);
    if (!d) {
      int e = errno;
      ::close(dup);
      return from_errno(e);
    }
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      FolderEntry entry{name, e->d_type == DT_DIR, e->d_type == DT_REG};
      if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
        struct stat st;
        if (::fstatat(fd_, name.c_str(), &st, 0) == 0) {
          entry.is_directory = S_ISDIR(st.st_mode);
          entry.is_regular = S_ISREG(st.st_mode);
        } else if (errno != ENOENT) {
          // What the name is cannot be told: the listing is no answer.
          const int failed = errno;
          ::closedir(d);
          out->clear();
          return from_errno(failed);
        }
      }
      out->push_back(std::move(entry));
      errno = 0;
    }
    int e = errno;  // a read error ends the listing: what was read is not the folder
    ::closedir(d);
    return e == 0 ? HostError::ok : from_errno(e);
  }

  HostError open(std::string_view name, unsigned flags, File* out) override {
    if (!plain_name(name)) return HostError::invalid;
    std::string n(name);
    // A marked file is made with the mode that carries its attributes; only
    // when the creation mask takes some of those bits are they set again.
    const bool marked = (flags & kOpenCreate) && (flags & kOpenMarked);
    const mode_t mode = marked ? mode_with_attributes(0666 & ~umask_, kAttrHidden | kAttrArchive) : 0666;
    if (flags & kOpenRegularOnly) {
      struct stat st;
      if (::fstatat(fd_, n.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode) ? HostError::is_directory : HostError::not_regular;
    }
    int fd = ::openat(fd_, n.c_str(), open_flags_of(flags), mode);
    if (fd < 0) return from_errno(errno);
    if (HostError e = settle_open(fd, flags); e != HostError::ok) {
      ::close(fd);
      return e;
    }
    if (marked && (mode & umask_) != 0 && (flags & kOpenExclusive) && ::fchmod(fd, mode) != 0) {
      int e = errno;
      ::close(fd);
      return from_errno(e);
    }
    if (flags & kOpenDenyReadWrite) {
      if (!take_ofd_lock(fd, F_WRLCK) || !same_file_at(fd, fd_, n.c_str())) {
        ::close(fd);
        return HostError::locked;
      }
    }
    *out = File(std::make_unique<PosixFile>(fd));
    return HostError::ok;
  }

  HostError stat(std::string_view name, FileInfo* out) override {
    if (!plain_name(name)) return HostError::invalid;
    struct stat st;
    if (::fstatat(fd_, std::string(name).c_str(), &st, 0) != 0) return from_errno(errno);
    out->is_directory = S_ISDIR(st.st_mode);
    out->is_regular = S_ISREG(st.st_mode);
    out->attributes = attributes_of(st);
    out->size = static_cast<int64_t>(st.st_size);
    return HostError::ok;
  }

  HostError remove(std::string_view name) override {
    if (!plain_name(name)) return HostError::invalid;
    return remove_guarded(fd_, std::string(name).c_str(), [] {});
  }

  HostError rename(std::string_view from, std::string_view to) override {
    if (!plain_name(from) || !plain_name(to)) return HostError::invalid;
    return ::renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str()) == 0 ? HostError::ok
                                                                                          : from_errno(errno);
  }

  HostError rename_new(std::string_view from, std::string_view to) override {
    if (!plain_name(from) || !plain_name(to)) return HostError::invalid;
    const std::string a(from), b(to);
    if (::renameat2(fd_, a.c_str(), fd_, b.c_str(), RENAME_NOREPLACE) == 0) return HostError::ok;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return from_errno(errno);
    // A file system without the exclusive rename (NFS, some FUSE): a hard
    // link is exclusive there too, and the temporary name goes afterwards.
    if (::linkat(fd_, a.c_str(), fd_, b.c_str(), 0) != 0) return from_errno(errno);
    ::unlinkat(fd_, a.c_str(), 0);
    return HostError::ok;
  }

  HostError set_attributes(std::string_view name, uint8_t attributes) override {
    if (!plain_name(name)) return HostError::invalid;
    const std::string n(name);
    struct stat st;
    if (::fstatat(fd_, n.c_str(), &st, 0) != 0) return from_errno(errno);
    if (S_ISDIR(st.st_mode)) return HostError::ok;
    return ::fchmodat(fd_, n.c_str(), mode_with_attributes(st.st_mode, attributes), 0) == 0 ? HostError::ok
                                                                                           : from_errno(errno);
  }

  HostError sync() override { return ::syncfs(fd_) == 0 ? HostError::ok : from_errno(errno); }

 private:
  int fd_;
  mode_t umask_;
};

const char* env_c(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

}  // namespace

PosixHost::PosixHost() {
  // The mask can only be read by setting it: put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  umask_ = mask;
}

// ---------------------------------------------------------------- paths

HostError PosixHost::drive_root(char letter, std::string* out, bool make) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return HostError::invalid;
  std::string var = std::string("ZARN_DRIVE_") + letter;
  if (const char* v = env_c(var.c_str())) {
    *out = v;
  } else {
    std::string base;
    if (const char* xdg = env_c("XDG_DATA_HOME")) {
      base = xdg;
    } else if (const char* home = env_c("HOME")) {
      base = std::string(home) + "/.local/share";
    } else {
      return HostError::invalid;
    }
    *out = base + "/zarn/drives/" + static_cast<char>(letter - 'A' + 'a');
    // The default root is made, with its parents, by the first call that
    // creates something on the drive; a drive that is only looked at stays
    // as it is, so that reading a store never leaves folders behind.
    if (make) {
      std::string made;
      for (const std::string& part : split_path_components(*out)) {
        made += "/" + part;
        ::mkdir(made.c_str(), 0777);
      }
    }
  }
  while (out->size() > 1 && out->back() == '/') out->pop_back();
  return HostError::ok;
}

std::string PosixHost::match_in_folder(const std::string& folder, const std::string& name, bool* folder_exists,
                                       HostError* error) {
  struct stat st;
  const bool stated = ::stat(folder.c_str(), &st) == 0;
  if (!stated && errno != ENOENT && errno != ENOTDIR && error) *error = from_errno(errno);
  bool is_folder = stated && S_ISDIR(st.st_mode);
  if (folder_exists) *folder_exists = is_folder;
  if (!is_folder) return std::string();
  FolderNames& f = folders_[folder];
  bool valid = f.device == st.st_dev && f.inode == st.st_ino && f.mtime_sec == st.st_mtim.tv_sec &&
               f.mtime_nsec == st.st_mtim.tv_nsec;
  if (!valid) {
    f.by_upper.clear();
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.mtime_sec = st.st_mtim.tv_sec;
    f.mtime_nsec = st.st_mtim.tv_nsec;
    // A folder that cannot be read is no answer: its names are not known.
    DIR* d = ::opendir(folder.c_str());
    int failed = d ? 0 : errno;
    if (d) {
      errno = 0;
      while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        f.by_upper.emplace(upper_ascii(n), n);
        errno = 0;
      }
      failed = errno;
      ::closedir(d);
    }
    if (failed != 0) {
      f.device = 0;
      f.inode = 0;
      if (error) *error = from_errno(failed);
      return std::string();
    }
  }
  auto it = f.by_upper.find(upper_ascii(name));
  return it == f.by_upper.end() ? std::string() : it->second;
}

// Our own changes to a folder keep its name table current without reading
// the folder again; a change by another program changes the folder's time,
// which makes the table be read afresh.
void PosixHost::note_created(const std::string& host_path) {
  std::string folder = parent_of(host_path);
  auto it = folders_.find(folder);
  if (it == folders_.end()) return;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    folders_.erase(it);
    return;
  }
  std::string leaf = leaf_of(host_path);
  it->second.by_upper.emplace(upper_ascii(leaf), leaf);
  it->second.mtime_sec = st.st_mtim.tv_sec;
  it->second.mtime_nsec = st.st_mtim.tv_nsec;
}

void PosixHost::note_removed(const std::string& host_path) {
  std::string folder = parent_of(host_path);
  auto it = folders_.find(folder);
  if (it == folders_.end()) return;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    folders_.erase(it);
    return;
  }
  auto n = it->second.by_upper.find(upper_ascii(leaf_of(host_path)));
  if (n != it->second.by_upper.end() && n->second == leaf_of(host_path)) it->second.by_upper.erase(n);
  it->second.mtime_sec = st.st_mtim.tv_sec;
  it->second.mtime_nsec = st.st_mtim.tv_nsec;
}

HostError PosixHost::resolve(std::string_view path, std::string* out, struct stat* known, bool* known_valid,
                             bool creating) {
  if (known_valid) *known_valid = false;
  std::string result;  // the host path built so far: "" is "/", "." the current folder
  std::string rest;
  if (char letter = path_drive_letter(path)) {
    if (HostError e = drive_root(letter, &result, creating); e != HostError::ok) return e;
    std::string_view tail = path.substr(2);
    if (tail.empty() || (tail[0] != '\\' && tail[0] != '/')) {
      std::string wd;  // "C:name" is relative to the drive's working folder
      drive_working_dir(letter, &wd);
      rest = wd + "\\" + std::string(tail);
    } else {
      rest = std::string(tail);
    }
  } else if (path.empty()) {
    return HostError::invalid;
  } else {
    result = (path[0] == '\\' || path[0] == '/') ? "" : ".";
    rest = std::string(path);
  }
  std::vector<std::string> parts = split_path_components(rest);
  auto exact = [&](size_t count) {
    std::string p = result;
    for (size_t i = 0; i < count; ++i) p = (p == "." ? parts[i] : p + "/" + parts[i]);
    return p.empty() ? std::string("/") : p;
  };
  // Most paths exist as written, or only their last name is new: look for
  // those first, and walk the folders one by one only when that fails.
  struct stat st;
  std::string whole = exact(parts.size());
  HostError failed = HostError::ok;
  if (::lstat(whole.c_str(), &st) == 0) {
    *out = whole;
    if (known && known_valid) {
      *known_valid = !S_ISLNK(st.st_mode) || ::stat(whole.c_str(), &st) == 0;
      *known = st;
    }
    return HostError::ok;
  }
  // Only "no such name" lets the look-up go on: any other failure of the
  // question is a failure, not an absence.
  if (errno != ENOENT && errno != ENOTDIR) return from_errno(errno);
  if (!parts.empty() && parts.back() != "." && parts.back() != "..") {
    std::string folder = exact(parts.size() - 1);
    bool folder_exists = false;
    std::string found = match_in_folder(folder, parts.back(), &folder_exists, &failed);
    if (failed != HostError::ok) return failed;
    if (folder_exists) {
      const std::string& leaf = found.empty() ? parts.back() : found;
      *out = (folder == "." ? leaf : (folder == "/" ? "" : folder) + "/" + leaf);
      return HostError::ok;
    }
  }
  bool missing = false;
  for (const std::string& c : parts) {
    std::string folder = result.empty() ? "/" : result;
    auto join = [&](const std::string& name) { return result == "." ? name : result + "/" + name; };
    std::string next = join(c);
    if (!missing && c != "." && c != "..") {
      if (::lstat(next.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return from_errno(errno);
        std::string found = match_in_folder(folder, c, nullptr, &failed);
        if (failed != HostError::ok) return failed;
        if (!found.empty()) {
          next = join(found);
        } else {
          missing = true;  // what lies below a missing name cannot exist
        }
      }
    }
    result = next;
  }
  *out = result.empty() ? "/" : result;
  return HostError::ok;
}

HostError PosixHost::host_path(std::string_view path, std::string* out) { return resolve(path, out); }

// ---------------------------------------------------------------- files

HostError PosixHost::open(std::string_view path, unsigned flags, File* out) {
  std::string p;
  const int oflags = open_flags_of(flags);
  struct stat before;
  bool existed = false;
  if (HostError e = resolve(path, &p, &before, &existed, (flags & kOpenCreate) != 0); e != HostError::ok) return e;
  if (existed && S_ISDIR(before.st_mode)) return HostError::is_directory;
  // A device is not even opened when only a plain file will do: opening
  // some of them already acts (a tape rewinds, a terminal becomes ours).
  if (flags & kOpenRegularOnly) {
    struct stat now;
    const bool seen = existed ? (now = before, true) : ::stat(p.c_str(), &now) == 0;
    if (seen && !S_ISREG(now.st_mode)) return S_ISDIR(now.st_mode) ? HostError::is_directory : HostError::not_regular;
  }
  int fd = ::open(p.c_str(), oflags, 0666);
  if (fd < 0) return from_errno(errno);
  if (HostError e = settle_open(fd, flags); e != HostError::ok) {
    ::close(fd);
    return e;
  }
  if (!existed) {
    struct stat now;
    if (::fstat(fd, &now) == 0 && S_ISDIR(now.st_mode)) {
      ::close(fd);
      return HostError::is_directory;
    }
    note_created(p);
  }
  if (flags & kOpenDenyReadWrite) {
    between_open_and_lock(p);
    // The lock must be ours, and the path must still name the file we
    // locked: a remover may have taken the name away in between.
    if (!take_ofd_lock(fd, F_WRLCK) || !same_file(fd, p)) {
      ::close(fd);
      return HostError::locked;
    }
  }
  *out = File(std::make_unique<PosixFile>(fd));
  return HostError::ok;
}

HostError PosixHost::stat(std::string_view path, FileInfo* out) {
  std::string p;
  struct stat st;
  bool known = false;
  if (HostError e = resolve(path, &p, &st, &known); e != HostError::ok) return e;
  if (!known && ::stat(p.c_str(), &st) != 0) return from_errno(errno);
  out->is_directory = S_ISDIR(st.st_mode);
  out->is_regular = S_ISREG(st.st_mode);
  out->attributes = attributes_of(st);
  out->size = static_cast<int64_t>(st.st_size);
  return HostError::ok;
}

HostError PosixHost::set_attributes(std::string_view path, uint8_t attributes) {
  std::string p;
  struct stat st;
  bool known = false;
  if (HostError e = resolve(path, &p, &st, &known); e != HostError::ok) return e;
  if (!known && ::stat(p.c_str(), &st) != 0) return from_errno(errno);
  if (S_ISDIR(st.st_mode)) return HostError::ok;  // folders carry no DOS attributes here
  return ::chmod(p.c_str(), mode_with_attributes(st.st_mode, attributes)) == 0 ? HostError::ok : from_errno(errno);
}

HostError PosixHost::remove(std::string_view path) {
  std::string p;
  if (HostError e = resolve(path, &p); e != HostError::ok) return e;
  HostError e = remove_guarded(AT_FDCWD, p.c_str(), [&] { between_open_and_lock(p); });
  if (e == HostError::ok) note_removed(p);
  return e;
}

HostError PosixHost::rename(std::string_view from, std::string_view to) {
  std::string a, b;
  if (HostError e = resolve(from, &a); e != HostError::ok) return e;
  if (HostError e = resolve(to, &b, nullptr, nullptr, true); e != HostError::ok) return e;
  if (::rename(a.c_str(), b.c_str()) != 0) return from_errno(errno);
  note_removed(a);
  note_created(b);
  return HostError::ok;
}

// ---------------------------------------------------------------- folders

HostError PosixHost::make_dir(std::string_view path) {
  std::string p;
  if (HostError e = resolve(path, &p, nullptr, nullptr, true); e != HostError::ok) return e;
  if (::mkdir(p.c_str(), 0777) != 0) return from_errno(errno);
  note_created(p);
  return HostError::ok;
}

HostError PosixHost::open_folder(std::string_view path, Folder* out) {
  std::string p;
  if (HostError e = resolve(path, &p); e != HostError::ok) return e;
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return from_errno(errno);
  *out = Folder(std::make_unique<PosixFolder>(fd, static_cast<mode_t>(umask_)));
  return HostError::ok;
}

HostError PosixHost::remove_dir(std::string_view path) {
  std::string p;
  if (HostError e = resolve(path, &p); e != HostError::ok) return e;
  if (::rmdir(p.c_str()) != 0) return errno == EEXIST ? HostError::not_empty : from_errno(errno);
  note_removed(p);
  folders_.erase(p);
  return HostError::ok;
}

HostError PosixHost::find(std::string_view pattern_path, uint8_t attribute_mask, std::vector<DirEntry>* out) {
  out->clear();
  size_t cut = pattern_path.find_last_of("\\/");
  std::string_view folder_part = cut == std::string_view::npos ? std::string_view() : pattern_path.substr(0, cut + 1);
  std::string_view mask = cut == std::string_view::npos ? pattern_path : pattern_path.substr(cut + 1);
  if (cut == std::string_view::npos && path_drive_letter(pattern_path)) {
    folder_part = pattern_path.substr(0, 2);
    mask = pattern_path.substr(2);
  }
  std::string folder;
  if (folder_part.empty()) {
    folder = ".";
  } else if (HostError e = resolve(folder_part, &folder); e != HostError::ok) {
    return e;
  }
  DIR* d = ::opendir(folder.c_str());
  if (!d) return from_errno(errno);
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!dos_mask_match(name, mask)) continue;
    struct stat st;
    if (::stat((folder + "/" + name).c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      const int e = errno;
      ::closedir(d);
      out->clear();
      return from_errno(e);
    }
    uint8_t a = attributes_of(st);
    // Hidden, system and directory entries only when the mask asks for them.
    if ((a & (kAttrHidden | kAttrSystem | kAttrDirectory)) & ~attribute_mask) continue;
    out->push_back(DirEntry{name, a, static_cast<int64_t>(st.st_size)});
  }
  ::closedir(d);
  // A stable order, whatever the file system's own order is.
  std::sort(out->begin(), out->end(), [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
  return out->empty() ? HostError::not_found : HostError::ok;
}

HostError PosixHost::unique_name(std::string_view dir, std::string_view templ, std::string* name) {
  static std::mt19937 rng(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr)));
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string base(templ);
  size_t x = base.size();
  while (x > 0 && base[x - 1] == 'X') --x;
  if (x == base.size()) return HostError::invalid;
  std::string folder(dir);
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += "\\";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string candidate = base;
    for (size_t i = x; i < candidate.size(); ++i) candidate[i] = kChars[rng() % 36];
    FileInfo info;
    HostError e = stat(folder + candidate, &info);
    if (e == HostError::not_found) {
      *name = candidate;
      return HostError::ok;
    }
    if (e != HostError::ok) return e;
  }
  return HostError::exists;
}

// ---------------------------------------------------------------- drives

HostError PosixHost::drive_working_dir(char drive, std::string* dir) {
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
  if (drive < 'A' || drive > 'Z') return HostError::invalid;
  auto it = working_dirs_.find(drive);
  *dir = it == working_dirs_.end() ? "\\" : it->second;
  return HostError::ok;
}

HostError PosixHost::set_drive_working_dir(char drive, std::string_view dir) {
  if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
  if (drive < 'A' || drive > 'Z') return HostError::invalid;
  std::string_view rest = path_drive_letter(dir) ? dir.substr(2) : dir;
  std::string normal;
  for (const std::string& c : split_path_components(rest)) normal += "\\" + c;
  if (normal.empty()) normal = "\\";
  FileInfo info;
  HostError e = stat(std::string(1, drive) + ":" + normal, &info);
  if (e != HostError::ok) return e;
  if (!info.is_directory) return HostError::not_found;
  working_dirs_[drive] = normal;
  return HostError::ok;
}

DriveKind PosixHost::drive_kind(char letter) {
  std::string root;
  if (drive_root(letter, &root, false) != HostError::ok) return DriveKind::unknown;
  if (const char* listed = env_c("ZARN_NETWORK_DRIVES"))
    if (drive_listed(listed, letter)) return DriveKind::network;
  struct statfs fs;
  if (::statfs(root.c_str(), &fs) != 0) return DriveKind::unknown;
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9p
    case 0x5346414F:  // AFS
    case 0x6B414653:  // AFS
    case 0x00C36400:  // Ceph
    case 0x73757245:  // Coda
    case 0x7461636F:  // OCFS2
      return DriveKind::network;
    case 0x65735546: {  // FUSE: the mount's type tells what is behind it
      std::ifstream mounts("/proc/self/mountinfo");
      std::string line, best_type;
      size_t best_len = 0;
      while (std::getline(mounts, line)) {
        // fields: id parent major:minor root mount-point options ... - type source
        std::vector<std::string> f;
        size_t pos = 0;
        while (pos < line.size()) {
          size_t sp = line.find(' ', pos);
          if (sp == std::string::npos) sp = line.size();
          f.push_back(line.substr(pos, sp - pos));
          pos = sp + 1;
        }
        if (f.size() < 5) continue;
        const std::string& mp = f[4];
        bool covers = root == mp || (root.compare(0, mp.size(), mp) == 0 && (mp == "/" || root[mp.size()] == '/'));
        if (!covers || mp.size() < best_len) continue;
        for (size_t i = 5; i + 1 < f.size(); ++i)
          if (f[i] == "-") {
            best_type = f[i + 1];
            best_len = mp.size();
            break;
          }
      }
      static const char* kRemote[] = {"fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.gcsfuse", "fuse.glusterfs",
                                      "fuse.davfs", "fuse.cephfs", "fuse.smbnetfs", "fuse.curlftpfs"};
      for (const char* t : kRemote)
        if (best_type == t) return DriveKind::network;
      return DriveKind::local;
    }
    default:
      return DriveKind::local;
  }
}

// ---------------------------------------------------------------- the rest

bool PosixHost::global_code_page(int* code_page) {
  const char* v = env_c("ZARN_CODEPAGE");
  if (!v) return false;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || n <= 0 || n > 65535) return false;
  *code_page = static_cast<int>(n);
  return true;
}

std::string PosixHost::local_time_text() {
  time_t now = ::time(nullptr);
  struct tm t;
  ::localtime_r(&now, &t);
  char buf[32];
  if (!::asctime_r(&t, buf)) return std::string();
  return buf;
}

HostError PosixHost::modified_time_text(std::string_view path, std::string* out) {
  std::string p;
  struct stat st;
  bool known = false;
  if (HostError e = resolve(path, &p, &st, &known); e != HostError::ok) return e;
  if (!known && ::stat(p.c_str(), &st) != 0) return from_errno(errno);
  struct tm t;
  if (::localtime_r(&st.st_mtime, &t) == nullptr) return HostError::invalid;
  char buf[32];
  if (::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t) == 0) return HostError::invalid;
  *out = buf;
  return HostError::ok;
}

std::optional<std::string> PosixHost::env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

bool PosixHost::locale_is_utf8() {
  // A locale object of its own, so that the program's global locale (and
  // with it every ctype and printf call) stays "C".
  locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) {
    // A locale named but not installed here: its name tells what the user's
    // terminal speaks.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = env_c(name);
      if (v == nullptr) continue;
      std::string lowered(v);
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lowered.find(".utf-8") != std::string::npos || lowered.find(".utf8") != std::string::npos;
    }
    return false;
  }
  const char* codeset = ::nl_langinfo_l(CODESET, user);
  const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  ::freelocale(user);
  return utf8;
}

void PosixHost::write_console(ConsoleStream stream, std::string_view text) {
  if (stream == ConsoleStream::out) {
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else {
    // Keep the two streams in the order the program wrote them.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

bool PosixHost::is_terminal(ConsoleStream stream) {
  return ::isatty(stream == ConsoleStream::out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void PosixHost::request_quit(int) {
  // A terminal has no window to close; the output stays where it was.
  std::fflush(stdout);
}

Memory PosixHost::allocate(size_t bytes) { return Memory(new (std::nothrow) uint8_t[bytes ? bytes : 1]); }

std::string PosixHost::profile_string(std::string_view section, std::string_view key, std::string_view fallback) {
  return win_profile_string(section, key, fallback);
}

ProfileChange PosixHost::write_profile_string(std::string_view section, std::optional<std::string_view> key,
                                              std::optional<std::string_view> value) {
  return win_write_profile_string(section, key, value);
}

uint16_t PosixHost::windows_version() { return win_version(); }

void PosixHost::message_box(std::string_view title, std::string_view text) { win_message_box(title, text); }

}  // namespace zarn
