#include "platform/posix_file.h"

#include <fcntl.h>

#include <cstring>

#include "platform/posix_error.h"
#include "platform/posix_locks.h"

namespace zarn {

PosixFile::~PosixFile() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t PosixFile::read(void* buffer, size_t count) {
  return transfer_all(static_cast<char*>(buffer), count, [this](char* p, size_t n) { return ::read(fd_, p, n); });
}

int64_t PosixFile::write(const void* buffer, size_t count) {
  errno = 0;
  const int64_t n = transfer_all(static_cast<const char*>(buffer), count,
                                 [this](const char* p, size_t n) { return ::write(fd_, p, n); });
  note_write(n, count);
  return n;
}

int64_t PosixFile::seek(int64_t offset, Whence whence) {
  int w = whence == Whence::set ? SEEK_SET : whence == Whence::current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), w);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t PosixFile::length() {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

HostError PosixFile::truncate(int64_t length) {
  return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 ? HostError::ok : from_errno(errno);
}

HostError PosixFile::close() {
  int fd = fd_;
  fd_ = -1;
  if (fd < 0) return HostError::ok;
  return ::close(fd) == 0 ? HostError::ok : from_errno(errno);
}

int64_t PosixFile::read_at(int64_t offset, void* buffer, size_t count) {
  if (offset < 0) return -1;
  return transfer_all(static_cast<char*>(buffer), count, [this, offset, buffer](char* p, size_t n) {
    return ::pread(fd_, p, n, static_cast<off_t>(offset + (p - static_cast<char*>(buffer))));
  });
}

int64_t PosixFile::write_at(int64_t offset, const void* buffer, size_t count) {
  if (offset < 0) return -1;
  const char* start = static_cast<const char*>(buffer);
  errno = 0;
  const int64_t n = transfer_all(start, count, [this, offset, start](const char* p, size_t n) {
    return ::pwrite(fd_, p, n, static_cast<off_t>(offset + (p - start)));
  });
  note_write(n, count);
  return n;
}

std::string PosixFile::write_error_text() {
  return write_errno_ == 0 ? std::string() : std::strerror(write_errno_);
}

HostError PosixFile::sync() { return ::fsync(fd_) == 0 ? HostError::ok : from_errno(errno); }

HostError PosixFile::sync_data() { return ::fdatasync(fd_) == 0 ? HostError::ok : from_errno(errno); }

// Every close of a descriptor flushes the file on file systems that write
// back at close: closing a duplicate does that and keeps the file open.
HostError PosixFile::checkpoint() {
  const int copy = ::dup(fd_);
  if (copy < 0) return from_errno(errno);
  return ::close(copy) == 0 ? HostError::ok : from_errno(errno);
}

HostError PosixFile::info(FileInfo* out) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return from_errno(errno);
  *out = file_info_of(st);
  return HostError::ok;
}

HostError PosixFile::set_permissions(unsigned bits) {
  return ::fchmod(fd_, static_cast<mode_t>(bits & 07777)) == 0 ? HostError::ok : from_errno(errno);
}

HostError PosixFile::set_attributes(uint8_t attributes) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return from_errno(errno);
  if (S_ISDIR(st.st_mode)) return HostError::ok;
  return ::fchmod(fd_, mode_with_attributes(st.st_mode, attributes)) == 0 ? HostError::ok : from_errno(errno);
}

// The same open-file-description lock the sharing mode took, asked for
// again: a holder's own lock is granted at once, and a file server that
// dropped it answers for itself.
HostError PosixFile::hold_again() {
  // SMB's locks do not stack: the same lock asked for again on the handle
  // that holds it is refused by the server as a conflict. There the lock
  // cannot be asked about this way (the side file, read anew, is).
  if (on_smb(fd_)) return HostError::invalid;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockRangeStart;
  if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return HostError::ok;
  // Another holder's lock now (EACCES is how some servers say it).
  if (errno == EAGAIN || errno == EACCES) return HostError::locked;
  // No lock manager (an NFSv3 client without its status daemon).
  if (errno == ENOLCK) return HostError::io_fault;
  return from_errno(errno);
}

