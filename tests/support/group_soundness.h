// The check of a whole group after an operation (header-only, so that only
// test programs linked with the store use it): every user of the control
// file has an index file whose lists and header agree (check_index_file);
// every index entry names a model file whose stamp carries the entry's key
// and the user as owner; no model file and no revision file in the group
// directory is without an entry; the control file's count equals its used
// slots. Model and revision contents are the calling test's to compare.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "store/index_check.h"
#include "support/temp_drive.h"

namespace zarn::testing {

using Bytes = std::vector<uint8_t>;

struct GroupEntry {
  std::string user;  // as the control file holds it, blanks cut
  std::string name;  // 20 bytes as the index holds them
  std::string key;
};

namespace group_check_detail {

inline std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

inline std::string cut_blank(const std::string& s) { return s.substr(0, s.find(' ')); }

inline bool is_model_key(const std::string& k) {
  if (k.size() != 6) return false;
  for (char c : k)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace group_check_detail

// Empty when the group of drive is sound (a group directory that is gone
// is sound too); else the first problem. entries receives the entries found.
inline std::string check_group(const TempDrive& drive, const std::string& group,
                               std::vector<GroupEntry>* entries = nullptr) {
  namespace d = group_check_detail;
  const std::string dir = drive.path("dravik/" + d::lower(group));
  if (entries) entries->clear();
  if (!std::filesystem::exists(dir)) return "";
  const Bytes control = read_host_file(dir + "/groupctl.xxx");
  if (control.size() < 32) {
    // A group whose removal stopped at its empty directory holds nothing.
    const std::vector<std::string> left = list_host_dir(dir);
    if (left.empty()) return "";
    return "control file missing or short, " + std::to_string(left.size()) + " files left, first " + left[0];
  }

  std::set<std::string> keys;
  int used = 0;
  for (size_t at = 32; at + 8 <= control.size(); at += 8) {
    if (control[at] != 0xAA || control[at + 1] != 0xAA) continue;
    ++used;
    const std::string user = d::cut_blank(std::string(control.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                                      control.begin() + static_cast<std::ptrdiff_t>(at + 8)));
    const std::string index_path = dir + "/" + d::lower(user) + "00.xxx";
    IndexCheckReport report;
    if (Status s = check_index_file(index_path, &report); s != Status::ok || !report.is_sound())
      return "index of " + user + " (" + std::to_string(code(s)) + "): " + report.problem;

    const Bytes index = read_host_file(index_path);
    uint16_t n = get_u16le(index.data(), 0);
    for (uint16_t i = 0; i < report.entries; ++i) {
      const uint8_t* r = index.data() + 32 * static_cast<size_t>(n);
      GroupEntry e{user, std::string(r + 4, r + 24), std::string(r + 24, r + 30)};
      if (!keys.insert(e.key).second) return "key " + e.key + " used twice";
      const Bytes model = read_host_file(dir + "/qv" + e.key + ".xxx");
      const size_t base = model.size() >= 3 && (model[0] | 0x20) == 'v' && (model[1] | 0x20) == 'e' &&
                                  (model[2] | 0x20) == 'r'
                              ? 8
                              : 0;
      if (model.size() < base + 54) return "model file of " + e.key + " missing or short";
      if (std::string(model.begin() + static_cast<std::ptrdiff_t>(base + 44),
                      model.begin() + static_cast<std::ptrdiff_t>(base + 50)) != e.key)
        return "model file of " + e.key + " carries another key";
      std::string owner = user + "00";
      owner.resize(8, ' ');
      for (char& c : owner)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (std::string(model.begin() + static_cast<std::ptrdiff_t>(base + 2),
                      model.begin() + static_cast<std::ptrdiff_t>(base + 10)) != owner)
        return "model file of " + e.key + " has another owner";
      if (entries) entries->push_back(e);
      n = get_u16le(r, 0);
    }
  }
  if (get_i16le(control.data(), 0) != used) return "control count differs from its used slots";

  for (const std::string& name : list_host_dir(dir)) {
    const std::string l = d::lower(name);
    if (l.size() != 12 || l.compare(0, 2, "qv") != 0 || l[8] != '.') continue;
    const std::string key = l.substr(2, 6);
    if (!d::is_model_key(key)) continue;
    const bool model_file = l.compare(9, 3, "xxx") == 0;
    const bool revision_file = l[9] == 'r';
    if ((model_file || revision_file) && !keys.count(key)) return "file " + name + " has no index entry";
  }
  return "";
}

}  // namespace zarn::testing
