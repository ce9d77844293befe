// One model found in the group directory: listed, renamed when its name is
// blank or taken, its key taken from its file name; and the repair of keys
// that hold no usable record number.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/console.h"
#include "front/drawing_id.h"
#include "front/text_helpers.h"
#include "platform/host.h"
#include "rebuild/group_rebuild.h"
#include "rebuild/rebuild_report.h"
#include "store/model_files.h"
#include "store/store_access.h"
#include "store/store_paths.h"

namespace zarn {
namespace {

constexpr size_t kNameLength = 20;
constexpr size_t kKeyLength = 6;
constexpr int kHighestRecord = 9999;

bool blank_name(const char* name) {
  for (size_t i = 0; i < kNameLength && name[i] != '\0'; ++i)
    if (name[i] != ' ') return false;
  return true;
}

std::string upper(std::string text) {
  for (char& c : text) c = upper_case_char(c);
  return text;
}

void set_name(ModelEntry& model, const std::string& name) {
  std::snprintf(model.name, sizeof model.name, "%-20.20s", name.c_str());
}

// The file name as field input over a blank name; the edited name, or the
// bare file name when the edit is refused, becomes the model's name and
// file_name.
void rename_to_file_name(ModelEntry& model, std::string& file_name) {
  std::vector<char> text(std::max(file_name.size(), kNameLength) + 1, '\0');
  std::memcpy(text.data(), file_name.data(), file_name.size());
  const char blank[kNameLength + 1] = "                    ";
  if (apply_drawing_id_edit(blank, text.data()) == STATUS_OK) file_name.assign(text.data(), kNameLength);
  set_name(model, file_name);
}

void report_rename(const char* what, ModelEntry& model, std::string& file_name) {
  put_message(what, 0);
  put_model_line(model, 5, 5, 0);
  rename_to_file_name(model, file_name);
  put_message(" RENAMED TO:", 0);
  put_message(file_name.c_str(), 1);
}

// The record number of a key's last four characters; 0 when they are not a
// number from 1 to 9999.
int record_number(const char* key) {
  int n = 0;
  for (size_t i = 2; i < kKeyLength; ++i) {
    if (key[i] < '0' || key[i] > '9') return 0;
    n = n * 10 + (key[i] - '0');
  }
  return n;
}

// The model's revision files, "qv" + key + ".r*" of the file's own base name.
std::vector<DirEntry> revision_files(const StoreLocation& group, const std::string& base) {
  std::vector<DirEntry> found;
  std::string pattern = group_file_path(group.drive, group.group, (base + ".r*").c_str());
  if (host().find(pattern, kAttrHidden, &found) != HostError::ok) found.clear();
  return found;
}

// Moves a model's file and its revision files to the names of new_key.
bool rename_model_files(const StoreLocation& group, const std::string& old_path, const std::string& base,
                        const char* new_key) {
  std::string new_path = model_file_path(group.drive, group.group, new_key);
  if (host().rename(old_path, new_path) != HostError::ok) return false;
  for (const DirEntry& rev : revision_files(group, base)) {
    size_t dot = rev.name.find('.');
    std::string from = group_file_path(group.drive, group.group, rev.name.c_str());
    std::string to = group_file_path(group.drive, group.group, (std::string("qv") + new_key + rev.name.substr(dot)).c_str());
    if (store_path_exists(to) != STATUS_OK) host().rename(from, to);
  }
  return true;
}

}  // namespace

void check_found_model(ModelEntry& model, std::string& file_name, const std::string& path,
                       const ScopedRecordTable& table, uint32_t& count) {
  put_model_line(model, 1, 6, 0);
  // The field comes from the file that was found, not from the file the
  // header's key names: that key may be wrong.
  ModelEntry found_file = model;
  std::snprintf(found_file.key, sizeof found_file.key, "%-6.6s", file_name.size() > 2 ? file_name.c_str() + 2 : "");
  char field[8] = {};
  if (read_model_field150(found_file, field) == STATUS_OK)
    report(1, " %-5.5s", field);
  else
    put_message("", 1);

  bool changed = false;
  if (blank_name(model.name)) {
    report_rename("  BLANK MODEL:", model, file_name);
    changed = true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ModelEntry earlier = table.get(i);
    if (std::strncmp(earlier.name, model.name, kNameLength) == 0) {
      report_rename("  DUPLICATE MODEL:", model, file_name);
      changed = true;
      break;
    }
  }
  char key[kKeyLength + 1] = {};
  std::snprintf(key, sizeof key, "%-6.6s", file_name.size() > 2 ? file_name.c_str() + 2 : "");
  if (std::strncmp(model.key, key, kKeyLength + 1) != 0) {
    std::memcpy(model.key, key, sizeof key);
    changed = true;
  }
  if (changed && stamp_model_file(path, model) != STATUS_OK) {
    put_message("  ERROR WRITING MODEL: ", 0);
    put_message(upper(path).c_str(), 1);
  }
  table.put(count, model);
  ++count;
}

void repair_record_numbers(const StoreLocation& group, const ScopedRecordTable& table, uint32_t& count,
                           const std::vector<std::string>& file_names) {
  std::vector<bool> used(kHighestRecord + 1, false);
  std::vector<uint32_t> unusable;
  for (uint32_t i = 0; i < count; ++i) {
    int n = record_number(table.get(i).key);
    if (n == 0 || used[n])
      unusable.push_back(i);
    else
      used[n] = true;
  }
  if (unusable.empty()) return;

  std::vector<bool> dropped(count, false);
  int next_free = 1;
  for (uint32_t i : unusable) {
    ModelEntry model = table.get(i);
    const std::string& file_name = file_names[i];
    const std::string base = file_name.substr(0, file_name.find('.'));
    const std::string old_path = group_file_path(group.drive, group.group, file_name.c_str());
    char new_key[kKeyLength + 1] = {};
    // A free number: no model of the table has it and no file bears it.
    while (next_free <= kHighestRecord) {
      std::string key = std::string(model.key, 2) + format_model_key(0, next_free).substr(2);
      std::snprintf(new_key, sizeof new_key, "%.6s", key.c_str());
      if (!used[next_free] && store_path_exists(model_file_path(group.drive, group.group, new_key)) != STATUS_OK)
        break;
      ++next_free;
    }
    report(0, "  INVALID MODEL KEY: QV%-6.6s", model.key);
    if (next_free > kHighestRecord || !rename_model_files(group, old_path, base, new_key)) {
      report(1, " CANNOT RENUMBER MODEL, MODEL IS NOT LISTED.");
      dropped[i] = true;
      continue;
    }
    used[next_free] = true;
    std::memcpy(model.key, new_key, sizeof new_key);
    report(1, " RENUMBERED TO: QV%-6.6s", model.key);
    std::string new_path = model_file_path(group.drive, group.group, model.key);
    if (stamp_model_file(new_path, model) != STATUS_OK) {
      put_message("  ERROR WRITING MODEL: ", 0);
      put_message(upper(new_path).c_str(), 1);
    }
    table.put(i, model);
  }
  // Close the gaps of dropped models, keeping the order of the others.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (dropped[i]) continue;
    if (kept != i) table.put(kept, table.get(i));
    ++kept;
  }
  count = kept;
}

}  // namespace zarn
