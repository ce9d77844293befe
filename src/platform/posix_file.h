// An open file on a POSIX descriptor, and what the opens of the host and of
// its folders share: the open flags, the checks once a descriptor is had,
// and the DOS attributes carried in the permission bits.
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host.h"

namespace zarn {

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
  ~PosixFile() override;

  int64_t read(void* buffer, size_t count) override;
  int64_t write(const void* buffer, size_t count) override;
  int64_t seek(int64_t offset, Whence whence) override;
  int64_t tell() override { return seek(0, Whence::current); }
  int64_t length() override;
  HostError truncate(int64_t length) override;
  HostError close() override;
  int64_t read_at(int64_t offset, void* buffer, size_t count) override;
  int64_t write_at(int64_t offset, const void* buffer, size_t count) override;
  std::string write_error_text() override;
  HostError sync() override;
  HostError sync_data() override;
  HostError checkpoint() override;
  HostError set_attributes(uint8_t attributes) override;
  HostError hold_again() override;
  HostError info(FileInfo* out) override;
  HostError set_permissions(unsigned bits) override;
  int64_t copy_range_to(FileImpl& target, int64_t from_offset, int64_t to_offset, size_t count) override;

 private:
  // A write that moved fewer bytes than asked stopped on an error; one that
  // ended without any (a device that takes nothing more) counts as EIO.
  void note_write(int64_t moved, size_t count) {
    if (moved != static_cast<int64_t>(count)) write_errno_ = errno != 0 ? errno : EIO;
  }

  int fd_;
  int write_errno_ = 0;
};

// The DOS attributes a file's mode carries (Samba's classic mapping: the
// execute bits carry archive, system, hidden; no owner write is read-only).
uint8_t attributes_of(const struct stat& st);
// The mode with the bits that carry the DOS attributes set from
// `attributes`; its other bits are kept.
mode_t mode_with_attributes(mode_t mode, uint8_t attributes);
FileInfo file_info_of(const struct stat& st);
// ok for a plain file; what an open for plain files only answers otherwise
// (is_link for the stat of a link that was not followed).
HostError plain_file_only(const struct stat& st);
// The host error of a failed open(2) with the flags it was given.
HostError open_errno(int e, int oflags);
// Sets the DOS attributes of the plain file `name` in `dir` (AT_FDCWD: a
// host path) through a descriptor of it, never following a link under the
// name (is_link); a folder is left as it is.
HostError set_attributes_at(int dir, const char* name, uint8_t attributes);

// The mode an open of `flags` gives a file it makes, before the creation
// mask: read and write for all, none for others with kOpenNoOthers, and the
// attributes' bits of a marked file (whose mode is then final: `umask` is
// already taken off).
mode_t creation_mode(unsigned flags, mode_t umask);
// A file just made in a folder that its group may write gets the group's
// read and write, which the maker's creation mask may have taken (umask 022
// in a folder shared by a group), so that another member can change it;
// only when the file belongs to the folder's group (a setgid folder, or the
// maker's own group). Folders get the group's search bit as well; a file's
// group execute bit is the system attribute and is left alone.
HostError share_with_folder_group(int fd, const struct stat& folder);

// The open(2) flags of the host's open flags.
int open_flags_of(unsigned flags);
// What an open of `flags` must check and undo once it has its descriptor:
// the plain-file rule (the name may have changed since it was looked at),
// the read-only attribute of a file that existed before the open (the
// owner-write bit decides for every user: root's opens would pass the
// kernel's check) and the no-wait mode, which is for the open only.
HostError settle_open(int fd, unsigned flags, bool existed);

}  // namespace zarn
