#include "front/parameters.h"

#include <cstring>

#include "base/drawing_id.h"
#include "base/text_helpers.h"

namespace zarn {

namespace {

constexpr int kGroupWidth = 4;
constexpr int kUserWidth = 6;
constexpr size_t kPatternInputRoom = kDrawingIdInputLimit + 1;

bool short_rule_holds(const char* argument, const char* keyword, ShortKeywordRule rule) {
  switch (rule) {
    case ShortKeywordRule::anywhere: return true;
    case ShortKeywordRule::argument_begins_with_letter: return argument[0] == keyword[0];
    case ShortKeywordRule::second_character_is_equals: return argument[0] != '\0' && argument[1] == '=';
  }
  return false;
}

// The text after the argument's first "=" (every keyword holds one).
char* value_of(char* argument) { return std::strchr(argument, '=') + 1; }

char* find_value(int16_t count, char** args, const char* long_keyword, const char* short_keyword,
                 ShortKeywordRule rule = ShortKeywordRule::anywhere) {
  char* argument = find_keyword_argument(count, args, long_keyword, short_keyword, rule);
  return argument != nullptr ? value_of(argument) : nullptr;
}

// `width` characters from `from`, blanks where fewer remain, and a terminator.
void copy_padded(char* to, const char* from, int width) {
  bool ended = false;
  for (int i = 0; i < width; ++i) {
    if (!ended && from[i] == '\0') ended = true;
    to[i] = ended ? ' ' : from[i];
  }
  to[width] = '\0';
}

// d:group,user as the target and source keywords give it.
int16_t parse_location(char* argument, StoreLocation* location, bool empty_group_allowed) {
  char* colon = std::strchr(argument, ':');
  if (colon == nullptr || colon == argument) return 1;  // no drive letter before it
  location->drive[0] = colon[-1];
  location->drive[1] = '\0';

  // The group ends at a comma among its four characters.
  copy_padded(location->group, colon + 1, kGroupWidth);
  char* comma_in_group = std::strchr(location->group, ',');
  if (comma_in_group != nullptr) std::memset(comma_in_group, '\0', location->group + kGroupWidth - comma_in_group);
  if (location->group[0] == '\0' && !empty_group_allowed) return 1;

  char* comma = std::strchr(argument, ',');
  if (comma == nullptr) return 1;
  copy_padded(location->user, comma + 1, kUserWidth);
  cut_at_blank(location->user);

  // Too long a group or user is told by the last colon and the last comma.
  const long length = static_cast<long>(std::strlen(argument));
  const long last_colon = std::strrchr(argument, ':') - argument;
  const long last_comma = std::strrchr(argument, ',') - argument;
  if (last_comma - last_colon - 1 > kGroupWidth) return 1;
  if (length - last_comma - 1 > kUserWidth) return 1;
  return 0;
}

// d:group of the group keywords: the argument is ended at the first comma
// after the colon.
int16_t parse_location_group(char* argument, StoreLocation* location, bool empty_group_allowed) {
  char* value = value_of(argument);
  location->drive[0] = value[0];
  location->drive[1] = '\0';
  char* colon = std::strchr(argument, ':');
  if (colon == nullptr) return 1;
  char* comma = std::strchr(colon, ',');
  if (comma != nullptr) *comma = '\0';
  if (std::strlen(colon + 1) > static_cast<size_t>(kGroupWidth)) return 1;
  copy_padded(location->group, colon + 1, kGroupWidth);
  cut_at_blank(location->group);
  if (location->group[0] == '\0' && !empty_group_allowed) return 1;
  return 0;
}

int16_t parse_pattern_value(const DrawingIdLayout& layout, char* value, char* pattern) {
  if (value == nullptr) return 1;
  const size_t length = std::strlen(value);
  if (length == 0 || length > static_cast<size_t>(kDrawingIdInputLimit)) return 1;
  char text[kPatternInputRoom];
  std::memcpy(text, value, length + 1);
  char made[kPatternRoom];
  if (parse_drawing_id_pattern(layout, text, made) != Status::ok) return 1;
  if (!has_nonblank(made, kDrawingIdLength)) return 1;
  std::memcpy(pattern, made, kPatternRoom);
  return 0;
}

}  // namespace

char* find_keyword_argument(int16_t count, char** args, const char* long_keyword, const char* short_keyword,
                            ShortKeywordRule rule) {
  for (int16_t i = 0; i < count; ++i) {
    char* argument = args[i];
    if (argument == nullptr) continue;
    upper_case_text(argument);
    if (long_keyword != nullptr && std::strstr(argument, long_keyword) != nullptr) return argument;
    if (short_keyword != nullptr && std::strstr(argument, short_keyword) != nullptr &&
        short_rule_holds(argument, short_keyword, rule)) {
      return argument;
    }
  }
  return nullptr;
}

int16_t parse_target(int16_t count, char** args, StoreLocation* target) {
  char* argument = find_keyword_argument(count, args, "TO=", "T=", ShortKeywordRule::argument_begins_with_letter);
  if (argument == nullptr) return 1;
  return parse_location(argument, target, false);
}

int16_t target_holds_non_ascii(int16_t count, char** args) {
  const char* argument = find_keyword_argument(count, args, "TO=", "T=", ShortKeywordRule::argument_begins_with_letter);
  if (argument == nullptr) return 0;
  const char* colon = std::strchr(argument, ':');
  if (colon == nullptr) return 0;
  for (const char* c = colon + 1; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) >= 0x80) return 1;
  }
  return 0;
}

