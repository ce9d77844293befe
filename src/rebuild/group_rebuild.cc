// The rebuild of one group and of every group of a drive, with the checks
// and the clean-up that come before it.
#include "rebuild/group_rebuild.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/console.h"
#include "front/text_helpers.h"
#include "platform/host.h"
#include "rebuild/rebuild_report.h"
#include "store/group_control.h"
#include "store/model_files.h"
#include "store/store_access.h"
#include "store/store_paths.h"
#include "store/user_index.h"

namespace zarn {
namespace {

constexpr int64_t kSmallestModelFile = 256;

// The files of a DOS search, hidden ones included; empty when nothing matches.
std::vector<DirEntry> search(const std::string& pattern_path) {
  std::vector<DirEntry> found;
  if (host().find(pattern_path, kAttrHidden, &found) != HostError::ok) found.clear();
  return found;
}

std::string upper(std::string text) {
  for (char& c : text) c = upper_case_char(c);
  return text;
}

std::string lower(std::string text) {
  lower_ascii(text);
  return text;
}

bool begins_with_qv(const std::string& name) {
  return name.size() >= 2 && (name[0] == 'q' || name[0] == 'Q') && (name[1] == 'v' || name[1] == 'V');
}

// The models of one user number, read into the table in search order.
// file_names receives the name of each model's file.
void scan_user_number(const StoreLocation& group, const std::vector<DirEntry>& files, const ScopedRecordTable& table,
                      uint32_t& count, std::vector<std::string>& file_names) {
  for (const DirEntry& file : files) {
    std::string path = group_file_path(group.drive, group.group, file.name.c_str());
    // The name as the DOS search gives it, in upper case.
    std::string file_name = upper(file.name);
    if (check_store_access(path, ACCESS_READ) != STATUS_OK) continue;
    ModelEntry model;
    // A file that cannot be read is skipped like one that fails the check.
    if (read_model_header(path, group, &model) != STATUS_OK) continue;
    if (count >= kRebuildTableEntries) break;
    check_found_model(model, file_name, path, table, count);
    file_names.push_back(file.name);
  }
}

// Registers the decided user in slot u of the new control file with a fresh
// index of its models.
void write_rebuilt_user(const StoreLocation& group, int16_t u, StoreLocation& location, const ScopedRecordTable& table,
                        uint32_t count) {
  int16_t number = 0;
  take_user_slot(location, u, &number);
  create_user_index(location, u);
  adjust_user_count(group, +1);
  write_rebuilt_index(location, table, count);
}

}  // namespace

Status check_rebuild_permission(const StoreLocation& group) {
  report(1, "SCANNING FOR PERMISSION TO REBUILD GROUP..");
  std::string dir = group_dir_path(group.drive, group.group);
  if (path_write_probe(dir) != 0) return STATUS_DRIVE_NOT_READY;
  if (store_path_exists(dir) != STATUS_OK) return STATUS_FAILED;
  for (const DirEntry& file : search(dir + "\\qv*.xxx")) {
    std::string path = lower(dir + "\\" + file.name);
    if (check_store_access(path, ACCESS_WRITE) != STATUS_OK) {
      report(1, "SOME MODELS ARE WRITE PROTECTED. CANNOT REBUILD GROUP.");
      return STATUS_FAILED;
    }
    if (file.size < kSmallestModelFile) {
      remove_store_file(path);
      report(1, "REMOVING FILE %s = FILESIZE TOO SMALL FOR DRAVIK DATA.", path.c_str());
    }
  }
  return STATUS_OK;
}

Status remove_old_control_files(const StoreLocation& group) {
  report(1, "SCANNING FOR OLD GROUP CONTROL AND INDEX FILES..");
  std::string pattern = group_file_path(group.drive, group.group, "*.xxx");
  if (path_write_probe(pattern) != 0) return STATUS_DRIVE_NOT_READY;
  for (const DirEntry& file : search(pattern)) {
    std::string path = group_file_path(group.drive, group.group, file.name.c_str());
    if (upper(file.name) == "LOCK.XXX") {
      // The host removes a stale lock file whatever its attributes and keeps
      // a held one, such as the lock this rebuild runs under, which must
      // keep its read-only attribute.
      host().remove(path);
      continue;
    }
    // Marking clears a read-only attribute, so that old control files go too.
    mark_store_file(path);
    if (check_store_access(path, ACCESS_WRITE) == STATUS_OK && !begins_with_qv(file.name)) remove_store_file(path);
  }
  return STATUS_OK;
}

Status rebuild_group(const StoreLocation& group) {
  if (check_rebuild_permission(group) != STATUS_OK) return STATUS_FAILED;
  remove_old_control_files(group);
  // The model files stay as they are when the new control file cannot be made.
  if (create_group_control(group) != STATUS_OK) return STATUS_FAILED;

  int users_found = 0;
  for (int16_t u = 0; u < 100; ++u) {
    const char d1 = static_cast<char>('0' + u / 10);
    const char d2 = static_cast<char>('0' + u % 10);
    char pattern[16];
    std::snprintf(pattern, sizeof pattern, "qv%c%c*.xxx", d1, d2);
    std::string pattern_path = group_file_path(group.drive, group.group, pattern);
    if (path_write_probe(pattern_path) != 0) return STATUS_DRIVE_NOT_READY;

    StoreLocation blank = group;
    std::memcpy(blank.user, "      ", 7);
    std::vector<DirEntry> files = search(pattern_path);
    if (files.empty()) {
      free_user_slot(blank, u);
      continue;
    }
    put_message("", 1);
    report(1, "%s", upper(std::string("Processing ALL ") + pattern + " MODELS.").c_str());
    ScopedRecordTable table;
    if (table.make(kRebuildTableEntries) != STATUS_OK) return STATUS_NO_MEMORY;
    uint32_t count = 0;
    std::vector<std::string> file_names;
    scan_user_number(group, files, table, count, file_names);
    repair_record_numbers(group, table, count, file_names);
    // No model could be read: the user number is left like one without
    // model files (slot free, no user, no index).
    if (count == 0) {
      free_user_slot(blank, u);
      continue;
    }
    StoreLocation location = group;
    choose_rebuilt_user(table, count, d1, d2, &location);
    ++users_found;
    write_rebuilt_user(group, u, location, table, count);
  }

  put_message("", 1);
  report(1, "FOUND %d USER(S) IN GROUP %s.\n", users_found, upper(group.group).c_str());
  if (users_found == 0) remove_group(group);
  return STATUS_OK;
}

Status rebuild_all_groups(char drive) {
  Memory names = host().allocate(kGroupListRoom);
  if (!names) return STATUS_NO_MEMORY;
  char drive_text[2] = {drive, '\0'};
  int16_t count = 0;
  if (list_groups(drive_text, reinterpret_cast<char*>(names.get()), kGroupListRoom, &count) != STATUS_OK)
    return STATUS_FAILED;
  for (int16_t i = 0; i < count && i < kMaxListedGroups; ++i) {
    StoreLocation group;
    group.drive[0] = drive;
    // The listed names are blank-padded to 4; the group is the name itself.
    std::memcpy(group.group, names.get() + i * kGroupNameRoom, 4);
    group.group[4] = '\0';
    cut_at_blank(group.group);
    rebuild_group(group);
  }
  return STATUS_OK;
}

}  // namespace zarn
