/*
 * Takes DOS paths and names apart and compares them without touching the file system. Mask
 * matching splits name and mask alike, then compares base with base and extension with extension.
 * Case folding covers ASCII letters only, so other bytes must be equal.
 */
#include "platform/dos_path.h"

namespace zarn {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void split_at_last_dot(std::string_view s, std::string_view* base, std::string_view* ext, bool* has_dot) {
  // "." and ".." are whole names, not an empty base with an extension.
  size_t dot = (s == "." || s == "..") ? std::string_view::npos : s.rfind('.');
  *has_dot = dot != std::string_view::npos;
  *base = *has_dot ? s.substr(0, dot) : s;
  *ext = *has_dot ? s.substr(dot + 1) : std::string_view();
}

bool part_match(std::string_view name, std::string_view mask) {
  size_t i = 0;
  for (char m : mask) {
    if (m == '*') return true;
    if (m == '?') {
      if (i < name.size()) ++i;  // "?" also matches the end of the part
      continue;
    }
    if (i >= name.size() || upper(name[i]) != upper(m)) return false;
    ++i;
  }
  return i == name.size();
}

}  // namespace

char path_drive_letter(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return 0;
  char c = upper(path[0]);
  return (c >= 'A' && c <= 'Z') ? c : 0;
}

std::vector<std::string> split_path_components(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before the next component.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // The last component has no separator after it to store it.
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

bool dos_mask_match(std::string_view name, std::string_view mask) {
  // Without this shortcut "*" would have an empty extension mask and miss names with an extension.
  if (mask == "*.*" || mask == "*") return true;
  std::string_view name_base, name_ext, mask_base, mask_ext;
  bool name_dot, mask_dot;
  split_at_last_dot(name, &name_base, &name_ext, &name_dot);
  split_at_last_dot(mask, &mask_base, &mask_ext, &mask_dot);
  return part_match(name_base, mask_base) && part_match(name_ext, mask_ext);
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool drive_listed(std::string_view letters, char drive) {
  for (char c : letters)
    if (upper(c) == upper(drive)) return true;
  return false;
}

}  // namespace zarn
