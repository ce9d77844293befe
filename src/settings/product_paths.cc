#include "settings/product_paths.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace zarn {

namespace {

constexpr const char* kPlatformTag = "DOS";
constexpr const char* kDefaultRoot = "/dravik";
constexpr const char* kSettingsFileName = "zarn.ini";

// The working buffers of the path builders: the tagged folder name with the
// slash and its file, and the folder name with the slash and a file name.
constexpr size_t kPlatformSubSize = 32;
constexpr size_t kFolderFileSize = 36;

// Whether `text` fits a path buffer with its terminator.
bool fits_path(const std::string& text) { return text.size() + 1 <= PRODUCT_PATH_SIZE; }

// `text` when it fits a path buffer; absent otherwise.
std::optional<std::string> if_fits(std::string text) {
  if (!fits_path(text)) return std::nullopt;
  return text;
}

// Copies `text` into an out buffer of PRODUCT_PATH_SIZE bytes when it fits
// with its terminator; false otherwise (the buffer is left unchanged).
bool copy_if_fits(const std::string& text, char* out) {
  if (!fits_path(text)) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

std::string with_backslashes(std::string text) {
  to_backslashes(text.data());
  return text;
}

bool root_has_drive(const char* path) { return path[0] != '\0' && path[1] == ':'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The system folder (root, backslash, "sysDOS"); absent when the root is
// refused.
std::optional<std::string> system_folder() {
  char tagged[PRODUCT_PATH_SIZE];
  if (!platform_name(2, "sys", tagged)) return std::nullopt;
  return product_path(tagged);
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
  return copy_if_fits(text, out) ? out : nullptr;
}

std::optional<std::string> product_path(const char* name) {
  if (!name) return std::nullopt;
  std::optional<std::string> root = host().env("ZARNENV");
  if (!root) root = kDefaultRoot;
  size_t name_length = std::strlen(name);
  std::string path;
  if (!root->empty()) {
    if (root->size() + name_length + 2 >= PRODUCT_PATH_SIZE) return std::nullopt;
    // The root is taken as it stands: a trailing separator stays.
    path = *root + "/" + name;
  } else {
    if (name_length + 10 >= PRODUCT_PATH_SIZE) return std::nullopt;
    path = std::string(kDefaultRoot) + "/" + name;
  }
  return with_backslashes(std::move(path));
}

std::optional<std::string> product_drive_path(char drive, const char* suffix) {
  if (!suffix) return std::nullopt;
  const std::optional<std::string> root = product_path("");
  if (!root) return std::nullopt;
  std::string path;
  // A root that names its own drive keeps it; a second drive in front of it
  // would make a path no file system takes.
  if (drive != 0 && !root_has_drive(root->c_str())) {
    path += drive;
    path += ':';
  }
  path += *root;
  path += suffix;
  if (!fits_path(path)) return std::nullopt;
  return with_backslashes(std::move(path));
}

File open_product_file(char drive, const char* suffix, const char* mode) {
  File file;
  unsigned flags = stream_mode_flags(mode);
  const std::optional<std::string> path = product_drive_path(drive, suffix);
  if (flags == 0 || !path) return file;
  if (host().open(*path, flags, &file) != HostError::ok) return File();
  return file;
}

std::optional<std::string> platform_path(const char* name, const char* sub) {
  if (!name || !sub || std::strlen(name) > 5) return std::nullopt;
  std::string tagged = std::string(name) + kPlatformTag + "/" + sub;
  if (tagged.size() + 1 > kPlatformSubSize) return std::nullopt;
  return product_path(tagged.c_str());
}

namespace {

// The two folder look-ups share their form: the environment folder and the
// name when the variable is set, else the fallback path of "<folder>/name".
std::optional<std::string> folder_file_path(const char* name, const char* variable, const char* folder,
                                            bool in_system_folder) {
  if (!name) return std::nullopt;
  if (std::optional<std::string> dir = host().env(variable)) return if_fits(*dir + "/" + name);
  std::string sub = std::string(folder) + "/" + name;
  if (sub.size() + 1 > kFolderFileSize) return std::nullopt;
  return in_system_folder ? platform_path("sys", sub.c_str()) : product_path(sub.c_str());
}

}  // namespace

std::optional<std::string> message_file_path(const char* name) {
  return folder_file_path(name, "ZARNMSG", "zarnmsg", true);
}

std::optional<std::string> help_file_path(const char* name) {
  return folder_file_path(name, "ZARNHELP", "zarnhelp", false);
}

bool settings_find_file(int mode, char drive, char* path) {
  if (!path) return false;
  if (mode == 0) {
    std::strcpy(path, kSettingsFileName);
    if (look_up(path) == HostError::not_found) {
      std::optional<std::string> folder = system_folder();
      // A root or settings path too long for its buffer counts as no file.
      if (!folder) return false;
      if (!copy_if_fits(system_settings_path(*folder, drive, '/'), path)) return false;
    }
  }
  // Only a missing file counts as missing; any other failure is met by the
  // caller when it opens the file.
  return look_up(path) != HostError::not_found;
}

bool settings_create_file(int mode, char drive, char* path) {
  if (!path) return false;
  if (mode != 0) return look_up(path) == HostError::not_found && create_empty(path);
  std::strcpy(path, kSettingsFileName);
  if (look_up(path) != HostError::not_found) return false;
  if (create_empty(path)) return true;
  // The current folder cannot take it: the system folder then.
  std::optional<std::string> folder = system_folder();
  if (!folder) return false;
  if (!copy_if_fits(system_settings_path(*folder, drive, '\\'), path)) return false;
  return look_up(path) == HostError::not_found && create_empty(path);
}

}  // namespace zarn
