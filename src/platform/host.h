// The host layer's file-system face: the one face through which the system
// reaches files, directories, attributes, locks, drives, code pages, time,
// the environment, the console and memory. (The profile utilities reach the
// user profile through a face of their own, platform/profile_host.h.)
// Nothing outside src/platform/ calls the operating system directly.
//
// Paths given to the host are DOS paths: "C:\DRAVIK\GRP1\lock.xxx" names a
// file under the root folder of drive C; "\" and "/" both separate; a path
// without a drive letter is a host path (absolute or relative to the current
// folder). Existing components are found without regard to ASCII case; new
// names are created exactly as given. See the README's "Host conventions".
//
// A path on a drive is reached from the drive's root folder one component
// at a time, and no symbolic link is followed on the way: only the root
// itself (as its variable names it) may be a link. A call whose path has a
// link in a folder's place below the root fails with is_link, whatever it
// would have done, and nothing is made, read or changed where the link
// points (path_link_text says which link). What a call does with a link
// under the path's own last name is told call by call. A host path keeps
// the C library's resolution: it is the user's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mounts.h"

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
  io_error,        // any other failure of the system (its errno has no kind of its own here)
  invalid,         // a malformed path, an unknown drive letter
  not_regular,     // an open that takes plain files only met a device, named pipe or socket
  is_link,         // a name that must not be a symbolic link is one (it was not followed)
  many_names,      // a file to be changed has names (hard links) besides the one it was opened by
  no_locks,        // the file system gives no locks (ENOLCK: NFSv3 without its lock manager)
  io_fault,        // the device or the file server failed the call (EIO): on NFS also a lock lost with its lease
  stale_handle,    // the file server no longer knows the open file or folder (ESTALE)
  cross_device,    // a rename or link between two file systems (EXDEV)
  too_many_open,   // the process's or the system's table of open files is full (EMFILE, ENFILE)
  too_large,       // a file past the largest length the file system or the process allows (EFBIG)
  busy,            // the file or device is in use by the system (EBUSY: a mount point, a swap file)
  timed_out,       // the file server did not answer in time (ETIMEDOUT: a soft mount)
};

// The reason of a failed host call in the words the C library gives the
// error it stands for ("No such file or directory"), for messages.
const char* host_error_text(HostError error);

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
  // With kOpenCreate: a file this open makes carries the attributes hidden
  // and archive (and no others) from the start.
  kOpenMarked = 1u << 7,
  // Only a plain file is opened: a folder gives is_directory, a device, a
  // named pipe or a socket not_regular, without the open waiting on it or
  // anything being read from it.
  kOpenRegularOnly = 1u << 8,
  // An open that would wait for another party (a named pipe opened for
  // writing while nobody reads it) fails at once instead. Transfers through
  // the opened file wait as usual.
  kOpenNoWait = 1u << 9,
  // With kOpenCreate: a file this open makes gives users outside its owner
  // and its group no access at all (the group lock: whoever may open it can
  // keep it in use, and the group locked, for as long as they like).
  kOpenNoOthers = 1u << 10,
  // The file's own name is not followed when it is a symbolic link: the
  // open fails with is_link (the folders above it on a drive are never
  // followed anyway). A create never makes a file through a link either.
  kOpenNoLink = 1u << 11,
  // The file's own name is taken as written: when nothing stands under it,
  // no other spelling of it is looked for (the caller has looked), so the
  // open does not read the folder's names.
  kOpenExactName = 1u << 12,
  // A Folder open for reading of a name that the caller's listing of the
  // folder showed as a plain file just now: the name is not looked at again
  // before it is opened (the open still refuses a link, and anything but a
  // plain file once it is open, and never waits on a pipe).
  kOpenListedPlain = 1u << 13,
};

// What an open of a file in a folder that others may write takes (a group
// folder): its own name is no link, and only a plain file is opened, without
// waiting on a pipe.
inline constexpr unsigned kOpenInSharedFolder = kOpenNoLink | kOpenRegularOnly;

