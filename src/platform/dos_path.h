// Pure pieces of DOS path handling, shared by the hosts and testable alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// 'A'..'Z' for a path that begins with a drive letter and a colon, else 0.
char path_drive_letter(std::string_view path);

// Splits a path at "\" and "/" into its non-empty components.
std::vector<std::string> split_path_components(std::string_view path);

// DOS directory-search match of a file name against a mask, without regard
// to ASCII case. Name and mask are split at their last "." into base and
// extension; in each part "?" matches one character or the end of the
// part, "*" matches the rest of the part, other characters match
// themselves. "*.*" matches every name; "????." matches names of at most
// four characters without an extension.
bool dos_mask_match(std::string_view name, std::string_view mask);

// ASCII case-insensitive equality.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The letters of ZARN_NETWORK_DRIVES ("NM", "n,m") contain this drive.
bool drive_listed(std::string_view letters, char drive);

}  // namespace zarn
