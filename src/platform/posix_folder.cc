#include "platform/posix_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/posix_error.h"
#include "platform/posix_file.h"
#include "platform/posix_locks.h"

namespace zarn {
namespace {

// A single name inside a folder: no separators, not "." or "..".
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

class PosixFolder : public FolderImpl {
 public:
  PosixFolder(int fd, mode_t umask) : fd_(fd), umask_(umask) {}
  ~PosixFolder() override { ::close(fd_); }

  HostError list(std::vector<FolderEntry>* out) override;
  HostError open(std::string_view name, unsigned flags, File* out) override;

  HostError stat(std::string_view name, FileInfo* out) override {
    if (!plain_name(name)) return HostError::invalid;
    struct stat st;
    if (::fstatat(fd_, std::string(name).c_str(), &st, 0) != 0) return from_errno(errno);
    *out = file_info_of(st);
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
  HostError sync_names() override { return ::fsync(fd_) == 0 ? HostError::ok : from_errno(errno); }

 private:
  int fd_;
  mode_t umask_;
};

HostError PosixFolder::list(std::vector<FolderEntry>* out) {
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

HostError PosixFolder::open(std::string_view name, unsigned flags, File* out) {
  if (!plain_name(name)) return HostError::invalid;
  std::string n(name);
  // A marked file is made with the mode that carries its attributes; only
  // when the creation mask takes some of those bits are they set again.
  const bool marked = (flags & kOpenCreate) && (flags & kOpenMarked);
  const mode_t mode = marked ? mode_with_attributes(0666 & ~umask_, kAttrHidden | kAttrArchive) : 0666;
  // Whether the name stood for a file before: only then does its read-only
  // attribute refuse a write open. An exclusive create makes a new file.
  bool existed = !(flags & kOpenCreate);
  if ((flags & kOpenRegularOnly) || ((flags & kOpenCreate) && !(flags & kOpenExclusive))) {
    struct stat st;
    if (::fstatat(fd_, n.c_str(), &st, 0) == 0) {
      existed = true;
      if (flags & kOpenRegularOnly)
        if (HostError e = plain_file_only(st); e != HostError::ok) return e;
    }
  }
  int fd = ::openat(fd_, n.c_str(), open_flags_of(flags), mode);
  if (fd < 0) return from_errno(errno);
  if (HostError e = settle_open(fd, flags, existed); e != HostError::ok) {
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

}  // namespace

Folder posix_folder(int fd, mode_t umask) { return Folder(std::make_unique<PosixFolder>(fd, umask)); }

}  // namespace zarn