enum class Whence { set, current, end };

// DOS file attributes (the DOS bit values).
enum Attribute : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

struct FileInfo {
  bool is_directory = false;
  bool is_regular = false;  // a plain file: not a folder, device, named pipe or socket
  bool is_link = false;     // a symbolic link (only where the call does not follow it)
  uint8_t attributes = 0;  // Attribute bits
  int64_t size = 0;
  // Which file it is: two names of one file give the same pair.
  uint64_t device = 0;
  uint64_t inode = 0;
  // How many names the file has (hard links); 0 where the host cannot tell.
  uint64_t links = 0;
  // Its permission bits with setuid, setgid and sticky (07777), and the
  // number of the group that owns it; 0 where the host cannot tell.
  unsigned permissions = 0;
  uint64_t group_id = 0;
  // Its last modification as the file system gives it (on a file server:
  // the server's clock), seconds and nanoseconds since 1970; 0 where the
  // host cannot tell.
  int64_t modified_sec = 0;
  int64_t modified_nsec = 0;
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
  // Why the last write that failed or fell short did so, in the host's own
  // words ("No space left on device"); empty while none has.
  virtual std::string write_error_text() { return std::string(); }

  // Positioned transfers that leave the file position alone: bytes moved
  // (all of them unless the end or an error came first), or -1 on an error
  // before any byte. The defaults go through seek; hosts do it in one call.
  virtual int64_t read_at(int64_t offset, void* buffer, size_t count);
  virtual int64_t write_at(int64_t offset, const void* buffer, size_t count);
  // Makes what was written durable (fsync).
  virtual HostError sync() { return HostError::ok; }
  // Makes the file's bytes (and its length) durable, not its other
  // metadata (fdatasync). Its name in a folder needs Folder::sync_names.
  virtual HostError sync_data() { return sync(); }
  // What was written through the handle so far counts as a close would
  // count it, while the handle stays open: a file system that writes back
  // at close (NFS) reports here what it could not write.
  virtual HostError checkpoint() { return HostError::ok; }
  // The DOS attributes of the open file (see Host::set_attributes).
  virtual HostError set_attributes(uint8_t) { return HostError::invalid; }
  // A file opened with kOpenDenyReadWrite: asks for its sharing mode again
  // on the open handle, which a file server answers itself (a lock it
  // dropped with a client's lease gives io_fault, one another client holds
  // now locked). ok while the handle still holds it; invalid where the
  // host cannot ask.
  virtual HostError hold_again() { return HostError::invalid; }
  // What the open file is (its kind, size, attributes, device and inode),
  // whatever name it has now.
  virtual HostError info(FileInfo*) { return HostError::invalid; }
  // Sets the open file's permission bits (07777 of `bits`) as they are
  // given: the caller says who may do what, so the creation mask plays no
  // part (see FileInfo::permissions).
  virtual HostError set_permissions(unsigned) { return HostError::invalid; }
  // Copies count bytes from this file at from_offset to target at to_offset
  // without passing them through the program, where the host can: bytes
  // copied (fewer only at the end of this file), -1 on an error, or
  // kCopyUnsupported when the host cannot (nothing was copied).
  static constexpr int64_t kCopyUnsupported = -2;
  virtual int64_t copy_range_to(FileImpl&, int64_t, int64_t, size_t) { return kCopyUnsupported; }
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
  int64_t read_at(int64_t offset, void* buffer, size_t count) {
    return impl_ ? impl_->read_at(offset, buffer, count) : -1;
  }
  int64_t write_at(int64_t offset, const void* buffer, size_t count) {
    return impl_ ? impl_->write_at(offset, buffer, count) : -1;
  }
  HostError sync() { return impl_ ? impl_->sync() : HostError::invalid; }
  HostError sync_data() { return impl_ ? impl_->sync_data() : HostError::invalid; }
  HostError checkpoint() { return impl_ ? impl_->checkpoint() : HostError::invalid; }
  HostError set_attributes(uint8_t attributes) { return impl_ ? impl_->set_attributes(attributes) : HostError::invalid; }
  HostError hold_again() const { return impl_ ? impl_->hold_again() : HostError::invalid; }
  HostError info(FileInfo* out) const { return impl_ ? impl_->info(out) : HostError::invalid; }
  HostError set_permissions(unsigned bits) { return impl_ ? impl_->set_permissions(bits) : HostError::invalid; }
  std::string write_error_text() { return impl_ ? impl_->write_error_text() : std::string(); }
  // See FileImpl::copy_range_to.
  int64_t copy_range_to(File& target, int64_t from_offset, int64_t to_offset, size_t count) {
    if (!impl_ || !target.impl_) return -1;
    return impl_->copy_range_to(*target.impl_, from_offset, to_offset, count);
  }
  // The implementation, for wrappers that forward to the file they wrap.
  FileImpl* impl() { return impl_.get(); }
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


// What stands under a name, seen without following a link, and what this
// process may do about it: the facts that tell why a group lock cannot be
// taken.
struct NameFacts {
  enum class Kind : uint8_t { missing, file, folder, link, other };
  Kind kind = Kind::missing;
  std::string owner;             // the owner's user name ("uid 1001" when it has none)
  bool owned_by_me = false;      // the process's user owns it
  bool others_may_open = false;  // users outside its owner and group may read or write it
  // A sharing mode of another open holds the file; nothing when that cannot
  // be told (it cannot be opened, or is no plain file).
  std::optional<bool> held;
  bool folder_sticky = false;    // only a name's owner, the folder's owner or root removes names there
  bool folder_writable = false;  // this process may make and remove names in the folder
  bool removable = false;        // this process may remove the name
};

struct DirEntry {
  std::string name;        // as stored on disk
  uint8_t attributes = 0;  // Attribute bits
  int64_t size = 0;
};

// One name of a folder as a folder listing gives it.
struct FolderEntry {
  std::string name;  // as stored on disk
  bool is_directory = false;
  bool is_regular = false;  // a plain file (not a device, named pipe, socket, link)
  bool is_link = false;     // a symbolic link, whatever it points to
};

// An open folder: names inside it are single components, used exactly as
// given (no case-insensitive look-up, no drive letters), which lets a caller
// that read the folder's names once reach its files with one host call each.
//
// A folder is a trust boundary (others may write it): no call follows a
// symbolic link under a name (an open or a change of attributes fails with
// is_link; the listing and stat describe the link itself; renames and
// removals act on the link), an open reaches only a plain file (is_directory
// or not_regular otherwise) and never waits on a named pipe or device, and
// attributes are changed on the opened file, never by name.
class FolderImpl {
 public:
  virtual ~FolderImpl() = default;
  // Every entry but "." and "..", in no particular order.
  virtual HostError list(std::vector<FolderEntry>* out) = 0;
  virtual HostError open(std::string_view name, unsigned flags, File* out) = 0;
  // The name itself: a symbolic link is told as neither a folder nor a
  // plain file, whatever it points to.
  virtual HostError stat(std::string_view name, FileInfo* out) = 0;
  // As Host::remove: the name goes whatever holds its file open.
  virtual HostError remove(std::string_view name) = 0;
  // As Host::remove_lock_file: a file held with a sharing mode is not removed.
  virtual HostError remove_lock_file(std::string_view name) = 0;
  // Replaces `to` by `from` in one step.
  virtual HostError rename(std::string_view from, std::string_view to) = 0;
  // Gives `from` the name `to` in one step, but only when `to` does not
  // exist (exists otherwise): a file written whole under another name
  // appears under its own as an exclusive create would make it.
  virtual HostError rename_new(std::string_view from, std::string_view to) = 0;
  // Gives the file `existing` the second name `name` (a hard link), only
  // when `name` does not exist (exists otherwise), never through a link.
  // invalid where the file system has no such links.
  virtual HostError link(std::string_view /*existing*/, std::string_view /*name*/) { return HostError::invalid; }
  // Gives the file `name` the name `to` in the folder this one is in (its
  // "..", the folder it really is in, whatever path opened it), in one step
  // and only when `to` does not exist there (exists otherwise); a link under
  // `name` is moved itself. invalid where the host cannot.
  virtual HostError move_up_new(std::string_view /*name*/, std::string_view /*to*/) { return HostError::invalid; }
  // Makes the names of the folder this one is in durable (see sync_names).
  virtual HostError sync_parent_names() { return sync(); }
  virtual HostError set_attributes(std::string_view name, uint8_t attributes) = 0;
  // Makes everything written to the folder's file system durable: the
  // folder's names and the files written in it (syncfs).
  virtual HostError sync() = 0;
  // Makes the folder's own names durable (fsync of the folder): a name made,
  // renamed or removed in it survives a power cut only after this. The
  // files' bytes need File::sync. The default does more: a whole sync.
  virtual HostError sync_names() { return sync(); }
  // The folder itself, whatever name it has now (its kind, permissions,
  // group, device and inode).
  virtual HostError info(FileInfo*) { return HostError::invalid; }
  // Sets the folder's own permission bits (07777 of `bits`) as given.
  virtual HostError set_permissions(unsigned) { return HostError::invalid; }
  // The bytes that this process may still write on the folder's file
  // system.
  virtual HostError free_space(int64_t*) { return HostError::invalid; }
  // The mount that holds the folder (see platform/mounts.h); invalid where
  // the host has no mount table.
  virtual HostError mount_facts(MountFacts*) { return HostError::invalid; }
  // Why the last call that failed did so, naming the system call and what
  // the file system lacks ("the file system has no rename that keeps an
  // existing name (renameat2 RENAME_NOREPLACE: Invalid argument) ..."),
  // where the host knows more than its error; after a rename_new that
  // succeeded by its fallback, how ("... a hard link ... stood in"); empty
  // otherwise.
  virtual std::string failure_text() { return std::string(); }
};

class Folder {
 public:
  Folder() = default;
  explicit Folder(std::unique_ptr<FolderImpl> impl) : impl_(std::move(impl)) {}
  Folder(Folder&&) noexcept = default;
  Folder& operator=(Folder&&) noexcept = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool is_open() const { return impl_ != nullptr; }
  void close() { impl_.reset(); }
  HostError list(std::vector<FolderEntry>* out) { return impl_ ? impl_->list(out) : HostError::invalid; }
  HostError open(std::string_view name, unsigned flags, File* out) {
    return impl_ ? impl_->open(name, flags, out) : HostError::invalid;
  }
  HostError stat(std::string_view name, FileInfo* out) { return impl_ ? impl_->stat(name, out) : HostError::invalid; }
  HostError remove(std::string_view name) { return impl_ ? impl_->remove(name) : HostError::invalid; }
  HostError remove_lock_file(std::string_view name) {
    return impl_ ? impl_->remove_lock_file(name) : HostError::invalid;
  }
  HostError rename(std::string_view from, std::string_view to) {
    return impl_ ? impl_->rename(from, to) : HostError::invalid;
  }
  HostError rename_new(std::string_view from, std::string_view to) {
    return impl_ ? impl_->rename_new(from, to) : HostError::invalid;
  }
  HostError link(std::string_view existing, std::string_view name) {
    return impl_ ? impl_->link(existing, name) : HostError::invalid;
  }
  HostError move_up_new(std::string_view name, std::string_view to) {
    return impl_ ? impl_->move_up_new(name, to) : HostError::invalid;
  }
  HostError sync_parent_names() { return impl_ ? impl_->sync_parent_names() : HostError::invalid; }
  HostError set_attributes(std::string_view name, uint8_t attributes) {
    return impl_ ? impl_->set_attributes(name, attributes) : HostError::invalid;
  }
  HostError sync() { return impl_ ? impl_->sync() : HostError::invalid; }
  HostError sync_names() { return impl_ ? impl_->sync_names() : HostError::invalid; }
  HostError info(FileInfo* out) { return impl_ ? impl_->info(out) : HostError::invalid; }
  HostError set_permissions(unsigned bits) { return impl_ ? impl_->set_permissions(bits) : HostError::invalid; }
  HostError free_space(int64_t* bytes) { return impl_ ? impl_->free_space(bytes) : HostError::invalid; }
  HostError mount_facts(MountFacts* out) { return impl_ ? impl_->mount_facts(out) : HostError::invalid; }
  std::string failure_text() { return impl_ ? impl_->failure_text() : std::string(); }

