#include "platform/posix_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/posix_error.h"
#include "platform/posix_file.h"
#include "platform/posix_locks.h"
#include "platform/posix_mounts.h"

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
    if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return from_errno(errno);
    *out = file_info_of(st);
    return HostError::ok;
  }

  HostError remove(std::string_view name) override {
    if (!plain_name(name)) return HostError::invalid;
    return remove_plain(fd_, std::string(name).c_str());
  }

  HostError remove_lock_file(std::string_view name) override {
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
    failure_.clear();
    if (::renameat2(fd_, a.c_str(), fd_, b.c_str(), RENAME_NOREPLACE) == 0) return HostError::ok;
    const int renamed = errno;
    if (renamed != EINVAL && renamed != ENOSYS && renamed != EOPNOTSUPP) return from_errno(renamed);
    // A file system without the exclusive rename (NFS, some FUSE): a hard
    // link is exclusive there too, and the temporary name goes afterwards.
    if (::linkat(fd_, a.c_str(), fd_, b.c_str(), 0) != 0) {
      const int linked = errno;
      if (linked != EEXIST) failure_ = no_replace_rename_text(renamed, linked);
      return from_errno(linked);
    }
    ::unlinkat(fd_, a.c_str(), 0);
    failure_ = std::string("renameat2 with RENAME_NOREPLACE: ") + std::strerror(renamed) +
               "; a hard link and the removal of the old name stood in";
    return HostError::ok;
  }

  std::string failure_text() override { return failure_; }
  HostError mount_facts(MountFacts* out) override { return mount_facts_of_fd(fd_, out); }

  HostError link(std::string_view existing, std::string_view name) override {
    if (!plain_name(existing) || !plain_name(name)) return HostError::invalid;
    // Without AT_SYMLINK_FOLLOW a link under `existing` is linked itself,
    // never what it points to.
    if (::linkat(fd_, std::string(existing).c_str(), fd_, std::string(name).c_str(), 0) == 0) return HostError::ok;
    if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EXDEV || errno == EMLINK)
      return HostError::invalid;
    return from_errno(errno);
  }

  HostError move_up_new(std::string_view name, std::string_view to) override {
    if (!plain_name(name) || !plain_name(to)) return HostError::invalid;
    const int parent = ::openat(fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return from_errno(errno);
    const std::string a(name), b(to);
    HostError e = HostError::ok;
    failure_.clear();
    if (::renameat2(fd_, a.c_str(), parent, b.c_str(), RENAME_NOREPLACE) != 0) {
      const int renamed = errno;
      if (renamed != EINVAL && renamed != ENOSYS && renamed != EOPNOTSUPP) {
        e = from_errno(renamed);
      } else if (::linkat(fd_, a.c_str(), parent, b.c_str(), 0) != 0) {
        // As rename_new: without the exclusive rename a hard link is
        // exclusive; its failure keeps the rename's cause too.
        const int linked = errno;
        if (linked != EEXIST) failure_ = no_replace_rename_text(renamed, linked);
        e = from_errno(linked);
      } else {
        ::unlinkat(fd_, a.c_str(), 0);
      }
    }
    ::close(parent);
    return e;
  }

  HostError sync_parent_names() override {
    const int parent = ::openat(fd_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return from_errno(errno);
    const HostError e = ::fsync(parent) == 0 ? HostError::ok : from_errno(errno);
    ::close(parent);
    return e;
  }

  HostError set_attributes(std::string_view name, uint8_t attributes) override {
    if (!plain_name(name)) return HostError::invalid;
    return set_attributes_at(fd_, std::string(name).c_str(), attributes);
  }

  HostError sync() override { return ::syncfs(fd_) == 0 ? HostError::ok : from_errno(errno); }
  HostError sync_names() override { return ::fsync(fd_) == 0 ? HostError::ok : from_errno(errno); }

  HostError info(FileInfo* out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return from_errno(errno);
    *out = file_info_of(st);
    return HostError::ok;
  }
  HostError set_permissions(unsigned bits) override {
    return ::fchmod(fd_, static_cast<mode_t>(bits & 07777)) == 0 ? HostError::ok : from_errno(errno);
  }
  HostError free_space(int64_t* bytes) override {
    struct statvfs vfs;
    if (::fstatvfs(fd_, &vfs) != 0) return from_errno(errno);
    constexpr uint64_t kMost = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    const uint64_t blocks = vfs.f_bavail;
    *bytes = unit != 0 && blocks > kMost / unit ? static_cast<int64_t>(kMost) : static_cast<int64_t>(blocks * unit);
    return HostError::ok;
  }

 private:
  // The folder's own stat, asked once: what its group may do there decides
  // the mode of every file made in it, and a folder changes its mode rarely
  // enough that a change counts from the next program on.
  bool folder_known() {
    if (!folder_asked_) folder_known_ = ::fstat(fd_, &folder_) == 0;
    folder_asked_ = true;
    return folder_known_;
  }

  int fd_;
  mode_t umask_;
  std::string failure_;  // see failure_text
  struct stat folder_ {};
  bool folder_asked_ = false;
  bool folder_known_ = false;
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
    // A link is listed as what it is, never as what it points to.
    FolderEntry entry{name, e->d_type == DT_DIR, e->d_type == DT_REG, e->d_type == DT_LNK};
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.is_directory = S_ISDIR(st.st_mode);
        entry.is_regular = S_ISREG(st.st_mode);
        entry.is_link = S_ISLNK(st.st_mode);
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
  const mode_t mode = creation_mode(flags, umask_);
  // An exclusive create makes a new plain file or nothing (O_EXCL follows no
  // link). Every other open takes the name as it is, never through a link,
  // without waiting on a pipe, and keeps only a plain file.
  const bool made_new = (flags & kOpenCreate) && (flags & kOpenExclusive);
  const unsigned open_as = made_new ? flags : flags | kOpenNoLink | kOpenRegularOnly;
  // Whether this open makes the file: certain for an exclusive create, else
  // when the name was not there just before.
  bool creates = made_new;
  // A name the caller just listed as a plain file is opened without a look
  // first: what could stand there now instead is a link (not followed), a
  // named pipe (not waited on: the open does not block) or a device, which
  // only root makes; the kind is told again once it is open.
  const bool listed_plain = (flags & kOpenListedPlain) && !(flags & (kOpenCreate | kOpenWrite | kOpenTruncate));
  if (!made_new && !listed_plain) {
    // A device is not even opened: opening some of them already acts (a
    // tape rewinds, a terminal becomes ours).
    struct stat st;
    if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (HostError e = plain_file_only(st); e != HostError::ok) return e;
    } else if (errno != ENOENT || !(flags & kOpenCreate)) {
      return from_errno(errno);
    } else {
      creates = true;
    }
  }
  const int oflags = open_flags_of(open_as);
  int fd = ::openat(fd_, n.c_str(), oflags, mode);
  if (fd < 0) return open_errno(errno, oflags);
  if (HostError e = settle_open(fd, open_as, !creates); e != HostError::ok) {
    ::close(fd);
    return e;
  }
  if (marked && (mode & umask_) != 0 && (flags & kOpenExclusive) && ::fchmod(fd, mode) != 0) {
    int e = errno;
    ::close(fd);
    return from_errno(e);
  }
  if (creates && folder_known()) {
    if (HostError e = share_with_folder_group(fd, folder_); e != HostError::ok) {
      ::close(fd);
      return e;
    }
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
