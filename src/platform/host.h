// The host layer: the one face through which the system reaches files,
// directories, attributes, locks, drives, code pages, time, the environment,
// the console, memory and the user profile. Nothing outside src/platform/
// calls the operating system directly.
//
// Paths given to the host are DOS paths: "C:\DRAVIK\GRP1\lock.xxx" names a
// file under the root folder of drive C; "\" and "/" both separate; a path
// without a drive letter is a host path (absolute or relative to the current
// folder). Existing components are found without regard to ASCII case; new
// names are created exactly as given. See the README's "Host conventions".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Why a host call failed. Callers map these onto the system's status codes.
enum class HostError : int16_t {
  ok = 0,
  not_found,       // the path or one of its folders does not exist
  exists,          // exclusive create of a name that exists
  access_denied,   // read-only file, no permission
  locked,          // the file is held with a sharing mode by another handle
  is_directory,
  not_empty,       // directory removal of a folder that still holds entries
  no_space,
  no_memory,
  io_error,
  invalid,         // a malformed path, an unknown drive letter
};

// Open flags; combine with |.
enum OpenFlags : unsigned {
  kOpenRead = 1u << 0,
  kOpenWrite = 1u << 1,
  kOpenCreate = 1u << 2,     // create when missing
  kOpenExclusive = 1u << 3,  // with kOpenCreate: fail when the name exists
  kOpenTruncate = 1u << 4,
  kOpenAppend = 1u << 5,     // every write goes to the end
  // Sharing mode deny-read-and-write: held for the life of the handle; while
  // it is held no other open with a sharing mode and no removal through the
  // host succeeds, in this process or any other, on this machine or another.
  kOpenDenyReadWrite = 1u << 6,
};

enum class Whence { set, current, end };

// DOS file attributes (the DOS bit values).
enum Attribute : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// One open file. Implementations live in the host; users hold a File.
class FileImpl {
 public:
  virtual ~FileImpl() = default;
  // Bytes transferred (may be fewer than asked), or -1 on error.
  virtual int64_t read(void* buffer, size_t count) = 0;
  virtual int64_t write(const void* buffer, size_t count) = 0;
  // The new position, or -1 on error.
  virtual int64_t seek(int64_t offset, Whence whence) = 0;
  virtual int64_t tell() = 0;
  virtual int64_t length() = 0;  // -1 on error
  virtual HostError truncate(int64_t length) = 0;
  virtual HostError close() = 0;  // called once
};

// Move-only owner of an open file; closes it when it goes out of scope.
class File {
 public:
  File() = default;
  explicit File(std::unique_ptr<FileImpl> impl) : impl_(std::move(impl)) {}
  File(File&&) noexcept = default;
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      impl_ = std::move(other.impl_);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool is_open() const { return impl_ != nullptr; }
  int64_t read(void* buffer, size_t count) { return impl_ ? impl_->read(buffer, count) : -1; }
  int64_t write(const void* buffer, size_t count) { return impl_ ? impl_->write(buffer, count) : -1; }
  int64_t seek(int64_t offset, Whence whence = Whence::set) { return impl_ ? impl_->seek(offset, whence) : -1; }
  int64_t tell() { return impl_ ? impl_->tell() : -1; }
  int64_t length() { return impl_ ? impl_->length() : -1; }
  HostError truncate(int64_t length) { return impl_ ? impl_->truncate(length) : HostError::invalid; }
  // Closes now and reports the result (a written file may fail here).
  HostError close() {
    if (!impl_) return HostError::ok;
    HostError e = impl_->close();
    impl_.reset();
    return e;
  }

 private:
  std::unique_ptr<FileImpl> impl_;
};

struct FileInfo {
  bool is_directory = false;
  uint8_t attributes = 0;  // Attribute bits
  int64_t size = 0;
};

struct DirEntry {
  std::string name;        // as stored on disk
  uint8_t attributes = 0;  // Attribute bits
  int64_t size = 0;
};

enum class DriveKind : int8_t { local = 1, network = 0, unknown = -1 };

enum class ConsoleStream { out, err };

// A block of memory from the host; empty when it could not be had.
using Memory = std::unique_ptr<uint8_t[]>;

class Host {
 public:
  virtual ~Host() = default;

  // Files.
  virtual HostError open(std::string_view path, unsigned flags, File* out) = 0;
  virtual HostError stat(std::string_view path, FileInfo* out) = 0;
  virtual HostError set_attributes(std::string_view path, uint8_t attributes) = 0;
  // Removes a file (not a directory). Refused with `locked` while the file
  // is held with a sharing mode, also when the holder is this process, and
  // while another process of this machine has it open, where the host can
  // tell (see the README's "Host conventions").
  virtual HostError remove(std::string_view path) = 0;
  // Replaces `to` by `from` in one step.
  virtual HostError rename(std::string_view from, std::string_view to) = 0;

  // Directories.
  virtual HostError make_dir(std::string_view path) = 0;
  virtual HostError remove_dir(std::string_view path) = 0;  // only when empty
  // DOS directory search: `pattern_path` is a folder and a DOS mask in its
  // last component ("C:\DRAVIK\????.", "...\qv000001.r*"); masks match
  // without regard to case, in 8.3 fashion. Hidden, system and directory
  // entries are listed only when their bits are in `attribute_mask`
  // ("." and ".." too, as DOS lists them). not_found when nothing matches.
  virtual HostError find(std::string_view pattern_path, uint8_t attribute_mask,
                         std::vector<DirEntry>* out) = 0;
  // A file name from `templ` ("fnXXXXXX": the X's replaced) that does not
  // exist in `dir` yet.
  virtual HostError unique_name(std::string_view dir, std::string_view templ, std::string* name) = 0;

  // Drives.
  virtual char current_drive() = 0;  // always 'C'
  virtual HostError drive_working_dir(char drive, std::string* dir) = 0;  // "\" or "\SUB\DIR"
  virtual HostError set_drive_working_dir(char drive, std::string_view dir) = 0;
  virtual DriveKind drive_kind(char letter) = 0;
  // The host folder a DOS path stands for (for messages and tests).
  virtual HostError host_path(std::string_view path, std::string* out) = 0;

  // Code page, time, environment.
  virtual bool global_code_page(int* code_page) = 0;  // false: the query failed
  virtual std::string local_time_text() = 0;          // "Tue Dec 22 01:06:27 2026\n"
  virtual std::optional<std::string> env(std::string_view name) = 0;

  // Console.
  virtual void write_console(ConsoleStream stream, std::string_view text) = 0;
  virtual void request_quit(int code) = 0;

  // Memory; empty when it cannot be had.
  virtual Memory allocate(size_t bytes) = 0;

  // The user profile (WIN.INI). A missing key gives `fallback`.
  virtual std::string profile_string(std::string_view section, std::string_view key,
                                     std::string_view fallback) = 0;
  // No key: removes the whole section. No value: removes the key.
  virtual HostError write_profile_string(std::string_view section,
                                         std::optional<std::string_view> key,
                                         std::optional<std::string_view> value) = 0;
  // Windows version word: major version in the low byte, minor in the high.
  virtual uint16_t windows_version() = 0;
  virtual void message_box(std::string_view title, std::string_view text) = 0;
};

// The host every part of the system uses. Programs use the POSIX host; tests
// install their own with set_host (nullptr goes back to the POSIX host).
Host& host();
void set_host(Host* h);

// Installs a host for the life of a scope (tests).
class ScopedHost {
 public:
  explicit ScopedHost(Host* h) : previous_(&host()) { set_host(h); }
  ~ScopedHost() { set_host(previous_); }
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  Host* previous_;
};

}  // namespace zarn