 private:
  std::unique_ptr<FolderImpl> impl_;
};

// A file a call made in a folder under a name of its own: removed again when
// the owner goes, on every path, unless it was kept (put in place under its
// own name, or handed on).
class MadeInFolder {
 public:
  MadeInFolder(Folder& folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  ~MadeInFolder() {
    if (!kept_) static_cast<void>(folder_.remove(name_));  // what cannot go now is an in-progress name
  }
  MadeInFolder(const MadeInFolder&) = delete;
  MadeInFolder& operator=(const MadeInFolder&) = delete;

  const std::string& name() const { return name_; }
  void keep() { kept_ = true; }

 private:
  Folder& folder_;
  std::string name_;
  bool kept_ = false;
};

enum class DriveKind : int8_t { local = 1, network = 0, unknown = -1 };

// What tells one run of a program from every other, on this machine and
// after it is gone: what a group lock's holder records of itself, so that
// a reader can tell whether the holder still runs.
struct ProcessFacts {
  std::string boot_id;         // the running kernel's boot id; empty when it cannot be had
  uint64_t pid_namespace = 0;  // which pid namespace the process sees (0: unknown)
  int64_t pid = 0;
  uint64_t start_time = 0;     // when the process started, in clock ticks after boot (0: unknown)
};

// Whether a process of this boot and pid namespace still runs.
enum class ProcessPresence : uint8_t {
  running,        // that pid runs, with that start time
  gone,           // no process has that pid
  other_process,  // the pid is another process's now (another start time)
  unknown,        // cannot be told (the system hides other users' processes ...)
};

enum class ConsoleStream { out, err };

// The process's standard streams as files, for data that is no console
// text (an archive written to standard output or read from its input).
enum class StandardStream { input, output };

// A block of memory from the host; empty when it could not be had. It comes
// from the C allocator: C++'s own, even in its nothrow form, ends the
// process when the run time has no room left for the exception it throws
// within.
struct MemoryRelease {
  void operator()(uint8_t* block) const noexcept { std::free(block); }
};
using Memory = std::unique_ptr<uint8_t[], MemoryRelease>;

class Host {
 public:
  virtual ~Host() = default;

