/*
 * Finds KEYWORD=value parameters in the argument list and copies their values, checked for length,
 * into the caller's buffers. find_keyword_argument does the search for each parser and upper-cases
 * the arguments in place as it goes, so values are matched and stored without regard to the case
 * typed. The values it leads to are pointers into the arguments themselves, not copies.
 * parse_source_drive and the two group parsers also cut the argument they read, so a parser that
 * needs the whole location must run before them.
 */
#include "front/parameters.h"

#include <cstring>

#include "base/drawing_id.h"
#include "base/text_helpers.h"

namespace zarn {

namespace {

// copy_padded writes a terminator after these widths, so the group and user fields need at least 5
// and 7 bytes.
constexpr int kGroupWidth = 4;
constexpr int kUserWidth = 6;
constexpr size_t kPatternInputRoom = kDrawingIdInputLimit + 1;

// Keeps a short keyword from matching the tail of another one. "OPT=1" contains "T=" but begins
// with O, so it is not taken as the target; "DM=#" contains "M=" but its second character is M, so
// it is not taken as the message file.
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

// Gives null when the keyword is missing. Otherwise the result points into the argument, so
// writing through it changes what later searches see.
char* find_value(int16_t count, char** args, const char* long_keyword, const char* short_keyword,
                 ShortKeywordRule rule = ShortKeywordRule::anywhere) {
  char* argument = find_keyword_argument(count, args, long_keyword, short_keyword, rule);
  return argument != nullptr ? value_of(argument) : nullptr;
}

// The target and source keywords, each found the same way by every parser
// of a location.
char* target_argument(int16_t count, char** args) {
  return find_keyword_argument(count, args, "TO=", "T=", ShortKeywordRule::argument_begins_with_letter);
}

char* source_argument(int16_t count, char** args) { return find_keyword_argument(count, args, "FROM=", "F="); }

// `width` characters from `from`, blanks where fewer remain, and a terminator.
void copy_padded(char* to, const char* from, int width) {
  // Once the terminator is met, `from` is not read again, so a text shorter than `width` is never
  // overrun.
  bool ended = false;
  for (int i = 0; i < width; ++i) {
    if (!ended && from[i] == '\0') ended = true;
    to[i] = ended ? ' ' : from[i];
  }
  to[width] = '\0';
}

// d:group,user as the target and source keywords give it.
bool parse_location(char* argument, StoreLocation* location, bool empty_group_allowed) {
  // The location is filled in while the checks still run, so its contents count only when the
  // result is true.
  if (argument == nullptr) return false;
  char* colon = std::strchr(argument, ':');
  if (colon == nullptr || colon == argument) return false;  // no drive letter before it
  // The drive is the one character before the colon, whatever stands ahead of it; whether it is a
  // letter is left to the caller.
  location->drive[0] = colon[-1];
  location->drive[1] = '\0';

  // The group ends at a comma among its four characters.
  copy_padded(location->group, colon + 1, kGroupWidth);
  // For "T=C:GR,SMITH" the four copied characters are "GR,S"; clearing from the comma to the end
  // of the field leaves "GR".
  char* comma_in_group = std::strchr(location->group, ',');
  if (comma_in_group != nullptr) std::memset(comma_in_group, '\0', location->group + kGroupWidth - comma_in_group);
  if (location->group[0] == '\0' && !empty_group_allowed) return false;

  // The comma is required, but the user after it may be empty.
  char* comma = std::strchr(argument, ',');
  if (comma == nullptr) return false;
  copy_padded(location->user, comma + 1, kUserWidth);
  cut_at_blank(location->user);

  // Too long a group or user is told by the last colon and the last comma.
  const long length = static_cast<long>(std::strlen(argument));
  // The copies above cut long names silently, so the lengths are measured in the argument. In
  // "T=C:GRP12,SMITH" the last colon is at 3 and the last comma at 9, which makes a group of 5
  // characters, and it is refused.
  const long last_colon = std::strrchr(argument, ':') - argument;
  const long last_comma = std::strrchr(argument, ',') - argument;
  return last_comma - last_colon - 1 <= kGroupWidth && length - last_comma - 1 <= kUserWidth;
}

// d:group of the group keywords: the argument is ended at the first comma
// after the colon.
bool parse_location_group(char* argument, StoreLocation* location, bool empty_group_allowed) {
  // Unlike parse_location, this takes the drive from the first character of the value and needs no
  // comma.
  if (argument == nullptr) return false;
  char* value = value_of(argument);
  location->drive[0] = value[0];
  location->drive[1] = '\0';
  char* colon = std::strchr(argument, ':');
  if (colon == nullptr) return false;
  char* comma = std::strchr(colon, ',');
  // This shortens the caller's argument for good: "T=C:GRP1,SMITH" becomes "T=C:GRP1", and
  // parse_location would then fail for want of a comma. It also makes the length test below count
  // the group alone.
  if (comma != nullptr) *comma = '\0';
  if (std::strlen(colon + 1) > static_cast<size_t>(kGroupWidth)) return false;
  copy_padded(location->group, colon + 1, kGroupWidth);
  cut_at_blank(location->group);
  return location->group[0] != '\0' || empty_group_allowed;
}

bool parse_pattern_value(const DrawingIdLayout& layout, char* value, char* pattern) {
  if (value == nullptr) return false;
  const size_t length = std::strlen(value);
  // The limit must be tested before the copy, because `text` has room for exactly that many
  // characters and the terminator.
  if (length == 0 || length > static_cast<size_t>(kDrawingIdInputLimit)) return false;
  char text[kPatternInputRoom];
  std::memcpy(text, value, length + 1);
  char made[kPatternRoom];
  if (parse_drawing_id_pattern(layout, text, made) != Status::ok) return false;
  if (!has_nonblank(made, kDrawingIdLength)) return false;
  // The caller's pattern is written only after each check has passed, so a refused value leaves it
  // as it was.
  std::memcpy(pattern, made, kPatternRoom);
  return true;
}

}  // namespace

char* find_keyword_argument(int16_t count, char** args, const char* long_keyword, const char* short_keyword,
                            ShortKeywordRule rule) {
  // The first argument that holds either keyword wins, so a repeated parameter further on is
  // ignored. Arguments after the match are not upper-cased by this call.
  for (int16_t i = 0; i < count; ++i) {
    char* argument = args[i];
    if (argument == nullptr) continue;
    upper_case_text(argument);
    if (long_keyword != nullptr && std::strstr(argument, long_keyword) != nullptr) return argument;
    // Keywords without a short form, such as "DM=" and "PW=", pass null here.
    if (short_keyword != nullptr && std::strstr(argument, short_keyword) != nullptr &&
        short_rule_holds(argument, short_keyword, rule)) {
      return argument;
    }
  }
  return nullptr;
}

bool parse_target(int16_t count, char** args, StoreLocation* target) {
  return parse_location(target_argument(count, args), target, false);
}

bool target_holds_non_ascii(int16_t count, char** args) {
  const char* argument = target_argument(count, args);
  if (argument == nullptr) return false;
  const char* colon = std::strchr(argument, ':');
  if (colon == nullptr) return false;
  for (const char* c = colon + 1; *c != '\0'; ++c) {
    // Where char is signed, a byte such as 0xC3 would be negative and never reach 0x80, hence the
    // cast.
    if (static_cast<unsigned char>(*c) >= 0x80) return true;
  }
  return false;
}

bool parse_source(int16_t count, char** args, StoreLocation* source) {
  return parse_location(source_argument(count, args), source, true);
}

bool parse_option(int16_t count, char** args, int16_t* option) {
  const char* value = find_value(count, args, "OPT=", "OP=");
  // A missing keyword leaves `option` alone, so the caller's starting value serves as the default.
  if (value == nullptr) return false;
  // Words become negative numbers, which a typed digit cannot produce. "S" and "R" have to be
  // compared before the single-character case, which would turn them into 0. An empty value or
  // another single non-digit also gives 0, with a true result.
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
    return false;
  } else {
    *option = (value[0] >= '0' && value[0] <= '9') ? static_cast<int16_t>(value[0] - '0') : 0;
  }
  return true;
}

