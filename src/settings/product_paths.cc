#include "settings/product_paths.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace zarn {

namespace {

constexpr const char* kPlatformTag = "DOS";
constexpr const char* kDefaultRoot = "/dravik";
constexpr const char* kSettingsFileName = "zarn.ini";

// The working buffers of the path builders: the tagged folder name with the
// slash and its file, and the folder name with the slash and a file name.
constexpr size_t kPlatformSubSize = 32;
constexpr size_t kFolderFileSize = 36;

char g_product_path[PRODUCT_PATH_SIZE];

// Copies `text` into an out buffer of `size` bytes when it fits with its
// terminator; nullptr otherwise (the buffer is left unchanged).
char* copy_if_fits(const std::string& text, char* out, size_t size) {
  if (text.size() + 1 > size) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

bool root_has_drive(const char* path) { return path[0] != '\0' && path[1] == ':'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The system folder (root, backslash, "sysDOS") copied out of the shared
// buffer; empty when the root is refused.
std::optional<std::string> system_folder() {
  char tagged[PRODUCT_PATH_SIZE];
  if (!platform_name(2, "sys", tagged)) return std::nullopt;
  const char* folder = product_path(tagged);
  if (!folder) return std::nullopt;
  return std::string(folder);
}

// The settings file in the system folder, joined with `separator`, with the
// drive in front unless the root carries its own.
std::string system_settings_path(const std::string& folder, char drive, char separator) {
  std::string path;
  if (!root_has_drive(folder.c_str())) {
    path += product_drive_letter(drive);
    path += ':';
  }
  path += folder;
  path += separator;
  path += kSettingsFileName;
  return path;
}

HostError look_up(const char* path) {
  FileInfo info;
  return host().stat(path, &info);
}

// Creates an empty file as stream mode "w" does; true when it was created
// and closed.
bool create_empty(const char* path) {
  File file;
  if (host().open(path, stream_mode_flags("w"), &file) != HostError::ok) return false;
  return file.close() == HostError::ok;
}

}  // namespace

char product_drive_letter(char drive) { return is_ascii_letter(drive) ? drive : host().current_drive(); }

unsigned stream_mode_flags(const char* mode) {
  if (!mode) return 0;
  bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      return plus ? (kOpenRead | kOpenWrite) : kOpenRead;
    case 'w':
      return (plus ? kOpenRead : 0u) | kOpenWrite | kOpenCreate | kOpenTruncate;
    case 'a':
      return (plus ? kOpenRead : 0u) | kOpenWrite | kOpenCreate | kOpenAppend;
    default:
      return 0;
  }
}

char* to_backslashes(char* text) {
  for (char* p = text; *p; ++p) {
    if (*p == '/') *p = '\\';
  }
  return text;
}

char* platform_name(int kind, const char* name, char* out) {
  if (!out) return nullptr;
  std::string text;
  switch (kind) {
    case 0:
      text = kPlatformTag;
      break;
    case 1:
      if (!name) return out;
      text = std::string(kPlatformTag) + name;
      break;
    case 2:
      if (!name) return out;
      text = std::string(name) + kPlatformTag;
      break;
    default:
      return out;
  }
  return copy_if_fits(text, out, PRODUCT_PATH_SIZE);
}

char* product_path(const char* name) {
  if (!name) return nullptr;
  std::optional<std::string> root = host().env("ZARNENV");
  if (!root) root = kDefaultRoot;
  size_t name_length = std::strlen(name);
  std::string path;
  if (!root->empty()) {
    if (root->size() + name_length + 2 >= PRODUCT_PATH_SIZE) return nullptr;
    // The root is taken as it stands: a trailing separator stays.
    path = *root + "/" + name;
  } else {
    if (name_length + 10 >= PRODUCT_PATH_SIZE) return nullptr;
    path = std::string(kDefaultRoot) + "/" + name;
  }
  copy_if_fits(path, g_product_path, sizeof g_product_path);
  return to_backslashes(g_product_path);
}

char* product_drive_path(char drive, const char* suffix, char* out) {
  if (!suffix || !out) return nullptr;
  const char* root = product_path("");
  if (!root) return nullptr;
  std::string path;
  // A root that names its own drive keeps it; a second drive in front of it
  // would make a path no file system takes.
  if (drive != 0 && !root_has_drive(root)) {
    path += drive;
    path += ':';
  }
  path += root;
  path += suffix;
  if (!copy_if_fits(path, out, PRODUCT_PATH_SIZE)) return nullptr;
  return to_backslashes(out);
}

File open_product_file(char drive, const char* suffix, const char* mode) {
  File file;
  char path[PRODUCT_PATH_SIZE];
  unsigned flags = stream_mode_flags(mode);
  if (flags == 0 || !product_drive_path(drive, suffix, path)) return file;
  if (host().open(path, flags, &file) != HostError::ok) return File();
  return file;
}

char* platform_path(const char* name, const char* sub) {
  if (!name || !sub || std::strlen(name) > 5) return nullptr;
  std::string tagged = std::string(name) + kPlatformTag + "/" + sub;
  if (tagged.size() + 1 > kPlatformSubSize) return nullptr;
  return product_path(tagged.c_str());
}

namespace {

// The two folder look-ups share their form: the environment folder and the
// name when the variable is set, else the fallback path of "<folder>/name".
char* folder_file_path(char* out, const char* name, const char* variable, const char* folder,
                       bool in_system_folder) {
  if (!name) return nullptr;
  if (std::optional<std::string> dir = host().env(variable)) {
    if (!out) return nullptr;
    return copy_if_fits(*dir + "/" + name, out, PRODUCT_PATH_SIZE);
  }
  std::string sub = std::string(folder) + "/" + name;
  if (sub.size() + 1 > kFolderFileSize) return nullptr;
  return in_system_folder ? platform_path("sys", sub.c_str()) : product_path(sub.c_str());
}

}  // namespace

char* message_file_path(char* out, const char* name) {
  return folder_file_path(out, name, "ZARNMSG", "zarnmsg", true);
}

char* help_file_path(char* out, const char* name) {
  return folder_file_path(out, name, "ZARNHELP", "zarnhelp", false);
}

int16_t settings_find_file(int mode, char drive, char* path) {
  if (!path) return -1;
  if (mode == 0) {
    std::strcpy(path, kSettingsFileName);
    if (look_up(path) == HostError::not_found) {
      std::optional<std::string> folder = system_folder();
      // A root or settings path too long for its buffer counts as no file.
      if (!folder) return -1;
      if (!copy_if_fits(system_settings_path(*folder, drive, '/'), path, PRODUCT_PATH_SIZE)) return -1;
    }
  }
  // Only a missing file counts as missing; any other failure is met by the
  // caller when it opens the file.
  return look_up(path) == HostError::not_found ? -1 : 0;
}

int16_t settings_create_file(int mode, char drive, char* path) {
  if (!path) return -1;
  if (mode != 0) {
    if (look_up(path) != HostError::not_found) return -1;
    return create_empty(path) ? 0 : -1;
  }
  std::strcpy(path, kSettingsFileName);
  if (look_up(path) != HostError::not_found) return -1;
  if (create_empty(path)) return 0;
  // The current folder cannot take it: the system folder then.
  std::optional<std::string> folder = system_folder();
  if (!folder) return -1;
  if (!copy_if_fits(system_settings_path(*folder, drive, '\\'), path, PRODUCT_PATH_SIZE)) return -1;
  if (look_up(path) != HostError::not_found) return -1;
  return create_empty(path) ? 0 : -1;
}

}  // namespace zarn
