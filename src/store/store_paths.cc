#include "store/store_paths.h"

#include <cstdio>
#include <cstring>

#include "store/field_text.h"

namespace zarn {
namespace {

std::string cut_at_first_blank(const char* text, size_t room) { return std::string(text_before_blank(text, room)); }

std::string lowered(std::string s) {
  lower_ascii(s);
  return s;
}

std::string two_digits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%-2.2d", n);
  return buf;
}

}  // namespace

void lower_ascii(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

std::string store_root_path(const char* drive) { return lowered(std::string(drive) + ":\\DRAVIK"); }

std::string group_dir_path(const char* drive, const char* group) {
  return lowered(std::string(drive) + ":\\DRAVIK\\" + group);
}

std::string group_lock_path(const char* drive, const char* group) {
  return group_dir_path(drive, group) + "\\lock.xxx";
}

std::string group_control_path(const char* drive, const char* group) {
  return group_dir_path(drive, group) + "\\groupctl.xxx";
}

IndexFilePaths index_file_paths(const StoreLocation& location) {
  std::string base = std::string(location.drive, strnlen(location.drive, 2)) + ":/dravik/" +
                     cut_at_first_blank(location.group, 5) + "/" + cut_at_first_blank(location.user, 7);
  return IndexFilePaths{lowered(base + "00.xxx"), lowered(base + "11.xxx")};
}

std::string index_file_name(const char* user) { return lowered(cut_at_first_blank(user, 7)) + "00.xxx"; }

std::string second_user_file_name(const char* user) { return lowered(cut_at_first_blank(user, 7)) + "11.xxx"; }

std::string model_file_name(const char* key) { return lowered("qv" + fixed_text(key, 6) + ".xxx"); }

std::string revision_file_name(const char* key, int number) {
  return lowered("qv" + fixed_text(key, 6) + ".r" + two_digits(number));
}

std::string model_file_path(const char* drive, const char* group, const char* key) {
  return group_dir_path(drive, group) + "\\" + model_file_name(key);
}

std::string model_file_path(const ModelEntry& entry) {
  char drive[3] = {};
  char group[6] = {};
  char key[8] = {};
  std::memcpy(drive, entry.location.drive, 2);
  std::memcpy(group, entry.location.group, 5);
  std::memcpy(key, entry.key, 7);
  return model_file_path(drive, group, key);
}

std::string revision_search_name(const char* key) { return "qv" + fixed_text(key, 6) + ".r*"; }

std::string revision_search_path(const char* drive, const char* group, const char* key) {
  return group_dir_path(drive, group) + "\\" + revision_search_name(key);
}

std::string revision_file_path(const char* drive, const char* group, const char* key, int number) {
  return group_dir_path(drive, group) + "\\" + revision_file_name(key, number);
}

std::string groups_search_path(const char* drive) { return std::string(drive) + ":\\DRAVIK\\????."; }

std::string group_files_search_path(const char* drive, const char* group) {
  return std::string(drive) + ":\\DRAVIK\\" + group + "\\*.*";
}

std::string group_file_path(const char* drive, const char* group, const char* name) {
  return lowered(std::string(drive) + ":\\DRAVIK\\" + group + "\\" + name);
}

std::string format_model_key(int user_number, int record_number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%-2.2d%-4.4d", user_number, record_number);
  return buf;
}

}  // namespace zarn
