/*
 * Makes and reads tar archives through libarchive handles, whose client pointer is the writer or
 * reader itself, so that the callbacks find the file and a place to leave its error. A writer goes
 * through open, then begin_file and write for each member in turn, then finish. A reader goes
 * through open, then next until it gives end or failed, and read takes the bytes of the member
 * that next last gave. What the file said in write_error_ or read_error_ goes before libarchive's
 * own text when error() is put together.
 */
#include "zarnstore/backup_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include "base/text_helpers.h"

namespace zarn {

namespace {

bool ends_with(const std::string& text, std::string_view end) {
  // The size test comes first because the subtraction is unsigned: "a.tgz" against ".tar.gz" would
  // wrap at 5 - 7 and make compare throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The unit in which the archive is handed to the file: big enough that a
// write costs little next to the bytes, and the archive's end is not padded
// beyond its last 512-byte block.
constexpr int kBlockBytes = 64 * 1024;
// Both the size of the reader's buffer and the most that one read callback asks for, so the two
// must stay equal.
constexpr size_t kReadBytes = 1 << 20;

}  // namespace

ArchiveCompression compression_for(std::string_view file_name) {
  const std::string name = lower_case(file_name);
  if (ends_with(name, ".tar.zst") || ends_with(name, ".tzst")) return ArchiveCompression::zstd;
  if (ends_with(name, ".tar.gz") || ends_with(name, ".tgz")) return ArchiveCompression::gzip;
  return ArchiveCompression::none;
}

// The callbacks through which libarchive reaches the host's files.
struct ArchiveCallbacks {
  static la_ssize_t write(struct archive*, void* client, const void* bytes, size_t count) {
    auto* w = static_cast<ArchiveWriter*>(client);
    const int64_t n = w->out_->write(bytes, count);
    // A short count is a failure too; it is not left to libarchive to hand over the rest in
    // another call.
    if (n != static_cast<int64_t>(count)) {
      w->write_error_ = w->out_->write_error_text();
      // Never left empty after a failed write, because failed() tells a file error from a
      // libarchive error by this text alone.
      if (w->write_error_.empty()) w->write_error_ = host_error_text(HostError::io_error);
      return -1;
    }
    return static_cast<la_ssize_t>(n);
  }
  static la_ssize_t read(struct archive*, void* client, const void** bytes) {
    auto* r = static_cast<ArchiveReader*>(client);
    // Each call overwrites the same buffer, which libarchive reads from until it calls again. A
    // count of 0 tells it that the input has ended.
    const int64_t n = r->in_->read(r->buffer_.get(), kReadBytes);
    if (n < 0) {
      r->read_error_ = host_error_text(HostError::io_error);
      return -1;
    }
    *bytes = r->buffer_.get();
    return static_cast<la_ssize_t>(n);
  }
};

// The File given to open must outlive an unfinished writer: archive_write_free closes an archive
// that is still open, which can call the write callback once more.
ArchiveWriter::~ArchiveWriter() {
  if (entry_ != nullptr) archive_entry_free(entry_);
  // An archive not finished is only let go; its file is its owner's to remove.
  if (archive_ != nullptr) archive_write_free(archive_);
}

// Gives false in every case, so that a caller can set the error and return in one statement.
bool ArchiveWriter::failed(const char* what) {
  if (!write_error_.empty()) {
    error_ = std::string(what) + ": " + write_error_;
  } else {
    const char* said = archive_ != nullptr ? archive_error_string(archive_) : nullptr;
    error_ = std::string(what) + (said != nullptr ? std::string(": ") + said : std::string());
  }
  return false;
}

bool ArchiveWriter::open(File& out, ArchiveCompression compression, ArchiveForm form) {
  out_ = &out;
  archive_ = archive_write_new();
  entry_ = archive_entry_new();
  // One of the two may exist when the other does not; the destructor frees whichever was made.
  if (archive_ == nullptr || entry_ == nullptr) {
    error_ = host_error_text(HostError::no_memory);
    return false;
  }
  if ((form == ArchiveForm::ustar ? archive_write_set_format_ustar(archive_)
                                            : archive_write_set_format_pax_restricted(archive_)) != ARCHIVE_OK) return failed("cannot make a tar archive");
  // Stays ARCHIVE_OK when no compression is asked for, so a plain tar passes the check below with
  // no filter added.
  int added = ARCHIVE_OK;
  if (compression == ArchiveCompression::gzip) added = archive_write_add_filter_gzip(archive_);
  if (compression == ArchiveCompression::zstd) added = archive_write_add_filter_zstd(archive_);
  // A warning would mean an outside program compresses: not wanted.
  if (added != ARCHIVE_OK) return failed("cannot compress the archive");
  if (archive_write_set_bytes_per_block(archive_, kBlockBytes) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(archive_, 1) != ARCHIVE_OK)
    return failed("cannot make a tar archive");
  // libarchive keeps this pointer for every later write, so the writer must not move; its copying
  // is deleted.
  if (archive_write_open2(archive_, this, nullptr, ArchiveCallbacks::write, nullptr, nullptr) != ARCHIVE_OK)
    return failed("cannot start the archive");
  return true;
}

bool ArchiveWriter::begin_file(const std::string& name, int64_t size, unsigned mode, int64_t mtime) {
  // One entry object serves all members, so it is cleared lest a field of the previous member stay
  // in this header.
  archive_entry_clear(entry_);
  archive_entry_set_pathname(entry_, name.c_str());
  archive_entry_set_filetype(entry_, AE_IFREG);
  // The mask keeps permission bits only: 0100664 becomes 0664, and the file type comes from the
  // line above.
  archive_entry_set_perm(entry_, static_cast<mode_t>(mode & 07777));
  archive_entry_set_size(entry_, size);
  archive_entry_set_mtime(entry_, static_cast<time_t>(mtime), 0);
  if (archive_write_header(archive_, entry_) != ARCHIVE_OK) return failed(("cannot write the member " + name).c_str());
  return true;
}

bool ArchiveWriter::write(const void* bytes, size_t count) {
  if (count == 0) return true;
  const la_ssize_t n = archive_write_data(archive_, bytes, count);
  // libarchive takes no more than the size given to begin_file: with 10 bytes announced, a write
  // of 12 gives 10 and fails here.
  if (n != static_cast<la_ssize_t>(count)) return failed("cannot write the archive");
  return true;
}

bool ArchiveWriter::finish() {
  // Closing writes the tar end and what the filter and the block buffer still hold, so a full disk
  // may show only here. An archive is whole only once this gave true.
  if (archive_write_close(archive_) != ARCHIVE_OK) return failed("cannot end the archive");
  return true;
}

ArchiveReader::~ArchiveReader() {
  if (archive_ != nullptr) archive_read_free(archive_);
}

void ArchiveReader::note_failure() {
  if (!read_error_.empty()) {
    error_ = "cannot read the archive: " + read_error_;
    return;
  }
  const char* said = archive_ != nullptr ? archive_error_string(archive_) : nullptr;
  error_ = std::string("the archive is damaged or cut short") + (said != nullptr ? std::string(": ") + said : std::string());
}

bool ArchiveReader::open(File& in) {
  in_ = &in;
  // Set before archive_read_open2, which already calls the read callback to look at the first
  // bytes.
  buffer_ = host().allocate(kReadBytes);
  archive_ = archive_read_new();
  if (!buffer_ || archive_ == nullptr) {
    error_ = host_error_text(HostError::no_memory);
    return false;
  }
  // Only what the library does itself: no outside program is started for a
  // compression it lacks (that gives a warning, refused here).
  if (archive_read_support_filter_gzip(archive_) != ARCHIVE_OK ||
      archive_read_support_filter_zstd(archive_) != ARCHIVE_OK ||
      archive_read_support_format_tar(archive_) != ARCHIVE_OK) {
    error_ = "cannot read tar archives compressed with gzip or zstd here";
    return false;
  }
  if (archive_read_open2(archive_, this, nullptr, ArchiveCallbacks::read, nullptr, nullptr) != ARCHIVE_OK) {
    note_failure();
    // Replaces the text that note_failure just set, unless the file itself could not be read,
    // whose reason is kept.
    if (read_error_.empty()) error_ = "not a tar archive, or a damaged one";
    return false;
  }
  return true;
}

ArchiveReader::Next ArchiveReader::next(ArchiveMember* member) {
  struct archive_entry* entry = nullptr;
  // Skips whatever the caller left unread of the previous member, so a member may be passed over
  // without calling read.
  const int r = archive_read_next_header(archive_, &entry);
  if (r == ARCHIVE_EOF) return Next::end;
  // A warning (an unreadable extended attribute, a header that needed a
  // guess) is a damaged archive too: a backup never has one.
  if (r != ARCHIVE_OK) {
    note_failure();
    return Next::failed;
  }
  *member = ArchiveMember{};
  const char* name = archive_entry_pathname(entry);
  member->name = name != nullptr ? name : "";
  // An unset size reads as 0 on the next line; this flag tells it from a member that is really
  // empty.
  member->size_known = archive_entry_size_is_set(entry) != 0;
  member->size = archive_entry_size(entry);
  member->mode = static_cast<unsigned>(archive_entry_perm(entry));
  member->is_hard_link = archive_entry_hardlink(entry) != nullptr;
  // A hard link can carry the regular file type in its entry, so the type alone does not prove a
  // plain file. A sparse file still counts as one and is told by is_sparse.
  member->is_file = archive_entry_filetype(entry) == AE_IFREG && !member->is_hard_link &&
                    archive_entry_symlink(entry) == nullptr;
  member->is_sparse = archive_entry_sparse_count(entry) > 0;
  return Next::member;
}

int64_t ArchiveReader::read(void* buffer, size_t count) {
  const la_ssize_t n = archive_read_data(archive_, buffer, count);
  // libarchive's warning and retry codes are negative as well, so they end the read like a fatal
  // error.
  if (n < 0) {
    note_failure();
    return -1;
  }
  return static_cast<int64_t>(n);
}

}  // namespace zarn
