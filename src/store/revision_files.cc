#include "store/revision_files.h"

#include <cstdlib>
#include <cstring>

#include "charset/code_page.h"
#include "platform/bytes.h"
#include "store/file_copy.h"
#include "store/model_files.h"
#include "store/store_access.h"
#include "store/store_paths.h"

namespace zarn {
namespace {

constexpr uint8_t kFindMask = kAttrHidden | kAttrSystem | kAttrReadOnly | kAttrArchive;

// The folder part of a search path ("c:\dravik\grp1\qv000001.r*").
std::string folder_of(const std::string& search) {
  size_t cut = search.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : search.substr(0, cut + 1);
}

// Text and its terminator in a field of room bytes, converted to the store's
// set up to the terminator.
void place_store_text(uint8_t* header, size_t offset, const char* text, size_t room) {
  char buf[8] = {};
  size_t n = 0;
  while (n + 1 < room && text[n] != 0) {
    buf[n] = text[n];
    ++n;
  }
  int16_t status = 0;
  if (n > 0) convert_code_page(working_code_page, CP_STORE, buf, 0, &status);
  std::memcpy(header + offset, buf, n);
  header[offset + n] = 0;
}

}  // namespace

int revision_number_of(const std::string& name) {
  size_t dot = name.find('.');
  if (dot == std::string::npos || dot + 2 > name.size()) return 0;
  return std::atoi(name.c_str() + dot + 2);
}

Status find_revision_files(const ModelEntry& model, std::vector<std::string>* paths, const GroupFolder* folder) {
  paths->clear();
  const std::string search = revision_search_path(model.location.drive, model.location.group, model.key);
  if (!is_path_drive_readable(search)) return Status::drive_not_ready;
  if (folder) {
    // Every "qv" + key + ".r*" name, as the search would give them.
    const std::string prefix = "qv" + std::string(model.key, strnlen(model.key, 6)) + ".r";
    for (const GroupFolder::Entry* e : folder->with_prefix(prefix)) {
      if (e->is_directory) continue;
      std::string path = folder_of(search) + e->name;
      lower_ascii(path);
      paths->push_back(path);
    }
    return Status::ok;
  }
  std::vector<DirEntry> found;
  HostError e = host().find(search, kFindMask, &found);
  if (e == HostError::not_found) return Status::ok;
  if (e != HostError::ok) return Status::failed;
  const std::string dir = folder_of(search);
  for (const DirEntry& d : found) {
    if (d.attributes & kAttrDirectory) continue;
    std::string path = dir + d.name;
    lower_ascii(path);
    paths->push_back(path);
  }
  return Status::ok;
}

Status remove_revision_files(const ModelEntry& model) {
  std::vector<std::string> paths;
  if (find_revision_files(model, &paths) != Status::ok) return Status::failed;
  Status result = Status::ok;
  for (const std::string& p : paths) {
    if (remove_store_file(p) != Status::ok) result = Status::failed;
  }
  return result;
}

Status count_revision_files(const ModelEntry& model, int16_t* count, const GroupFolder* folder) {
  *count = 0;
  std::vector<std::string> paths;
  if (Status s = find_revision_files(model, &paths, folder); s != Status::ok) return s;
  for (const std::string& p : paths) {
    if (check_store_access(p, ACCESS_READ) == Status::ok) ++*count;
  }
  return Status::ok;
}

Status revision_files_size(const ModelEntry& model, uint32_t* total) {
  *total = 0;
  std::vector<std::string> paths;
  if (Status s = find_revision_files(model, &paths); s != Status::ok) return s;
  for (const std::string& p : paths) {
    uint32_t size = 0;
    if (model_file_size(p, &size) == Status::ok) *total += size;
  }
  return Status::ok;
}

Status copy_revision_files(const ModelEntry& model, const ModelEntry& target) {
  std::vector<std::string> paths;
  if (Status s = find_revision_files(model, &paths); s != Status::ok) return Status::failed;
  for (const std::string& p : paths) {
    const size_t slash = p.find_last_of("\\/");
    const int number = revision_number_of(p.substr(slash + 1));
    const std::string to =
        revision_file_path(target.location.drive, target.location.group, target.key, number);
    if (Status s = copy_store_file(p, to, 0); s != Status::ok) return s;
    static_cast<void>(mark_store_file(to));  // the marks are a courtesy: the copy is whole without them
  }
  return Status::ok;
}

Status extract_revision_files(int16_t count, File& disk, const ModelEntry& model) {
  for (int16_t i = 0; i < count; ++i) {
    uint8_t header[kRevisionHeaderSize];
    if (disk.read(header, sizeof header) != static_cast<int64_t>(sizeof header)) return Status::failed;
    const uint32_t length = get_u32le(header, 0);
    const int16_t number = get_i16le(header, 4);
    const std::string path = revision_file_path(model.location.drive, model.location.group, model.key, number);
    File out;
    if (host().open(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &out) != HostError::ok) {
      return Status::failed;
    }
    // A revision of length 0 carries no bytes; a limit of 0 would copy to the end.
    if (length > 0 && copy_bytes(disk, out, length) != Status::ok) return Status::failed;
    if (out.close() != HostError::ok) return Status::failed;
    static_cast<void>(mark_store_file(path));  // the marks are a courtesy: the file is whole without them
  }
  return Status::ok;
}

void fill_revision_header(const ModelEntry& model, uint32_t length, int16_t number, uint8_t* header) {
  std::memset(header, kRevisionHeaderFiller, kRevisionHeaderSize);
  put_u32le(header, 0, length);
  put_i16le(header, 4, number);
  put_i16le(header, 6, model.p_flag);
  put_i16le(header, 8, model.access);
  put_i16le(header, 10, model.o_flag);
  header[12] = static_cast<uint8_t>(model.location.drive[0]);
  header[13] = 0;
  place_store_text(header, 14, model.location.group, 5);
  place_store_text(header, 19, model.location.user, 7);
  std::memset(header + 26, ' ', 20);
  header[46] = 0;
  size_t n = 0;
  while (n < 6 && model.key[n] != 0) {
    header[48 + n] = static_cast<uint8_t>(model.key[n]);
    ++n;
  }
  header[48 + n] = 0;
}

Status export_revision_files(const ModelEntry& model, File& out, const GroupFolder* folder) {
  std::vector<std::string> paths;
  if (Status s = find_revision_files(model, &paths, folder); s != Status::ok)
    return s == Status::drive_not_ready ? s : Status::failed;
  for (const std::string& p : paths) {
    if (check_store_access(p, ACCESS_READ) != Status::ok) return Status::failed;
    File in;
    if (host().open(p, kOpenRead, &in) != HostError::ok) return Status::open_failed;
    uint32_t length = 0;
    if (model_file_size(p, &length) != Status::ok) return Status::failed;
    const size_t slash = p.find_last_of("\\/");
    uint8_t header[kRevisionHeaderSize];
    fill_revision_header(model, length, static_cast<int16_t>(revision_number_of(p.substr(slash + 1))), header);
    if (out.write(header, sizeof header) != static_cast<int64_t>(sizeof header)) return Status::failed;
    if (copy_bytes(in, out, 0) != Status::ok) return Status::failed;
  }
  return Status::ok;
}

}  // namespace zarn
