// Tar archives for backup and restore, made and read with libarchive as a
// format library only: the archive's bytes go to and come from a File of
// the host through callbacks, so that every call to the system stays in
// the host layer.
//
// Written as POSIX ustar, which every tar reads, when every name fits its
// 100 bytes and every size its 8 GiB (the store's own names and sizes do:
// its files stay under the 4 GiB that the transfer file's sizes allow),
// else as POSIX pax in its restricted form: ustar headers, and an extended
// header only where ustar cannot say it (a long name, a file grown past
// 8 GiB by hand), which GNU tar, bsdtar and busybox tar read too. (ustar
// where it does, because libarchive's pax writer spends a tenth of a small
// group's backup on each member's extended-header decisions.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

struct archive;
struct archive_entry;

namespace zarn {

enum class ArchiveCompression { none, gzip, zstd };
enum class ArchiveForm { ustar, pax };
// The longest member name a ustar header holds without a folder part.
inline constexpr size_t kUstarNameRoom = 100;
// The largest member size a ustar header holds (11 octal digits).
inline constexpr int64_t kUstarSizeLimit = 077777777777;

// The form that holds members of names up to `longest_name` bytes and sizes
// up to `largest_size` bytes.
constexpr ArchiveForm archive_form_for(size_t longest_name, int64_t largest_size) {
  return longest_name > kUstarNameRoom || largest_size > kUstarSizeLimit ? ArchiveForm::pax : ArchiveForm::ustar;
}

// By the archive's file name: ".tar.zst" and ".tzst" zstd, ".tar.gz" and
// ".tgz" gzip, any other name (and "-") none.
ArchiveCompression compression_for(std::string_view file_name);

class ArchiveWriter {
 public:
  ArchiveWriter() = default;
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Every call gives false on a failure, with the reason in error().
  bool open(File& out, ArchiveCompression compression, ArchiveForm form);
  // A plain file member of `size` bytes; exactly that many follow through
  // write. mode: its permission bits; mtime: seconds since 1970 (UTC).
  bool begin_file(const std::string& name, int64_t size, unsigned mode, int64_t mtime);
  bool write(const void* bytes, size_t count);
  // The archive's end written, and everything handed to the file.
  bool finish();
  const std::string& error() const { return error_; }

 private:
  friend struct ArchiveCallbacks;
  bool failed(const char* what);

  struct archive* archive_ = nullptr;
  struct archive_entry* entry_ = nullptr;
  File* out_ = nullptr;
  std::string write_error_;  // what the file said when a write failed
  std::string error_;
};

// One member of an archive as its header describes it.
struct ArchiveMember {
  std::string name;
  int64_t size = 0;
  unsigned mode = 0;      // permission bits
  bool is_file = false;   // a plain file (no folder, link, device, pipe)
  bool is_hard_link = false;
  bool is_sparse = false;
  bool size_known = false;
};

class ArchiveReader {
 public:
  ArchiveReader() = default;
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // A tar archive, plain or compressed with gzip or zstd (told by its
  // bytes, not its name). False with error() on a failure.
  bool open(File& in);
  enum class Next { member, end, failed };
  Next next(ArchiveMember* member);
  // The member's bytes: the count read, 0 at its end, -1 on a failure
  // (error() says what: a damaged or truncated archive, a failed read).
  int64_t read(void* buffer, size_t count);
  const std::string& error() const { return error_; }

 private:
  friend struct ArchiveCallbacks;
  void note_failure();

  struct archive* archive_ = nullptr;
  File* in_ = nullptr;
  Memory buffer_;
  std::string read_error_;
  std::string error_;
};

}  // namespace zarn
