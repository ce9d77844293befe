#include "zarnstore/store_arguments.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/text_helpers.h"
#include "charset/code_page.h"
#include "charset/utf8.h"
#include "front/driver.h"
#include "front/parameters.h"
#include "platform/host.h"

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

namespace {

// A typed text into a pattern; false with the message when a character of
// it has no byte in the code page, false with *why empty when the text is
// no pattern.
bool read_pattern(const DrawingIdLayout& layout, const std::string& text, char* pattern, std::string* why) {
  why->clear();
  const TypedName typed = read_typed_name(text, working_code_page, host().locale_is_utf8());
  if (typed.unheld) {
    // One format, kept whole in the program: texts joined piece by piece are
    // laid down in fragments that read as misspelt words.
    const std::string character = escape_name_bytes(utf8_character(*typed.unheld));
    const std::string shown = escape_name_bytes(text);
    const char* page = query_active_code_page() == CP_850 ? "850" : "437";
    const char* format = "'%s' (U+%04X) in '%s' is no character of code page %s, which names are kept in";
    const unsigned code = static_cast<unsigned>(*typed.unheld);
    why->resize(static_cast<size_t>(std::snprintf(nullptr, 0, format, character.c_str(), code, shown.c_str(), page)));
    std::snprintf(why->data(), why->size() + 1, format, character.c_str(), code, shown.c_str(), page);
    return false;
  }
  const std::string& bytes = typed.bytes;
  // A zero byte (typed as \x00) would end the text early.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(kDrawingIdInputLimit) ||
      bytes.find('\0') != std::string::npos) {
    return false;
  }
  char input[kDrawingIdInputLimit + 1] = {};
  std::memcpy(input, bytes.data(), bytes.size());
  char made[kPatternRoom] = {};
  if (parse_drawing_id_pattern(layout, input, made, PatternCharacters::any) != Status::ok) return false;
  if (!has_nonblank(made, kDrawingIdLength)) return false;
  std::memcpy(pattern, made, kPatternRoom);
  return true;
}

}  // namespace

bool parse_model_pattern(const DrawingIdLayout& layout, const std::string& text, char* pattern, std::string* why) {
  if (read_pattern(layout, text, pattern, why)) return true;
  if (why->empty()) *why = "not a model name pattern: '" + typed_text_shown(text) + "'";
  return false;
}

bool parse_model_name(const DrawingIdLayout& layout, const std::string& text, char* name, std::string* why) {
  char pattern[kPatternRoom] = {};
  if (!read_pattern(layout, text, pattern, why)) {
    if (why->empty()) *why = "not a model name: '" + typed_text_shown(text) + "'";
    return false;
  }
  if (std::strchr(pattern, '?') != nullptr) {
    *why = "not a model name: '" + typed_text_shown(text) + "' (a name holds no * or ?)";
    return false;
  }
  std::memcpy(name, pattern, kPatternRoom);
  return true;
}

std::string typed_text_shown(const std::string& typed) {
  const bool utf8 = host().locale_is_utf8();
  const TypedName read = read_typed_name(typed, working_code_page, utf8);
  if (read.unheld) return escape_name_bytes(typed);
  return shown_name(read.bytes, working_code_page, utf8);
}

bool fits_transfer_path(const std::string& path) { return !path.empty() && path.size() < kTransferPathRoom; }

std::string location_text(const StoreLocation& location) {
  std::string text = std::string(location.drive) + ":" + location.group;
  if (location.user[0] != '\0') text += std::string(",") + location.user;
  return text;
}

}  // namespace zarn