bool parse_message_file(int16_t count, char** args, char* name, char* mode_letter) {
  const char* value = find_value(count, args, "MSG=", "M=", ShortKeywordRule::second_character_is_equals);
  if (value == nullptr) return false;
  *mode_letter = 'N';
  // The mode letter is already set at this point, so the caller can tell a refused name from a
  // missing parameter.
  if (std::strlen(value) > kMessageNameRoom - 1) {
    name[0] = '\0';  // refused: the caller's open of the empty name fails
    return false;
  }
  std::strcpy(name, value);
  // "M=RUN.MSG/F" gives the name "run.msg" and the letter F; other text after the slash leaves the
  // letter N.
  char* slash = std::strchr(name, '/');
  if (slash != nullptr) {
    *slash = '\0';
    if (slash[1] == 'F') *mode_letter = 'F';
    lower_case_text(name);
  }
  return true;
}

bool parse_drawing_pattern(const DrawingIdLayout& layout, int16_t count, char** args, char* pattern) {
  return parse_pattern_value(layout, find_value(count, args, "DWG=", "DW="), pattern);
}

bool parse_name_pattern(const DrawingIdLayout& layout, int16_t count, char** args, char* pattern) {
  return parse_pattern_value(layout, find_value(count, args, "NAME=", "NM="), pattern);
}