int16_t parse_source(int16_t count, char** args, StoreLocation* source) {
  char* argument = find_keyword_argument(count, args, "FROM=", "F=");
  if (argument == nullptr) return 1;
  return parse_location(argument, source, true);
}

int16_t parse_option(int16_t count, char** args, int16_t* option) {
  const char* value = find_value(count, args, "OPT=", "OP=");
  if (value == nullptr) return 1;
  if (std::strcmp(value, "RO") == 0) {
    *option = -1;
  } else if (std::strcmp(value, "RW") == 0) {
    *option = -2;
  } else if (std::strcmp(value, "S") == 0) {
    *option = -3;
  } else if (std::strcmp(value, "R") == 0) {
    *option = -4;
  } else if (std::strlen(value) > 1) {
    *option = 0;
    return 1;
  } else {
    *option = (value[0] >= '0' && value[0] <= '9') ? static_cast<int16_t>(value[0] - '0') : 0;
  }
  return 0;
}

int16_t parse_message_file(int16_t count, char** args, char* name, char* mode_letter) {
  const char* value = find_value(count, args, "MSG=", "M=", ShortKeywordRule::second_character_is_equals);
  if (value == nullptr) return 1;
  *mode_letter = 'N';
  if (std::strlen(value) > kMessageNameRoom - 1) {
    name[0] = '\0';  // refused: the caller's open of the empty name fails
    return 1;
  }
  std::strcpy(name, value);
  char* slash = std::strchr(name, '/');
  if (slash != nullptr) {
    *slash = '\0';
    if (slash[1] == 'F') *mode_letter = 'F';
    lower_case_text(name);
  }
  return 0;
}

int16_t parse_drawing_pattern(const DrawingIdLayout& layout, int16_t count, char** args, char* pattern) {
  return parse_pattern_value(layout, find_value(count, args, "DWG=", "DW="), pattern);
}

int16_t parse_name_pattern(const DrawingIdLayout& layout, int16_t count, char** args, char* pattern) {
  return parse_pattern_value(layout, find_value(count, args, "NAME=", "NM="), pattern);
}

int16_t parse_space_replacement(int16_t count, char** args, char* pattern) {
  const char* value = find_value(count, args, "DM=", nullptr);
  if (value == nullptr) return 0;
  if (value[0] == '*' || value[0] == '?' || std::strlen(value) != 1) return 1;
  for (int i = 0; i < kDrawingIdLength && pattern[i] != '\0'; ++i) {
    if (pattern[i] == value[0]) pattern[i] = ' ';
  }
  return has_nonblank(pattern, kDrawingIdLength) ? 0 : 1;
}

int16_t parse_disk_file(int16_t count, char** args, char* path) {
  const char* value = find_value(count, args, "DOS=", "DS=");
  if (value == nullptr) return 1;
  // 80 characters would leave no room for the terminator.
  if (std::strlen(value) > kDiskPathRoom - 1) return 1;
  std::memset(path, '\0', kDiskPathRoom);
  std::strcpy(path, value);
  lower_case_text(path);
  return has_nonblank(path, kDiskPathRoom - 1) ? 0 : 1;
}

int16_t parse_by(int16_t count, char** args, char* by) {
  const char* value = find_value(count, args, "BY=", "B=");
  if (value == nullptr || std::strlen(value) > kByRoom - 1) return 1;
  std::strcpy(by, value);
  return 0;
}

int16_t parse_source_drive(int16_t count, char** args, char* drive) {
  char* value = find_value(count, args, "FROM=", "F=");
  if (value == nullptr) return 1;
  drive[0] = value[0];
  drive[1] = '\0';
  if (value[0] != '\0' && value[1] == ':') value[1] = '\0';
  return std::strlen(value) > 1 ? 1 : 0;
}

int16_t parse_source_group(int16_t count, char** args, StoreLocation* source) {
  char* argument = find_keyword_argument(count, args, "FROM=", "F=");
  if (argument == nullptr) return 1;
  return parse_location_group(argument, source, true);
}

int16_t parse_target_group(int16_t count, char** args, StoreLocation* target) {
  char* argument = find_keyword_argument(count, args, "TO=", "T=", ShortKeywordRule::argument_begins_with_letter);
  if (argument == nullptr) return 1;
  return parse_location_group(argument, target, false);
}

int16_t parse_password(int16_t count, char** args, char* password) {
  const char* value = find_value(count, args, "PW=", nullptr);
  if (value == nullptr || std::strlen(value) > kPasswordRoom - 1) return 1;
  std::strcpy(password, value);
  return has_nonblank(password, kPasswordRoom) ? 0 : 1;
}

int16_t parse_list(int16_t count, char** args, char* list, size_t room) {
  const char* value = find_value(count, args, "LIST=", "LS=");
  if (value == nullptr || std::strlen(value) + 1 > room) return 1;
  std::strcpy(list, value);
  return 0;
}

}  // namespace zarn
