#include "zarnstore/store_arguments.h"

#include <cstring>
#include <vector>

#include "front/driver.h"
#include "front/parameters.h"

namespace zarn {

namespace {

// Runs one keyword parser of DRELLO's family on "KEYWORD=text" as the only
// parameter, as if it stood on DRELLO's command line.
template <typename Parser, typename Result>
bool parse_as_keyword(const char* keyword, const std::string& text, Parser parser, Result* out) {
  std::string program = "zarnstore";
  std::string argument = keyword + text;
  char* args[] = {program.data(), argument.data(), nullptr};
  return parser(2, args, out);
}

bool is_drive_form(const std::string& text) {
  return text.size() == 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

}  // namespace

bool parse_user_location(const std::string& text, StoreLocation* out) {
  StoreLocation location;
  if (!parse_as_keyword("T=", text, parse_target, &location)) return false;
  // The names become parts of store paths: they must not reach outside it.
  if (location.user[0] == '\0' || !target_names_are_safe(location)) return false;
  *out = location;
  return true;
}

bool parse_group_location(const std::string& text, StoreLocation* out) {
  // The group parser ends the group at a comma; a user here is a mistake.
  if (text.find(',') != std::string::npos) return false;
  StoreLocation location;
  if (!parse_as_keyword("T=", text, parse_target_group, &location)) return false;
  location.user[0] = '\0';
  if (!target_names_are_safe(location)) return false;
  *out = location;
  return true;
}

bool parse_drive_location(const std::string& text, StoreLocation* out) {
  if (!is_drive_form(text)) return false;
  StoreLocation location;
  if (!parse_as_keyword("F=", text, parse_source_drive, location.drive)) return false;
  *out = location;
  return true;
}

bool parse_model_pattern(const DrawingIdLayout& layout, const std::string& text, char* pattern) {
  const auto parse = [&layout](int16_t count, char** args, char* out) {
    return parse_drawing_pattern(layout, count, args, out);
  };
  return parse_as_keyword("DW=", text, parse, pattern);
}

bool parse_model_name(const DrawingIdLayout& layout, const std::string& text, char* name) {
  char pattern[kPatternRoom] = {};
  if (!parse_model_pattern(layout, text, pattern) || std::strchr(pattern, '?') != nullptr) return false;
  std::memcpy(name, pattern, kPatternRoom);
  return true;
}

bool fits_transfer_path(const std::string& path) { return !path.empty() && path.size() < kTransferPathRoom; }

std::string location_text(const StoreLocation& location) {
  std::string text = std::string(location.drive) + ":" + location.group;
  if (location.user[0] != '\0') text += std::string(",") + location.user;
  return text;
}

}  // namespace zarn
