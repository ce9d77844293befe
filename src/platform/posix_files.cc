// The POSIX host's files and folders, named by DOS paths.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "platform/dos_path.h"
#include "platform/posix_error.h"
#include "platform/posix_file.h"
#include "platform/posix_folder.h"
#include "platform/posix_host.h"
#include "platform/posix_locks.h"

namespace zarn {

// Carries out file and folder operations on DOS paths: resolve turns a path into a host path, and
// the POSIX calls then work on that. An open checks the name first, checks the descriptor again
// once it is had, and takes the lock last, before a PosixFile receives the descriptor. Names made,
// removed or renamed here are reported through note_created and note_removed, which keep the name
// tables in folders_ in step with the disk. The creation mask is read once, at construction, and
// serves later opens and the folders handed out. That read changes the mask of the whole process
// for a moment, so no other thread should be creating files then.
PosixHost::PosixHost() {
  // The mask can only be read by setting it: put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  umask_ = mask;
}

// ---------------------------------------------------------------- files
//
// Each call places its path (the folder of its last name, opened without a
// link on the way for a path on a drive) and acts on the name there with
// *at calls, so that the folder acted in is the one that was placed.

HostError PosixHost::open(std::string_view path, unsigned flags, File* out) {
  Placed at;
  const int oflags = open_flags_of(flags);
  struct stat before;
  bool existed = false;
  if (HostError e = place(path, &at, (flags & kOpenCreate) != 0, (flags & kOpenExactName) != 0, &before, &existed);
      e != HostError::ok)
    return e;
  const char* name = at.name.c_str();
  if (existed && (flags & kOpenNoLink)) {
    struct stat own;
    if (::fstatat(at.dir(), name, &own, AT_SYMLINK_NOFOLLOW) != 0) return from_errno(errno);
    if (S_ISLNK(own.st_mode)) return HostError::is_link;
  }
  if (existed && S_ISDIR(before.st_mode)) return HostError::is_directory;
  // A device is not even opened when only a plain file will do: opening
  // some of them already acts (a tape rewinds, a terminal becomes ours).
  if (flags & kOpenRegularOnly) {
    struct stat now;
    const bool seen = existed ? (now = before, true) : ::fstatat(at.dir(), name, &now, 0) == 0;
    if (seen)
      if (HostError e = plain_file_only(now); e != HostError::ok) return e;
  }
  const unsigned created_locked = kOpenCreate | kOpenExclusive | kOpenDenyReadWrite;
  if ((flags & created_locked) == created_locked) {
    if (existed) return HostError::exists;
    return create_locked(at, flags, out);
  }
  int fd = ::openat(at.dir(), name, oflags, creation_mode(flags & ~kOpenMarked, umask_));
  if (fd < 0) return open_errno(errno, oflags);
  if (HostError e = settle_open(fd, flags, existed); e != HostError::ok) {
    ::close(fd);
    return e;
  }
  if (!existed) {
    struct stat now, folder;
    if (::fstat(fd, &now) == 0 && S_ISDIR(now.st_mode)) {
      ::close(fd);
      return HostError::is_directory;
    }
    if ((flags & kOpenCreate) && stat_folder_of(at, &folder) == 0) {
      if (HostError e = share_with_folder_group(fd, folder); e != HostError::ok) {
        ::close(fd);
        return e;
      }
    }
    note_created(at.dir(), at.host_path);
  }
  if (flags & kOpenDenyReadWrite) {
    between_open_and_lock(at.host_path);
    // The lock must be ours, and the name must still stand for the file we
    // locked: a remover may have taken the name away in between.
    if (!take_ofd_lock(fd, F_WRLCK) || !same_file_at(fd, at.dir(), name)) {
      // A file system that gives no locks at all is told apart from a holder.
      const bool no_locks = errno == ENOLCK;
      ::close(fd);
      return no_locks ? HostError::no_locks : HostError::locked;
    }
  }
  *out = File(std::make_unique<PosixFile>(fd));
  return HostError::ok;
}

namespace {

// A name of its own for a file that is made before it is given its name:
// eight letters and digits from the system's random source, and an
// extension that marks an in-progress name ("lk3f9a0q2b._lk"), which the
// next program that reads the folder under the group's lock removes when a
// maker was killed before it gave the file its name.
std::string name_of_its_own() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::string name = "lk";
  for (int i = 0; i < 6; ++i) name += kChars[source() % 36];
  return name + "._lk";
}

// Gives a file made under a name of its own its final name, only where that
// name is free: the exclusive rename, or where the file system has none, a
// hard link and the removal of the first name.
int publish_new(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, from.c_str(), 0);
  return 0;
}

}  // namespace

