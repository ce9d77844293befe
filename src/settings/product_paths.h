// Paths of the product's shared files: the product root (ZARNENV), the
// platform's system folder under it, the message and help folders (ZARNMSG,
// ZARNHELP) and the search for the settings file zarn.ini.
//
// Every path is a DOS path handed to the host. A path is at most
// PRODUCT_PATH_SIZE bytes with its terminator (buffers given as `out` or
// `path` hold that many); a result that does not fit is refused (absent, or
// false), never cut.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/host.h"

namespace zarn {

inline constexpr size_t PRODUCT_PATH_SIZE = 80;

// Turns every "/" of `text` into "\", in place; returns `text`.
char* to_backslashes(char* text);

// kind 0: "DOS"; kind 1: the tag and `name`; kind 2: `name` and the tag
// ("sys" gives "sysDOS"). Returns `out` (nullptr when `out` is); `out` is
// left unchanged for kind 1 or 2 without a name, or any other kind. `out`
// holds PRODUCT_PATH_SIZE bytes.
char* platform_name(int kind, const char* name, char* out);

// The root, a backslash and `name`; absent when `name` is or the path would
// not fit.
[[nodiscard]] std::optional<std::string> product_path(const char* name);

// The drive letter, a colon, the root, a backslash and `suffix` (no drive
// when `drive` is 0); absent when the root is refused or the result does not
// fit.
[[nodiscard]] std::optional<std::string> product_drive_path(char drive, const char* suffix);

// Opens the file product_drive_path names with a C stream mode ("r", "wb",
// "rb+", ...). The result is not open when the path is refused or the open
// fails.
File open_product_file(char drive, const char* suffix, const char* mode);

// The file `sub` in the folder `name` + tag under the root; absent when
// `name` or `sub` is, `name` is longer than 5 characters, or the tagged
// name, slash and `sub` exceed 31 characters.
[[nodiscard]] std::optional<std::string> platform_path(const char* name, const char* sub);

// The message file `name`: in ZARNMSG when it is set, else in the folder
// zarnmsg of the system folder. Absent when `name` is or the path does not
// fit.
[[nodiscard]] std::optional<std::string> message_file_path(const char* name);

// As message_file_path with ZARNHELP; the fallback is the folder zarnhelp
// directly under the root.
[[nodiscard]] std::optional<std::string> help_file_path(const char* name);

// Mode 0: searches the current folder, then the system folder (on `drive`
// unless the root carries its own), and leaves the chosen path in `path`.
// Other modes check the caller's `path`. True when the file is there, false
// when it is not (or its path does not fit).
[[nodiscard]] bool settings_find_file(int mode, char drive, char* path);

// Creates an empty settings file where settings_find_file looks, only when
// there is none: the current folder first, the system folder when the
// current folder cannot take it. True when a file was created.
[[nodiscard]] bool settings_create_file(int mode, char drive, char* path);

// The drive put in front of a product root without one: `drive` when it is
// a letter, else the current drive (a program path on this host carries no
// drive letter).
char product_drive_letter(char drive);

// Open flags for a C stream mode; 0 for a mode that is not one.
unsigned stream_mode_flags(const char* mode);

}  // namespace zarn
