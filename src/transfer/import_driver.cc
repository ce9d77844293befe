#include "transfer/import_driver.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "front/console.h"
#include "platform/host.h"
#include "store/group_control.h"
#include "store/index_file.h"
#include "store/model_write.h"
#include "store/store_access.h"
#include "store/user_index.h"
#include "transfer/model_selection.h"

namespace zarn {
namespace {

constexpr size_t kPathRoom = 80;

void upper_in_place(char* text) {
  for (; *text != '\0'; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

// A text field upper-cased and blank-padded to `width`, for comparison.
std::string padded_upper(const char* field, size_t room, size_t width) {
  std::string s(field, strnlen(field, room));
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  s.resize(width, ' ');
  return s;
}

bool blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

bool same_name(const ModelEntry& a, const ModelEntry& b) { return std::strncmp(a.name, b.name, 20) == 0; }

bool is_duplicate(const ModelEntry& model, const ScopedRecordTable& users, int16_t user_count) {
  for (int16_t j = 0; j < user_count; ++j) {
    if (same_name(model, users.get(static_cast<uint32_t>(j)))) return true;
  }
  return false;
}

}  // namespace

Status open_disk_file(const char* path, int16_t* count, ScopedRecordTable& directory, DiskFormat* format,
                      OffsetTable& offsets) {
  if (check_store_access(path, ACCESS_READ) != STATUS_OK) return STATUS_FAILED;
  File file;
  if (host().open(path, kOpenRead, &file) != HostError::ok) return STATUS_OPEN_FAILED;
  if (detect_disk_format(file, format) != STATUS_OK) return STATUS_FAILED;
  if (directory.make(kMaxDiskModels) != STATUS_OK) return STATUS_NO_MEMORY;
  switch (*format) {
    case DISK_HEADED:
      return read_headed_directory(file, directory.handle(), offsets, count);
    case DISK_V1R5:
      return read_v1r5_directory(file, directory.handle(), offsets, count);
    default:
      return read_virnax_directory(file, directory.handle(), offsets, count, *format);
  }
}

int64_t find_model_offset(const StoreLocation& selector, const ModelEntry& entry, int16_t directory,
                          int16_t count, const OffsetTable& offsets, uint32_t from, uint32_t* found) {
  std::string group = padded_upper(selector.group, sizeof selector.group, 4);
  std::string user = padded_upper(selector.user, sizeof selector.user, 6);
  bool any_place = blank(group) && blank(user);
  for (uint32_t i = from; i < static_cast<uint32_t>(count < 0 ? 0 : count); ++i) {
    ModelEntry d;
    record_table_get(directory, i, &d);
    if (!same_name(entry, d)) continue;
    if (!any_place) {
      const auto& el = entry.location;
      const auto& dl = d.location;
      if (padded_upper(el.group, sizeof el.group, 4) != group || padded_upper(dl.group, sizeof dl.group, 4) != group ||
          padded_upper(el.user, sizeof el.user, 6) != user || padded_upper(dl.user, sizeof dl.user, 6) != user)
        continue;
    }
    if (found) *found = i;
    return offsets.get(i);
  }
  return -1;
}

Status disk_file_import(StoreLocation& target, const SourceSelector& selector, const char* path,
                        int16_t skip_duplicates) {
  uint32_t selected = 0;
  if (path[0] != '\0' && path[1] == ':' &&
      drive_write_probe(std::toupper(static_cast<unsigned char>(path[0])) - 'A') != 0) {
    put_message("CANNOT READ FROM SOURCE FILE.", 1);
    return STATUS_FAILED;
  }
  char disk_path[kPathRoom];
  std::snprintf(disk_path, sizeof disk_path, "%s", path);

  // The owners are declared in the order the tables are made, so that every
  // early return releases them last-first.
  OffsetTable offsets;
  if (offsets.make() != STATUS_OK) {
    put_message(" ERROR: CANNOT ALLOCATE MEMORY TO OPEN DISK FILE.", 1);
    return STATUS_NO_MEMORY;
  }
  ScopedRecordTable directory;
  int16_t count = 0;
  DiskFormat format{};
  if (open_disk_file(disk_path, &count, directory, &format, offsets) != STATUS_OK) {
    put_message(" ERROR: CANNOT OPEN DISK FILE OR DISK FILE CORRUPT.", 1);
    return STATUS_FAILED;
  }
  if (format == DISK_VIRNAX3) {
    put_message("ERROR: CANNOT CONVERT ZOL V3 VIRNAX FILES.", 1);
    return STATUS_FAILED;
  }

  ScopedRecordTable selection;
  if (selection.make(static_cast<uint32_t>(count)) != STATUS_OK) return STATUS_NO_MEMORY;
  select_models(directory.handle(), static_cast<uint32_t>(count), selector.name, 0, selection.handle(), &selected);
  if (selected == 0) {
    offsets.release();
    selection.release();
    directory.release();
    put_message("NO MATCHING MODEL(S) FOUND IN FILE.", 1);
    return STATUS_FAILED;
  }

  upper_in_place(target.group);
  upper_in_place(target.user);
  char line[64];
  std::snprintf(line, sizeof line, "WRITING MODEL(S) TO: %-4.4s, %-6.6s", target.group, target.user);
  put_message(line, 1);

  ScopedRecordTable users;
  if (users.make(kMaxDiskModels) != STATUS_OK) return STATUS_NO_MEMORY;
  StoreLocation group = target;
  ensure_group_user(group, target.user);

  StoreLocation place = selector.location;
  upper_in_place(place.group);
  upper_in_place(place.user);

  // The caller holds the group for the whole import: the target index is
  // read once here and kept between the model writes instead of being read
  // whole for each of them.
  IndexCacheScope index_images;
  int16_t user_count = 0;
  if (read_user_index(target, users.handle(), &user_count) != STATUS_OK) user_count = 0;

  // Each selected entry is a copy of a directory entry, in directory order;
  // the search for its offset goes on after the entry found for the one
  // before, so that two models of one name are each written from their own
  // offset rather than both from the first.
  uint32_t next = 0;
  for (uint32_t i = 0; i < selected; ++i) {
    ModelEntry model = selection.get(i);
    bool duplicate = is_duplicate(model, users, user_count);
    uint32_t found = 0;
    int64_t offset = find_model_offset(place, model, directory.handle(), count, offsets, next, &found);
    if (offset < 0) continue;
    next = found + 1;
    if (skip_duplicates == 0 || !duplicate) {
      write_model(model, static_cast<uint32_t>(offset), disk_path, target, format);
    } else {
      put_model_line(model, 5, 5, 0);
      put_message(" MODEL ALREADY EXISTS IN TARGET.", 1);
    }
  }

  offsets.release();
  users.release();
  selection.release();
  directory.release();
  return STATUS_OK;
}

}  // namespace zarn
