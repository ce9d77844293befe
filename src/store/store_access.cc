#include "store/store_access.h"

#include "platform/host.h"

namespace zarn {
namespace {

bool removable_drive_path(std::string_view path) {
  if (path.empty()) return false;
  char c = path[0];
  bool letter = c == 'a' || c == 'A' || c == 'b' || c == 'B';
  return letter && (path.size() == 1 || path[1] == ':');
}

int drive_number(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return letter - 'A';
}

Status code_of_mode(int mode) {
  switch (mode) {
    case ACCESS_EXISTS: return STATUS_NOT_FOUND;
    case ACCESS_WRITE: return STATUS_NO_WRITE_ACCESS;
    case ACCESS_READ: return STATUS_NO_READ_ACCESS;
    default: return STATUS_FAILED;
  }
}

}  // namespace

int drive_read_probe(int) { return 0; }
int drive_write_probe(int) { return 0; }

int path_write_probe(std::string_view path) {
  return (path.size() >= 2 && path[1] == ':') ? drive_write_probe(drive_number(path[0])) : 0;
}

int path_read_probe(std::string_view path) {
  return (path.size() >= 2 && path[1] == ':') ? drive_read_probe(drive_number(path[0])) : 0;
}

Status check_store_access(std::string_view path, int mode) {
  if (removable_drive_path(path)) {
    int d = drive_number(path[0]);
    int probe = (mode == ACCESS_EXISTS || mode == ACCESS_READ) ? drive_read_probe(d) : drive_write_probe(d);
    if (probe != 0) return STATUS_DRIVE_NOT_READY;
  }
  // DOS has no read permission: read access means the file exists. Write
  // access is the owner-write bit, whoever runs the program.
  if (mode == ACCESS_EXISTS || mode == ACCESS_WRITE || mode == ACCESS_READ) {
    FileInfo info;
    if (host().stat(path, &info) == HostError::ok) {
      if (mode != ACCESS_WRITE || !(info.attributes & kAttrReadOnly)) return STATUS_OK;
    }
  }
  return code_of_mode(mode);
}

Status store_path_exists(std::string_view path) { return check_store_access(path, ACCESS_EXISTS); }

Status remove_store_file(std::string_view path) {
  if (check_store_access(path, ACCESS_WRITE) != STATUS_OK) return STATUS_FAILED;
  return host().remove(path) == HostError::ok ? STATUS_OK : STATUS_FAILED;
}

Status mark_store_file(std::string_view path) {
  return host().set_attributes(path, kAttrHidden | kAttrArchive) == HostError::ok ? STATUS_OK : STATUS_FAILED;
}

Status check_model_access(const ModelEntry& entry, int mode) {
  switch (entry.access) {
    case ACCESS_RW: return STATUS_OK;
    case ACCESS_RO: return mode == ACCESS_READ ? STATUS_OK : STATUS_MODEL_READ_ONLY;
    default: return STATUS_MODEL_PROTECTED;
  }
}

}  // namespace zarn
