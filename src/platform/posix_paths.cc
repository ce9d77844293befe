// DOS paths to host paths on the POSIX host: drive letters, working folders
// and the case-insensitive look-up of existing names, with the name table
// kept per folder so that a miss does not read the folder every time.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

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

}  // namespace

std::string PosixHost::match_in_folder(const std::string& folder, const std::string& name, bool* folder_exists,
                                       HostError* error) {
  struct stat st;
  const bool stated = ::stat(folder.c_str(), &st) == 0;
  if (!stated && errno != ENOENT && errno != ENOTDIR && error) *error = from_errno(errno);
  bool is_folder = stated && S_ISDIR(st.st_mode);
  if (folder_exists) *folder_exists = is_folder;
  if (!is_folder) return std::string();
  FolderNames& f = folders_[folder];
  bool valid = f.device == st.st_dev && f.inode == st.st_ino && f.mtime_sec == st.st_mtim.tv_sec &&
               f.mtime_nsec == st.st_mtim.tv_nsec;
  if (!valid) {
    f.by_upper.clear();
    f.device = st.st_dev;
    f.inode = st.st_ino;
    f.mtime_sec = st.st_mtim.tv_sec;
    f.mtime_nsec = st.st_mtim.tv_nsec;
    // A folder that cannot be read is no answer: its names are not known.
    DIR* d = ::opendir(folder.c_str());
    int failed = d ? 0 : errno;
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
PosixHost::FolderNames* PosixHost::changed_folder(const std::string& host_path) {
  auto it = folders_.find(parent_of(host_path));
  if (it == folders_.end()) return nullptr;
  struct stat st;
  if (::stat(it->first.c_str(), &st) != 0) {
    folders_.erase(it);
    return nullptr;
  }
  it->second.mtime_sec = st.st_mtim.tv_sec;
  it->second.mtime_nsec = st.st_mtim.tv_nsec;
  return &it->second;
}

void PosixHost::note_created(const std::string& host_path) {
  if (FolderNames* f = changed_folder(host_path)) {
    std::string leaf = leaf_of(host_path);
    f->by_upper.emplace(upper_ascii(leaf), leaf);
  }
}

void PosixHost::note_removed(const std::string& host_path) {
  if (FolderNames* f = changed_folder(host_path)) {
    const std::string leaf = leaf_of(host_path);
    auto n = f->by_upper.find(upper_ascii(leaf));
    if (n != f->by_upper.end() && n->second == leaf) f->by_upper.erase(n);
  }
}

HostError PosixHost::resolve(std::string_view path, std::string* out, struct stat* known, bool* known_valid,
                             bool creating, bool exact_leaf) {
  if (known_valid) *known_valid = false;
  std::string result;  // the host path built so far: "" is "/", "." the current folder
  std::string rest;
  if (char letter = path_drive_letter(path)) {
    if (HostError e = drive_root(letter, &result, creating); e != HostError::ok) return e;
    std::string_view tail = path.substr(2);
    if (tail.empty() || (tail[0] != '\\' && tail[0] != '/')) {
      std::string wd;  // "C:name" is relative to the drive's working folder
      drive_working_dir(letter, &wd);
      rest = wd + "\\" + std::string(tail);
    } else {
      rest = std::string(tail);
    }
  } else if (path.empty()) {
    return HostError::invalid;
  } else {
    if (path[0] != '\\' && path[0] != '/') result += '.';  // relative
    rest = std::string(path);
  }
  std::vector<std::string> parts = split_path_components(rest);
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
    bool folder_exists = false;
    std::string found;
    if (exact_leaf) {
      struct stat fs;
      folder_exists = ::stat(folder.c_str(), &fs) == 0 && S_ISDIR(fs.st_mode);
      if (!folder_exists && errno != ENOENT && errno != ENOTDIR) return from_errno(errno);
    } else {
      found = match_in_folder(folder, parts.back(), &folder_exists, &failed);
    }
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
        std::string found = match_in_folder(folder, c, nullptr, &failed);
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

HostError PosixHost::host_path(std::string_view path, std::string* out) { return resolve(path, out); }

}  // namespace zarn