// Works on a pattern that is already parsed, so the pattern parser must run first. With "DM=#" a
// pattern holding "A#B" then holds "A B". A missing DM= is a success and changes nothing.
bool parse_space_replacement(int16_t count, char** args, char* pattern) {
  const char* value = find_value(count, args, "DM=", nullptr);
  if (value == nullptr) return true;
  // Replacing "*" or "?" would blank out the pattern's own wildcards. An empty value fails the
  // length test.
  if (value[0] == '*' || value[0] == '?' || std::strlen(value) != 1) return false;
  for (int i = 0; i < kDrawingIdLength && pattern[i] != '\0'; ++i) {
    if (pattern[i] == value[0]) pattern[i] = ' ';
  }
  // A pattern made up only of the replaced character is now all blanks and is refused.
  return has_nonblank(pattern, kDrawingIdLength);
}

bool parse_disk_file(int16_t count, char** args, char* path) {
  const char* value = find_value(count, args, "DOS=", "DS=");
  if (value == nullptr) return false;
  // 80 characters would leave no room for the terminator.
  if (std::strlen(value) > kTransferPathRoom - 1) return false;
  // The blank test below is given the whole room instead of the text's length, so the bytes after
  // the text are cleared first.
  std::memset(path, '\0', kTransferPathRoom);
  std::strcpy(path, value);
  // The search upper-cased the argument, so the path comes out in lower case however it was typed.
  lower_case_text(path);
  return has_nonblank(path, kTransferPathRoom - 1);
}

bool parse_by(int16_t count, char** args, char* by) {
  const char* value = find_value(count, args, "BY=", "B=");
  // A missing keyword and a value that is too long look the same to the caller, and `by` stays
  // untouched in both cases.
  if (value == nullptr || std::strlen(value) > kByRoom - 1) return false;
  std::strcpy(by, value);
  return true;
}

bool parse_source_drive(int16_t count, char** args, char* drive) {
  char* argument = source_argument(count, args);
  if (argument == nullptr) return false;
  char* value = value_of(argument);
  drive[0] = value[0];
  drive[1] = '\0';
  // Ends the argument after the drive letter, so "F=C:GRP1,SMITH" becomes "F=C" and passes the
  // length test. Group and user are then gone for later parsers. "F=CD" has no colon in second
  // place, stays whole and is refused.
  if (value[0] != '\0' && value[1] == ':') value[1] = '\0';
  return std::strlen(value) <= 1;
}

bool parse_source_group(int16_t count, char** args, StoreLocation* source) {
  return parse_location_group(source_argument(count, args), source, true);
}

bool parse_target_group(int16_t count, char** args, StoreLocation* target) {
  return parse_location_group(target_argument(count, args), target, false);
}

bool parse_password(int16_t count, char** args, char* password) {
  const char* value = find_value(count, args, "PW=", nullptr);
  if (value == nullptr || std::strlen(value) > kPasswordRoom - 1) return false;
  std::strcpy(password, value);
  return has_nonblank(password, kPasswordRoom);
}

bool parse_list(int16_t count, char** args, char* list, size_t room) {
  const char* value = find_value(count, args, "LIST=", "LS=");
  // The terminator is counted on the left because `room - 1` would wrap round for a room of 0.
  if (value == nullptr || std::strlen(value) + 1 > room) return false;
  std::strcpy(list, value);
  return true;
}

}  // namespace zarn