int64_t PosixFile::copy_range_to(FileImpl& target, int64_t from_offset, int64_t to_offset, size_t count) {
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
      // What only the target can give out of: a message says it of the target.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EROFS) to->write_errno_ = errno;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

uint8_t attributes_of(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return kAttrDirectory;
  uint8_t a = 0;
  if (!(st.st_mode & S_IWUSR)) a |= kAttrReadOnly;
  if (st.st_mode & S_IXUSR) a |= kAttrArchive;
  if (st.st_mode & S_IXGRP) a |= kAttrSystem;
  if (st.st_mode & S_IXOTH) a |= kAttrHidden;
  return a;
}

mode_t mode_with_attributes(mode_t mode, uint8_t attributes) {
  mode &= 07777;
  mode &= ~static_cast<mode_t>(S_IWUSR | S_IXUSR | S_IXGRP | S_IXOTH);
  if (!(attributes & kAttrReadOnly)) mode |= S_IWUSR;
  if (attributes & kAttrArchive) mode |= S_IXUSR;
  if (attributes & kAttrSystem) mode |= S_IXGRP;
  if (attributes & kAttrHidden) mode |= S_IXOTH;
  return mode;
}

FileInfo file_info_of(const struct stat& st) {
  FileInfo info;
  info.is_directory = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.is_link = S_ISLNK(st.st_mode);
  info.attributes = attributes_of(st);
  info.size = static_cast<int64_t>(st.st_size);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.links = static_cast<uint64_t>(st.st_nlink);
  info.permissions = static_cast<unsigned>(st.st_mode & 07777);
  info.group_id = static_cast<uint64_t>(st.st_gid);
  info.modified_sec = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.modified_nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return info;
}

HostError plain_file_only(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return HostError::ok;
  if (S_ISLNK(st.st_mode)) return HostError::is_link;
  return S_ISDIR(st.st_mode) ? HostError::is_directory : HostError::not_regular;
}

mode_t creation_mode(unsigned flags, mode_t umask) {
  mode_t mode = 0666;
  if ((flags & kOpenCreate) && (flags & kOpenMarked)) mode = mode_with_attributes(0666 & ~umask, kAttrHidden | kAttrArchive);
  // Execute alone opens nothing: a marked file keeps its hidden bit.
  if (flags & kOpenNoOthers) mode &= ~static_cast<mode_t>(S_IROTH | S_IWOTH);
  return mode;
}

HostError share_with_folder_group(int fd, const struct stat& folder) {
  if (!(folder.st_mode & S_IWGRP)) return HostError::ok;
  struct stat st;
  if (::fstat(fd, &st) != 0) return from_errno(errno);
  if (st.st_gid != folder.st_gid) return HostError::ok;
  mode_t want = (st.st_mode & 07777) | S_IRGRP | S_IWGRP;
  if (S_ISDIR(st.st_mode)) want |= S_IXGRP;
  if (want == (st.st_mode & 07777)) return HostError::ok;
  return ::fchmod(fd, want) == 0 ? HostError::ok : from_errno(errno);
}

HostError open_errno(int e, int oflags) {
  // O_NOFOLLOW meeting a link fails with ELOOP (and O_CREAT|O_EXCL with
  // EEXIST, which stays what it is).
  if (e == ELOOP && (oflags & O_NOFOLLOW)) return HostError::is_link;
  return from_errno(e);
}

int open_flags_of(unsigned flags) {
  int oflags = O_CLOEXEC;
  bool rd = flags & kOpenRead, wr = flags & kOpenWrite;
  oflags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  if (flags & kOpenCreate) oflags |= O_CREAT;
  if (flags & kOpenExclusive) oflags |= O_EXCL;
  // kOpenTruncate is not O_TRUNC: the open would cut the file before the
  // checks of settle_open could refuse it (a read-only file, a device).
  if (flags & kOpenAppend) oflags |= O_APPEND;
  if (flags & kOpenNoLink) oflags |= O_NOFOLLOW;
  // A named pipe without its other end makes an open wait; without waiting
  // a read open succeeds at once and a write open fails with ENXIO.
  if (flags & (kOpenRegularOnly | kOpenNoWait)) oflags |= O_NONBLOCK;
  return oflags;
}

HostError settle_open(int fd, unsigned flags, bool existed) {
  const bool check_write = existed && (flags & kOpenWrite);
  if ((flags & (kOpenRegularOnly | kOpenTruncate)) || check_write) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return from_errno(errno);
    if (flags & kOpenRegularOnly)
      if (HostError e = plain_file_only(st); e != HostError::ok) return e;
    if (check_write && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) return HostError::access_denied;
    // Only a plain file is cut: a device or a named pipe is written as it is.
    if ((flags & kOpenTruncate) && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0)
      return from_errno(errno);
  }
  if (flags & (kOpenRegularOnly | kOpenNoWait)) {
    // The status flags F_SETFL takes are the open's own but O_NONBLOCK.
    const int status = open_flags_of(flags) & O_APPEND;
    if (::fcntl(fd, F_SETFL, status) != 0) return from_errno(errno);
  }
  return HostError::ok;
}

HostError set_attributes_at(int dir, const char* name, uint8_t attributes) {
  // The file is opened under its name, not followed when it is a link, and
  // changed through the descriptor: the name cannot be swapped in between.
  int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  bool by_path = false;
  if (fd < 0 && errno == EACCES) {
    // Not readable to us (a file of ours made write-only): a path descriptor
    // names the same file, and its /proc name reaches that file alone.
    fd = ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    by_path = true;
  }
  if (fd < 0) return open_errno(errno, O_NOFOLLOW);
  struct stat st;
  HostError result = HostError::ok;
  if (::fstat(fd, &st) != 0) {
    result = from_errno(errno);
  } else if (S_ISLNK(st.st_mode)) {  // O_PATH|O_NOFOLLOW opens the link itself
    result = HostError::is_link;
  } else if (S_ISDIR(st.st_mode)) {
    result = HostError::ok;  // folders carry no DOS attributes here
  } else if (!S_ISREG(st.st_mode)) {
    result = HostError::not_regular;
  } else {
    const mode_t mode = mode_with_attributes(st.st_mode, attributes);
    const int r = by_path ? ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) : ::fchmod(fd, mode);
    if (r != 0) result = from_errno(errno);
  }
  ::close(fd);
  return result;
}

}  // namespace zarn
