// The text of a WIN.INI-style profile as lines, and the changes the profile
// face makes to it. Section and key names are compared without regard to
// ASCII case. Lines a change does not touch keep their bytes, line ends
// included; lines it adds take the file's line end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// One line of the file: its text and the line end it came with ("\r\n",
// "\n", or nothing on a last line without one).
struct ProfileLine {
  std::string text;
  std::string end;
  bool operator==(const ProfileLine&) const = default;
};

struct ProfileLines {
  std::vector<ProfileLine> lines;
  // For the lines a change adds: CR LF for a new file and for a file with
  // any CR LF line, else LF.
  std::string_view line_end = "\r\n";
};

// The lines of an existing file's text (LF and CR LF files both).
ProfileLines parse_profile(std::string_view text);
std::string profile_text(const ProfileLines& profile);

// The value of the key in the first section of that name.
std::optional<std::string> profile_value(const ProfileLines& profile, std::string_view section,
                                         std::string_view key);

// Why the change cannot be written (names and values that would break the
// line structure of the file), or nothing when it can.
std::optional<std::string> refused_change(std::string_view section, std::optional<std::string_view> key,
                                          std::optional<std::string_view> value);

// Makes the change (see ProfileHost::write_profile_string); false when the
// lines are as they were.
bool apply_change(ProfileLines& profile, std::string_view section, std::optional<std::string_view> key,
                  std::optional<std::string_view> value);

}  // namespace zarn