  // Files.
  virtual HostError open(std::string_view path, unsigned flags, File* out) = 0;
  // Links followed.
  virtual HostError stat(std::string_view path, FileInfo* out) = 0;
  // A symbolic link under the path's last name is not followed (is_link):
  // the attributes are set on the file opened under that name.
  virtual HostError set_attributes(std::string_view path, uint8_t attributes) = 0;
  // What stands under the path's last name (missing is no error); an error
  // when its folder cannot be examined.
  virtual HostError examine_name(std::string_view path, NameFacts* out) = 0;
  // Removes a file (not a directory) whatever holds it open: a reader
  // keeps the bytes it has open, the name goes at once (an open elsewhere
  // neither delays nor refuses it). A symbolic link under the last name is
  // removed itself, never what it points to.
  virtual HostError remove(std::string_view path) = 0;
  // Removes a lock file (the group lock's lock.xxx, as the lock and its
  // holders alone do): refused with `locked` while the file is held with a
  // sharing mode, also when the holder is this process, and while another
  // process of this machine has it open, where the host can tell (see the
  // README's "Host conventions"). No other file of the store keeps this rule.
  virtual HostError remove_lock_file(std::string_view path) = 0;
  // Replaces `to` by `from` in one step.
  virtual HostError rename(std::string_view from, std::string_view to) = 0;

