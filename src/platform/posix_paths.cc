// DOS paths to host paths on the POSIX host: drive letters, working folders
// and the case-insensitive look-up of existing names, with the name table
// kept per folder so that a miss does not read the folder every time.
//
// A path on a drive is walked from the drive's root folder, opened as its
// variable names it, down to the folder that holds the path's last name:
// first in one openat2 call that follows no link (RESOLVE_NO_SYMLINKS, a
// rule of the kernel's path walk, so it holds on every file system, NFS and
// FUSE mounts too), and only when that fails one folder at a time, where a
// name missing as written is looked for in other spellings and a link is
// told as one. The calls then act relative to that folder on the last name.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/dos_path.h"
#include "platform/posix_error.h"
#include "platform/posix_host.h"

namespace zarn {
namespace {

std::string parent_of(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string leaf_of(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The components below a drive's root, "." dropped and ".." taken back as
// DOS takes it (never above the root).
std::vector<std::string> drive_components(std::string_view rest) {
  std::vector<std::string> parts;
  for (std::string& c : split_path_components(rest)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(c));
  }
  return parts;
}

// A folder below `dir` opened as a path descriptor, following no link on
// the way (relative: several components at once). -1 with errno set.
int open_below(int dir, const std::string& relative) {
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
  return static_cast<int>(fd);
}

// Text from the host (a link's target) as a line of a message may show it:
// control characters escaped.
std::string shown(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      static const char kDigits[] = "0123456789abcdef";
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

PosixHost::Placed::~Placed() {
  if (folder >= 0) ::close(folder);
}

int PosixHost::Placed::dir() const { return folder >= 0 ? folder : AT_FDCWD; }

int PosixHost::stat_folder_of(const Placed& placed, struct stat* out) {
  if (placed.folder >= 0) return ::fstat(placed.folder, out);
  const std::string parent = parent_of(placed.name);
  return ::stat(parent.c_str(), out);
}

std::string PosixHost::match_in_folder(int dir, const std::string& folder, const std::string& name,
                                       HostError* error) {
  struct stat st;
  const bool stated = dir == AT_FDCWD ? ::stat(folder.c_str(), &st) == 0 : ::fstat(dir, &st) == 0;
  if (!stated && errno != ENOENT && errno != ENOTDIR && error) *error = from_errno(errno);
  if (!stated || !S_ISDIR(st.st_mode)) return std::string();
  FolderNames& f = folders_[folder];
  bool valid = f.device == st.st_dev && f.inode == st.st_ino && f.mtime_sec == st.st_mtim.tv_sec &&
               f.mtime_nsec == st.st_mtim.tv_nsec;
  if (!valid) {
    f.by_upper.clear();
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.mtime_sec = st.st_mtim.tv_sec;
    f.mtime_nsec = st.st_mtim.tv_nsec;
    // The very folder that was stated is read (a path descriptor cannot be
    // read itself: "." below it can). A folder that cannot be read is no
    // answer: its names are not known.
    const int readable = dir == AT_FDCWD ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                         : ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = readable >= 0 ? ::fdopendir(readable) : nullptr;
    int failed = d ? 0 : errno;
    if (!d && readable >= 0) ::close(readable);
    if (d) {
      errno = 0;
      while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        f.by_upper.emplace(upper_ascii(n), n);
        errno = 0;
      }
      failed = errno;
      ::closedir(d);
    }
    if (failed != 0) {
      f.device = 0;
      f.inode = 0;
      if (error) *error = from_errno(failed);
      return std::string();
    }
  }
  auto it = f.by_upper.find(upper_ascii(name));
  return it == f.by_upper.end() ? std::string() : it->second;
}

// Our own changes to a folder keep its name table current without reading
// the folder again; a change by another program changes the folder's time,
// which makes the table be read afresh.
PosixHost::FolderNames* PosixHost::changed_folder(int dir, const std::string& host_path) {
  auto it = folders_.find(parent_of(host_path));
  if (it == folders_.end()) return nullptr;
  struct stat st;
  const bool stated = dir == AT_FDCWD ? ::stat(it->first.c_str(), &st) == 0 : ::fstat(dir, &st) == 0;
  if (!stated || st.st_dev != it->second.device || st.st_ino != it->second.inode) {
    folders_.erase(it);
    return nullptr;
  }
  it->second.mtime_sec = st.st_mtim.tv_sec;
  it->second.mtime_nsec = st.st_mtim.tv_nsec;
  return &it->second;
}

void PosixHost::note_created(int dir, const std::string& host_path) {
  if (FolderNames* f = changed_folder(dir, host_path)) {
    std::string leaf = leaf_of(host_path);
    f->by_upper.emplace(upper_ascii(leaf), leaf);
  }
}

void PosixHost::note_removed(int dir, const std::string& host_path) {
  if (FolderNames* f = changed_folder(dir, host_path)) {
    const std::string leaf = leaf_of(host_path);
    auto n = f->by_upper.find(upper_ascii(leaf));
    if (n != f->by_upper.end() && n->second == leaf) f->by_upper.erase(n);
  }
}

std::string PosixHost::drive_rest(std::string_view path, char letter) {
  std::string_view tail = path.substr(2);
  if (!tail.empty() && (tail[0] == '\\' || tail[0] == '/')) return std::string(tail);
  std::string wd;  // "C:name" is relative to the drive's working folder
  drive_working_dir(letter, &wd);
  return wd + "\\" + std::string(tail);
}

HostError PosixHost::walk_down(int from, std::string* at, const std::vector<std::string>& parts, size_t count,
                               const std::string& dos_prefix, LinkMet* link, int* out) {
  *out = -1;
  if (count == 0) {
    *out = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    return *out >= 0 ? HostError::ok : from_errno(errno);
  }
  // Most paths are there as written: one call reaches their folder.
  std::string relative;
  for (size_t i = 0; i < count; ++i) relative += (i ? "/" : "") + parts[i];
  if (const int fd = open_below(from, relative); fd >= 0) {
    *at = joined(*at, relative);
    *out = fd;
    return HostError::ok;
  }
  if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR && errno != ENOSYS && errno != EPERM &&
      errno != EINVAL && errno != E2BIG)
    return from_errno(errno);
  // One folder at a time.
  int current = from;
  std::string dos = dos_prefix;
  HostError result = HostError::ok;
  std::string name;  // the component at hand, as found
  size_t i = 0;
  auto step_to = [&](int next) {
    if (current != from) ::close(current);
    current = next;
  };
  for (; i < count; ++i) {
    name = parts[i];
    int next = ::openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      HostError failed = HostError::ok;
      std::string found = match_in_folder(current, *at, name, &failed);
      if (failed != HostError::ok) {
        result = failed;
        break;
      }
      if (found.empty()) {
        result = HostError::not_found;
        break;
      }
      name = found;
      next = ::openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int e = errno;
      struct stat own;
      if ((e == ENOTDIR || e == ELOOP) && ::fstatat(current, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(own.st_mode)) {
        if (link) {
          link->dos_path = dos + "\\" + upper_ascii(name);
          link->host_path = joined(*at, name);
          link->name = name;
          link->below_root = i > 0;
          // The folder that holds it stays open for the caller's look at it.
          link->folder = ::fcntl(current, F_DUPFD_CLOEXEC, 0);
        }
        result = HostError::is_link;
      } else {
        result = from_errno(e);
      }
      break;
    }
    *at = joined(*at, name);
    dos.append("\\").append(upper_ascii(name));
    step_to(next);
  }
  if (result != HostError::ok) {
    // Where the walk stopped, as found, and what lies below it as given.
    *at = joined(*at, name);
    for (++i; i < count; ++i) *at = joined(*at, parts[i]);
    step_to(-1);
    return result;
  }
  *out = current == from ? ::fcntl(from, F_DUPFD_CLOEXEC, 0) : current;
  return *out >= 0 ? HostError::ok : from_errno(errno);
}

HostError PosixHost::place(std::string_view path, Placed* out, bool creating, bool exact_leaf, struct stat* known,
                           bool* known_valid, LinkMet* link) {
  if (known_valid) *known_valid = false;
  const char letter = path_drive_letter(path);
  if (!letter) {
    out->folder = -1;
    const HostError e = resolve_host_path(path, &out->name, known, known_valid, exact_leaf);
    out->host_path = out->name;
    return e;
  }
  std::string root;
  if (HostError e = drive_root(letter, &root, creating); e != HostError::ok) return e;
  const std::vector<std::string> parts = drive_components(drive_rest(path, letter));
  out->host_path = root;
  // The root itself is the one place where a link is followed: it is what
  // the drive's variable (or the user's own data folder) names.
  const int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    const int e = errno;
    for (const std::string& p : parts) out->host_path = joined(out->host_path, p);
    return from_errno(e);
  }
  if (parts.empty()) {
    out->folder = root_fd;
    out->name.assign(1, '.');  // one character: GCC 12 warns of the copy of a literal here (-Wrestrict)
    if (known && known_valid) *known_valid = ::fstat(root_fd, known) == 0;
    return HostError::ok;
  }
  const std::string dos_root = std::string(1, letter) + ":";
  const HostError walked = walk_down(root_fd, &out->host_path, parts, parts.size() - 1, dos_root, link, &out->folder);
  ::close(root_fd);
  if (walked != HostError::ok) {
    out->host_path = joined(out->host_path, parts.back());
    return walked;
  }
  const std::string& leaf = parts.back();
  struct stat st;
  if (::fstatat(out->folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    out->name = leaf;
    if (known && known_valid) {
      *known_valid = !S_ISLNK(st.st_mode) || ::fstatat(out->folder, leaf.c_str(), &st, 0) == 0;
      *known = st;
    }
  } else if (errno != ENOENT) {
    return from_errno(errno);
  } else {
    HostError failed = HostError::ok;
    const std::string found = exact_leaf ? std::string() : match_in_folder(out->folder, out->host_path, leaf, &failed);
    if (failed != HostError::ok) return failed;
    out->name = found.empty() ? leaf : found;
  }
  out->host_path = joined(out->host_path, out->name);
  return HostError::ok;
}

HostError PosixHost::resolve_host_path(std::string_view path, std::string* out, struct stat* known,
                                       bool* known_valid, bool exact_leaf) {
  if (path.empty()) return HostError::invalid;
  std::string result;  // the host path built so far: "" is "/", "." the current folder
  if (path[0] != '\\' && path[0] != '/') result += '.';  // relative
  std::vector<std::string> parts = split_path_components(path);
  auto exact = [&](size_t count) {
    std::string p = result;
    for (size_t i = 0; i < count; ++i) p = (p == "." ? parts[i] : p + "/" + parts[i]);
    return p.empty() ? std::string("/") : p;
  };
  // Most paths exist as written, or only their last name is new: look for
  // those first, and walk the folders one by one only when that fails.
  struct stat st;
  std::string whole = exact(parts.size());
  HostError failed = HostError::ok;
  if (::lstat(whole.c_str(), &st) == 0) {
    *out = whole;
    if (known && known_valid) {
      *known_valid = !S_ISLNK(st.st_mode) || ::stat(whole.c_str(), &st) == 0;
      *known = st;
    }
    return HostError::ok;
  }
  // Only "no such name" lets the look-up go on: any other failure of the
  // question is a failure, not an absence.
  if (errno != ENOENT && errno != ENOTDIR) return from_errno(errno);
  if (!parts.empty() && parts.back() != "." && parts.back() != "..") {
    std::string folder = exact(parts.size() - 1);
    struct stat fs;
    const bool folder_exists = ::stat(folder.c_str(), &fs) == 0 && S_ISDIR(fs.st_mode);
    if (!folder_exists && errno != ENOENT && errno != ENOTDIR) return from_errno(errno);
    std::string found;
    if (folder_exists && !exact_leaf) found = match_in_folder(AT_FDCWD, folder, parts.back(), &failed);
    if (failed != HostError::ok) return failed;
    if (folder_exists) {
      const std::string& leaf = found.empty() ? parts.back() : found;
      *out = (folder == "." ? leaf : (folder == "/" ? "" : folder) + "/" + leaf);
      return HostError::ok;
    }
  }
  bool missing = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& c = parts[i];
    std::string folder = result.empty() ? "/" : result;
    auto join = [&](const std::string& name) { return result == "." ? name : result + "/" + name; };
    std::string next = join(c);
    if (!missing && c != "." && c != "..") {
      if (::lstat(next.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return from_errno(errno);
        if (exact_leaf && i + 1 == parts.size()) {
          result = next;
          break;
        }
        std::string found = match_in_folder(AT_FDCWD, folder, c, &failed);
        if (failed != HostError::ok) return failed;
        if (!found.empty()) {
          next = join(found);
        } else {
          missing = true;  // what lies below a missing name cannot exist
        }
      }
    }
    result = next;
  }
  *out = result.empty() ? "/" : result;
  return HostError::ok;
}

HostError PosixHost::host_path(std::string_view path, std::string* out) {
  // For messages: also a path that cannot be placed (a folder missing, or a
  // link on the way) has the host path it would have.
  Placed placed;
  const HostError e = place(path, &placed);
  if (placed.host_path.empty()) return e;
  *out = placed.host_path;
  return HostError::ok;
}

std::string PosixHost::path_link_text(std::string_view path) {
  const char letter = path_drive_letter(path);
  if (!letter) return std::string();
  Placed placed;
  LinkMet link;
  const HostError e = place(path, &placed, false, false, nullptr, nullptr, &link);
  if (e == HostError::ok && placed.folder >= 0 && placed.name != ".") {
    // The path's own last name.
    struct stat own;
    if (::fstatat(placed.folder, placed.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(own.st_mode))
      return std::string();
    const std::vector<std::string> parts = drive_components(drive_rest(path, letter));
    link.dos_path = std::string(1, letter) + ":";
    for (const std::string& c : parts) link.dos_path.append("\\").append(upper_ascii(c));
    link.host_path = placed.host_path;
    link.name = placed.name;
    link.below_root = parts.size() > 1;
    link.folder = ::fcntl(placed.folder, F_DUPFD_CLOEXEC, 0);
  } else if (e != HostError::is_link || link.folder < 0) {
    if (link.folder >= 0) ::close(link.folder);
    return std::string();
  }
  // Where it points: the folder it reaches, when it reaches one; else its
  // text, taken from the folder that holds it.
  std::string target;
  char buffer[4096];
  if (const int reached = ::openat(link.folder, link.name.c_str(), O_PATH | O_CLOEXEC); reached >= 0) {
    const std::string proc = "/proc/self/fd/" + std::to_string(reached);
    const ssize_t n = ::readlink(proc.c_str(), buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer) target.assign(buffer, static_cast<size_t>(n));
    ::close(reached);
  }
  if (target.empty()) {
    const ssize_t n = ::readlinkat(link.folder, link.name.c_str(), buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer) target.assign(buffer, static_cast<size_t>(n));
    if (!target.empty() && target[0] != '/') target = joined(parent_of(link.host_path), target);
  }
  ::close(link.folder);
  if (target.empty()) target = "(cannot be read)";
  const std::string variable = std::string("ZARN_DRIVE_") + letter;
  std::string text = link.dos_path + " is a symbolic link to " + shown(target) +
                     ": only the drive's own folder (" + variable + ") may be a link, no folder below it is followed; ";
  if (link.below_root) {
    text += "put the folder it points to in the link's place (" + shown(link.host_path) + ")";
  } else if (equal_ignoring_case(leaf_of(target), link.name)) {
    text += "set " + variable + " to " + shown(parent_of(target)) + ", the folder that holds it, instead";
  } else {
    text += "set " + variable + " instead to a folder that holds the folder it points to under the name " +
            link.name;
  }
  return text;
}

}  // namespace zarn