// A file created with its sharing denied must never stand under its name
// without its lock: another machine's program that finds the name and
// cannot see this machine's opens takes a file there that nobody has locked
// for a stale one and removes it, and a client that caches names may still
// show this program its own removed file under the name for a while. So it
// is made under a name of its own, locked, and only then given its name,
// which fails (exists) when the name was taken meanwhile.
HostError PosixHost::create_locked(const Placed& at, unsigned flags, File* out) {
  const int oflags = open_flags_of(flags) | O_NOFOLLOW;
  const mode_t mode = creation_mode(flags & ~kOpenMarked, umask_);
  std::string temp;
  int fd = -1;
  constexpr int kNames = 10;
  for (int attempt = 0; attempt < kNames && fd < 0; ++attempt) {
    temp = name_of_its_own();
    fd = ::openat(at.dir(), temp.c_str(), oflags, mode);
    if (fd < 0 && errno != EEXIST) return open_errno(errno, oflags);
  }
  if (fd < 0) return HostError::exists;
  // Until it has its name, the file goes when anything fails.
  auto fail = [&](HostError e) {
    if (same_file_at(fd, at.dir(), temp.c_str())) ::unlinkat(at.dir(), temp.c_str(), 0);
    ::close(fd);
    return e;
  };
  if (HostError e = settle_open(fd, flags, false); e != HostError::ok) return fail(e);
  struct stat folder;
  if (stat_folder_of(at, &folder) == 0)
    if (HostError e = share_with_folder_group(fd, folder); e != HostError::ok) return fail(e);
  between_open_and_lock(at.host_path);
  if (!take_ofd_lock(fd, F_WRLCK)) return fail(errno == ENOLCK ? HostError::no_locks : HostError::locked);
  if (const int e = publish_new(at.dir(), temp, at.name); e != 0) {
    // The name is another's now (exists), or the file under the name of
    // its own was removed by the group's holder as a killed maker's.
    return fail(e == ENOENT ? HostError::locked : from_errno(e));
  }
  note_created(at.dir(), at.host_path);
  // Under its name it is locked already; a program that removes files
  // without asking (an old program's rebuild) may still take it away.
  if (!same_file_at(fd, at.dir(), at.name.c_str())) {
    ::close(fd);
    return HostError::locked;
  }
  *out = File(std::make_unique<PosixFile>(fd));
  return HostError::ok;
}

HostError PosixHost::stat_of(std::string_view path, Placed* placed, struct stat* st) {
  bool known = false;
  if (HostError e = place(path, placed, false, false, st, &known); e != HostError::ok) return e;
  if (!known && ::fstatat(placed->dir(), placed->name.c_str(), st, 0) != 0) return from_errno(errno);
  return HostError::ok;
}

HostError PosixHost::stat(std::string_view path, FileInfo* out) {
  Placed at;
  struct stat st;
  if (HostError e = stat_of(path, &at, &st); e != HostError::ok) return e;
  *out = file_info_of(st);
  return HostError::ok;
}

HostError PosixHost::set_attributes(std::string_view path, uint8_t attributes) {
  Placed at;
  if (HostError e = place(path, &at); e != HostError::ok) return e;
  return set_attributes_at(at.dir(), at.name.c_str(), attributes);
}

HostError PosixHost::modified_time_text(std::string_view path, std::string* out) {
  Placed at;
  struct stat st;
  if (HostError e = stat_of(path, &at, &st); e != HostError::ok) return e;
  struct tm t;
  if (::localtime_r(&st.st_mtime, &t) == nullptr) return HostError::invalid;
  char buf[32];
  if (::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t) == 0) return HostError::invalid;
  *out = buf;
  return HostError::ok;
}

HostError PosixHost::remove(std::string_view path) {
  Placed at;
  if (HostError e = place(path, &at); e != HostError::ok) return e;
  const HostError e = remove_plain(at.dir(), at.name.c_str());
  if (e == HostError::ok) note_removed(at.dir(), at.host_path);
  return e;
}

