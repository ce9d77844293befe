/*
 * Finds a model's revision files by name, then removes, counts, measures or copies them. The other
 * operations start from find_revision_files, which lists paths from a host search or from folder
 * names already read. Removal and copying run inside change_group_file, which hands them a session
 * of the group being changed; counting and measuring open no session.
 */
#include "store/revision_files.h"

#include <cstdlib>
#include <cstring>

#include "store/file_copy.h"
#include "store/group_session.h"
#include "store/model_files.h"
#include "store/store_access.h"

namespace zarn {
namespace {

// Marking a file sets hidden and archive, so the search has to accept both to find marked
// revisions.
constexpr uint8_t kFindMask = kAttrHidden | kAttrSystem | kAttrReadOnly | kAttrArchive;

}  // namespace

int revision_number_of(const std::string& name) {
  size_t dot = name.find('.');
  // The digits start two past the dot: in "qv000001.r03" the dot is at 8 and atoi reads from 10. A
  // name that ends at its dot gives 0, as does one with no digits after the letter.
  if (dot == std::string::npos || dot + 2 > name.size()) return 0;
  return std::atoi(name.c_str() + dot + 2);
}

Status find_revision_files(const StoreTarget& group, const char* key, std::vector<std::string>* paths,
                           const GroupFolder* folder) {
  paths->clear();
  const std::string search = group.revision_search(key);
  if (!is_path_drive_readable(search)) return Status::drive_not_ready;
  if (folder) {
    // Every "qv" + key + ".r*" name, as the search would give them.
    const std::string prefix = "qv" + std::string(key, strnlen(key, 6)) + ".r";
    for (const GroupFolder::Entry* e : folder->with_prefix(prefix)) {
      // A directory can bear a matching name, but it is no revision file.
      if (e->is_directory) continue;
      paths->push_back(group.file(e->name));
    }
    return Status::ok;
  }
  std::vector<DirEntry> found;
  HostError e = host().find(search, kFindMask, &found);
  if (e == HostError::not_found) return Status::ok;
  if (e != HostError::ok) return Status::failed;
  for (const DirEntry& d : found) {
    if (d.attributes & kAttrDirectory) continue;
    paths->push_back(group.file(d.name));
  }
  return Status::ok;
}

Status remove_revision_files(const StoreTarget& group, const char* key) {
  if (!is_path_drive_readable(group.revision_search(key))) return Status::failed;
  return change_group_file(group, Status::failed, [&](GroupSession& session) {
    std::vector<std::string> paths;
    // The session's own folder supplies the names, so no second search is made. All paths are
    // collected before the first removal, and the loop does not walk the folder while it changes.
    if (find_revision_files(group, key, &paths, &session.folder()) != Status::ok) return Status::failed;
    Status result = Status::ok;
    for (const std::string& p : paths) {
      // One failure does not stop the loop, so the remaining files are still tried; if the session
      // is broken, though, remove_file_in refuses each of them.
      if (remove_file_in(session, p.substr(p.find_last_of("\\/") + 1)) != Status::ok) result = Status::failed;
    }
    return result;
  });
}

Status count_revision_files(const StoreTarget& group, const char* key, int16_t* count, const GroupFolder* folder) {
  *count = 0;
  std::vector<std::string> paths;
  if (Status s = find_revision_files(group, key, &paths, folder); s != Status::ok) return s;
  for (const std::string& p : paths) {
    // The read check is a stat, so a file that has gone since the listing is not counted.
    if (check_store_access(p, ACCESS_READ) == Status::ok) ++*count;
  }
  return Status::ok;
}

Status revision_files_size(const StoreTarget& group, const char* key, uint32_t* total) {
  *total = 0;
  std::vector<std::string> paths;
  if (Status s = find_revision_files(group, key, &paths); s != Status::ok) return s;
  for (const std::string& p : paths) {
    uint32_t size = 0;
    // A file whose size cannot be had adds nothing, and the call still returns ok.
    if (model_file_size(p, &size) == Status::ok) *total += size;
  }
  return Status::ok;
}

Status copy_revision_files(const StoreTarget& group, const char* key, const StoreTarget& to, const char* to_key) {
  std::vector<std::string> paths;
  if (Status s = find_revision_files(group, key, &paths); s != Status::ok) return Status::failed;
  // With nothing to copy, the target group's session is never asked for.
  if (paths.empty()) return Status::ok;
  // The copies are made under the lock of the group they go to; the
  // sources are only read.
  return change_group_file(to, Status::cannot_create, [&](GroupSession& session) {
    // The first failure ends the loop, and nothing here takes back the copies made before it.
    for (const std::string& p : paths) {
      const size_t slash = p.find_last_of("\\/");
      const int number = revision_number_of(p.substr(slash + 1));
      // Only the key changes: "qv000001.r03" copied to key 000042 becomes "qv000042.r03".
      const std::string copy = revision_file_name(to_key, number);
      if (check_store_access(p, ACCESS_READ) != Status::ok) return Status::source_unreadable;
      File source;
      if (host().open(p, kOpenRead | kOpenInSharedFolder, &source) != HostError::ok) return Status::source_unreadable;
      if (Status s = copy_file_in(session, source, copy, 0); s != Status::ok) return s;
      static_cast<void>(mark_file_in(session, copy));  // the marks are a courtesy: the copy is whole without them
    }
    return Status::ok;
  });
}

}  // namespace zarn
