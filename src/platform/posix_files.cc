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

PosixHost::PosixHost() {
  // The mask can only be read by setting it: put back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  umask_ = mask;
}

// ---------------------------------------------------------------- files

HostError PosixHost::open(std::string_view path, unsigned flags, File* out) {
  std::string p;
  const int oflags = open_flags_of(flags);
  struct stat before;
  bool existed = false;
  if (HostError e = resolve(path, &p, &before, &existed, (flags & kOpenCreate) != 0, (flags & kOpenExactName) != 0);
      e != HostError::ok)
    return e;
  if (existed && (flags & kOpenNoLink)) {
    struct stat own;
    if (::lstat(p.c_str(), &own) != 0) return from_errno(errno);
    if (S_ISLNK(own.st_mode)) return HostError::is_link;
  }
  if (existed && S_ISDIR(before.st_mode)) return HostError::is_directory;
  // A device is not even opened when only a plain file will do: opening
  // some of them already acts (a tape rewinds, a terminal becomes ours).
  if (flags & kOpenRegularOnly) {
    struct stat now;
    const bool seen = existed ? (now = before, true) : ::stat(p.c_str(), &now) == 0;
    if (seen)
      if (HostError e = plain_file_only(now); e != HostError::ok) return e;
  }
  int fd = ::open(p.c_str(), oflags, creation_mode(flags & ~kOpenMarked, umask_));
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
    if ((flags & kOpenCreate) && stat_parent(p, &folder) == 0) {
      if (HostError e = share_with_folder_group(fd, folder); e != HostError::ok) {
        ::close(fd);
        return e;
      }
    }
    note_created(p);
  }
  if (flags & kOpenDenyReadWrite) {
    between_open_and_lock(p);
    // The lock must be ours, and the path must still name the file we
    // locked: a remover may have taken the name away in between.
    if (!take_ofd_lock(fd, F_WRLCK) || !same_file(fd, p)) {
      // A file system that gives no locks at all is told apart from a holder.
      const bool no_locks = errno == ENOLCK;
      ::close(fd);
      return no_locks ? HostError::no_locks : HostError::locked;
    }
  }
  *out = File(std::make_unique<PosixFile>(fd));
  return HostError::ok;
}

HostError PosixHost::stat_of(std::string_view path, std::string* host_path, struct stat* st) {
  bool known = false;
  if (HostError e = resolve(path, host_path, st, &known); e != HostError::ok) return e;
  if (!known && ::stat(host_path->c_str(), st) != 0) return from_errno(errno);
  return HostError::ok;
}

HostError PosixHost::stat(std::string_view path, FileInfo* out) {
  std::string p;
  struct stat st;
  if (HostError e = stat_of(path, &p, &st); e != HostError::ok) return e;
  *out = file_info_of(st);
  return HostError::ok;
}

HostError PosixHost::set_attributes(std::string_view path, uint8_t attributes) {
  std::string p;
  if (HostError e = resolve(path, &p); e != HostError::ok) return e;
  return set_attributes_at(AT_FDCWD, p.c_str(), attributes);
}

HostError PosixHost::modified_time_text(std::string_view path, std::string* out) {
  std::string p;
  struct stat st;
  if (HostError e = stat_of(path, &p, &st); e != HostError::ok) return e;
  struct tm t;
  if (::localtime_r(&st.st_mtime, &t) == nullptr) return HostError::invalid;
  char buf[32];
  if (::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t) == 0) return HostError::invalid;
  *out = buf;
  return HostError::ok;
}

HostError PosixHost::remove(std::string_view path) {
  std::string p;
  if (HostError e = resolve(path, &p); e != HostError::ok) return e;
  const HostError e = remove_plain(AT_FDCWD, p.c_str());
  if (e == HostError::ok) note_removed(p);
  return e;
}

HostError PosixHost::remove_lock_file(std::string_view path) {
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
  // A new group folder in a shared store root is shared as its parent is.
  // The folder is made either way: one its group cannot write is still one
  // its maker can use.
  struct stat parent;
  if (const int made = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); made >= 0) {
    if (stat_parent(p, &parent) == 0) static_cast<void>(share_with_folder_group(made, parent));
    ::close(made);
  }
  return HostError::ok;
}

HostError PosixHost::open_folder(std::string_view path, Folder* out) {
  std::string p;
  if (HostError e = resolve(path, &p); e != HostError::ok) return e;
  // The folder itself is not reached through a link; a trailing separator
  // would follow one.
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    struct stat own;
    if ((e == ELOOP || e == ENOTDIR) && ::lstat(p.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
      return HostError::is_link;
    return from_errno(e);
  }
  *out = posix_folder(fd, static_cast<mode_t>(umask_));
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

}  // namespace zarn