  // Directories.
  virtual HostError make_dir(std::string_view path) = 0;
  virtual HostError remove_dir(std::string_view path) = 0;  // only when empty
  // Opens an existing folder (a DOS path, found as every path is). Its last
  // component must be a folder, not a symbolic link to one (is_link), as
  // must every folder above it up to the drive's root.
  virtual HostError open_folder(std::string_view path, Folder* out) = 0;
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
  // Why a DOS path on a drive cannot be used because of a symbolic link in
  // a folder's place below the drive's root (the first one, the path's own
  // last name included), in one line that names the link, what it points
  // to and what to do: "C:\DRAVIK is a symbolic link to /x/dravik: only
  // the drive's own folder may be a link; set ZARN_DRIVE_C to /x, the
  // folder that holds it, instead". Empty when it has none (or is a host
  // path, or the host cannot tell).
  virtual std::string path_link_text(std::string_view /*path*/) { return std::string(); }

  // Code page, time, environment.
  virtual bool global_code_page(int* code_page) = 0;  // false: the query failed
  virtual std::string local_time_text() = 0;          // "Tue Dec 22 01:06:27 2026\n"
  // The clocks: the time of day, and one that only goes forward (for
  // durations and pacing). Nothing outside the host reads a clock itself,
  // so that a test can set the times the programs see.
  virtual std::chrono::system_clock::time_point time_now();
  virtual std::chrono::steady_clock::time_point steady_now();
  virtual std::optional<std::string> env(std::string_view name) = 0;
  // Whether the character set of the user's locale (LC_ALL, LC_CTYPE, LANG
  // of the environment) is UTF-8, so that names may be shown converted to it.
  virtual bool locale_is_utf8() = 0;
  // The last modification of a file as local time, "2026-12-22 09:10:04".
  virtual HostError modified_time_text(std::string_view path, std::string* out) = 0;

