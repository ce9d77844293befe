// The family of keyword-parameter parsers (KEYWORD=value, each keyword with a
// long and a short form). Every parser takes the argument count and list and
// answers true when its keyword was found and the value accepted, false
// otherwise (not found, or rejected); it prints nothing.
//
// The shared scan looks at the arguments from argument 0 on, raising each
// one it examines to upper case in place (the change stays for the later
// parsers). The first argument holding either keyword anywhere in it is the
// one used; T= counts only in an argument that begins with T, and M= only when
// the argument's second character is "=". The value is the text after the
// argument's first "=".
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/drawing_id.h"
#include "store/model_entry.h"

namespace zarn {

// Room the callers give for the texts.
inline constexpr size_t kMessageNameRoom = 80;  // at most 79 characters
inline constexpr size_t kTransferPathRoom = 80;  // at most 79 characters
inline constexpr size_t kPatternRoom = 21;      // 20 characters and terminator
inline constexpr size_t kByRoom = 4;
inline constexpr size_t kPasswordRoom = 9;
inline constexpr size_t kSourceDriveRoom = 2;

// How the short form of a keyword may stand in an argument.
enum class ShortKeywordRule {
  anywhere,
  argument_begins_with_letter,  // T=: the argument begins with T
  second_character_is_equals,   // M=: the argument's second character is "="
};

// The shared scan: the first matching argument, or null. A null keyword is
// not looked for.
char* find_keyword_argument(int16_t count, char** args, const char* long_keyword, const char* short_keyword,
                            ShortKeywordRule rule = ShortKeywordRule::anywhere);

// TO=, T= d:group,user: drive, group of 1 to 4 characters, user of 0 to 6.
[[nodiscard]] bool parse_target(int16_t count, char** args, StoreLocation* target);
// Whether the TO=, T= argument (found as parse_target finds it) holds a byte
// outside ASCII in its group or user, which no store name can keep.
[[nodiscard]] bool target_holds_non_ascii(int16_t count, char** args);
// FROM=, F=: as parse_target, F= anywhere, and an empty group is accepted.
[[nodiscard]] bool parse_source(int16_t count, char** args, StoreLocation* source);
// OPT=, OP=: "RO" -1, "RW" -2, "S" -3, "R" -4, one character (or none) its
// digit value (else 0); a longer value sets 0 and fails.
[[nodiscard]] bool parse_option(int16_t count, char** args, int16_t* option);
// MSG=, M= name[/suffix]: mode letter N, or F for the suffix F. With a slash
// the name ends there and is lowered. A value longer than 79 characters is
// refused: the name is left empty and the mode letter set, so that the
// caller can tell a refused value from an absent keyword.
[[nodiscard]] bool parse_message_file(int16_t count, char** args, char* name, char* mode_letter);
// DWG=, DW=: a 20-character name pattern of `layout` (21 bytes of room).
[[nodiscard]] bool parse_drawing_pattern(const DrawingIdLayout& layout, int16_t count, char** args, char* pattern);
// NAME=, NM=: as parse_drawing_pattern.
[[nodiscard]] bool parse_name_pattern(const DrawingIdLayout& layout, int16_t count, char** args, char* pattern);
// DM=: replaces the given character by blanks in a pattern already made;
// succeeds without change when DM= is absent.
[[nodiscard]] bool parse_space_replacement(int16_t count, char** args, char* pattern);
// DOS=, DS=: the lower-cased path (80 bytes of room; a value of 80 characters
// or more is refused).
[[nodiscard]] bool parse_disk_file(int16_t count, char** args, char* path);
// BY=, B=: at most 3 characters (4 bytes of room).
[[nodiscard]] bool parse_by(int16_t count, char** args, char* by);
// FROM=, F=: one drive letter (2 bytes of room).
[[nodiscard]] bool parse_source_drive(int16_t count, char** args, char* drive);
// FROM=, F= d:group: the drive and group of a StoreLocation.
[[nodiscard]] bool parse_source_group(int16_t count, char** args, StoreLocation* source);
// TO=, T= d:group: the drive and group of a StoreLocation; the group must not
// be empty.
[[nodiscard]] bool parse_target_group(int16_t count, char** args, StoreLocation* target);
// PW=: at most 8 characters, not all blank (9 bytes of room).
[[nodiscard]] bool parse_password(int16_t count, char** args, char* password);
// LIST=, LS=: the whole value; refused when it does not fit `room` bytes.
[[nodiscard]] bool parse_list(int16_t count, char** args, char* list, size_t room);

}  // namespace zarn