HostError PosixHost::remove_lock_file(std::string_view path) {
  Placed at;
  if (HostError e = place(path, &at); e != HostError::ok) return e;
  HostError e = remove_guarded(at.dir(), at.name.c_str(), [&] { between_open_and_lock(at.host_path); });
  if (e == HostError::ok) note_removed(at.dir(), at.host_path);
  return e;
}

HostError PosixHost::rename(std::string_view from, std::string_view to) {
  Placed a, b;
  if (HostError e = place(from, &a); e != HostError::ok) return e;
  if (HostError e = place(to, &b, true); e != HostError::ok) return e;
  if (::renameat(a.dir(), a.name.c_str(), b.dir(), b.name.c_str()) != 0) return from_errno(errno);
  note_removed(a.dir(), a.host_path);
  note_created(b.dir(), b.host_path);
  return HostError::ok;
}

// ---------------------------------------------------------------- folders

HostError PosixHost::make_dir(std::string_view path) {
  Placed at;
  if (HostError e = place(path, &at, true); e != HostError::ok) return e;
  if (::mkdirat(at.dir(), at.name.c_str(), 0777) != 0) return from_errno(errno);
  note_created(at.dir(), at.host_path);
  // A new group folder in a shared store root is shared as its parent is.
  // The folder is made either way: one its group cannot write is still one
  // its maker can use.
  struct stat parent;
  if (const int made = ::openat(at.dir(), at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      made >= 0) {
    if (stat_folder_of(at, &parent) == 0) static_cast<void>(share_with_folder_group(made, parent));
    ::close(made);
  }
  return HostError::ok;
}

namespace {

// The folder under a placed name, opened for reading: not through a link
// (is_link), and only a folder (not_found otherwise, as an open of a
// missing folder). `name` has no trailing separator, which would follow a
// link.
HostError open_folder_at(int dir, const std::string& name, int* out) {
  *out = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (*out >= 0) return HostError::ok;
  const int e = errno;
  struct stat own;
  if ((e == ELOOP || e == ENOTDIR) && ::fstatat(dir, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(own.st_mode))
    return HostError::is_link;
  return from_errno(e);
}

}  // namespace

HostError PosixHost::open_folder(std::string_view path, Folder* out) {
  Placed at;
  if (HostError e = place(path, &at); e != HostError::ok) return e;
  std::string name = at.name;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  int fd = -1;
  if (HostError e = open_folder_at(at.dir(), name, &fd); e != HostError::ok) return e;
  *out = posix_folder(fd, static_cast<mode_t>(umask_));
  return HostError::ok;
}

HostError PosixHost::remove_dir(std::string_view path) {
  Placed at;
  if (HostError e = place(path, &at); e != HostError::ok) return e;
  if (::unlinkat(at.dir(), at.name.c_str(), AT_REMOVEDIR) != 0) {
    const int e = errno;
    struct stat own;
    if (e == ENOTDIR && ::fstatat(at.dir(), at.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode))
      return HostError::is_link;  // a link is no folder of ours, and what it points to is left alone
    return e == EEXIST ? HostError::not_empty : from_errno(e);
  }
  note_removed(at.dir(), at.host_path);
  folders_.erase(at.host_path);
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
  int dir = -1;
  if (folder_part.empty()) {
    dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return from_errno(errno);
  } else {
    Placed at;
    if (HostError e = place(folder_part, &at); e != HostError::ok) return e;
    if (at.folder < 0) {
      // A host path: its folder as the C library finds it.
      dir = ::open(at.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) return from_errno(errno);
    } else if (HostError e = open_folder_at(at.dir(), at.name, &dir); e != HostError::ok) {
      return e;
    }
  }
  DIR* d = ::fdopendir(dir);
  if (!d) {
    const int e = errno;
    ::close(dir);
    return from_errno(e);
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!dos_mask_match(name, mask)) continue;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, 0) != 0) {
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
  // Seeded from the system's random source: a seed made of the process id
  // and the time is the same for two processes now and then (consecutive
  // ids across a second's turn), and then both try the same names.
  static std::mt19937 rng(std::random_device{}());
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

}  // namespace zarn