  // Console.
  virtual void write_console(ConsoleStream stream, std::string_view text) = 0;
  // The stream goes to a terminal (where a line may be redrawn in place).
  virtual bool is_terminal(ConsoleStream stream) = 0;
  virtual void request_quit(int code) = 0;
  // A file on the standard input or output (its own handle of it: closing
  // the File leaves the stream open). Console text written before goes out
  // first.
  virtual HostError open_standard(StandardStream stream, File* out) = 0;

  // Waits about so many milliseconds: the pause between two tries of
  // something another program holds.
  virtual void pause(int milliseconds) = 0;

  // Memory; empty when it cannot be had.
  virtual Memory allocate(size_t bytes) = 0;

  // This process. Fields that cannot be had stay empty (see ProcessFacts);
  // an error only when none can.
  virtual HostError process_facts(ProcessFacts* out) = 0;
  // Whether process `pid` of this boot and pid namespace runs, started at
  // `start_time`. unknown: *why says why it cannot be told.
  virtual ProcessPresence process_presence(int64_t pid, uint64_t start_time, std::string* why) = 0;
  // count bytes from the system's random source.
  virtual HostError random_bytes(void* out, size_t count) = 0;
};

// The host every part of the system uses. Programs use the POSIX host; tests
// install their own with set_host (nullptr goes back to the POSIX host).
Host& host();
void set_host(Host* h);

// The same for a file named by its path, removed through the host.
class MadeAtPath {
 public:
  explicit MadeAtPath(std::string path) : path_(std::move(path)) {}
  ~MadeAtPath() {
    if (!kept_) static_cast<void>(host().remove(path_));
  }
  MadeAtPath(const MadeAtPath&) = delete;
  MadeAtPath& operator=(const MadeAtPath&) = delete;

  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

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
