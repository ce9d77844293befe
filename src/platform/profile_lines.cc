#include "platform/profile_lines.h"

#include <cstddef>

#include "platform/dos_path.h"

namespace zarn {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "[name]" (blanks around allowed): the section's name.
bool section_header(std::string_view line, std::string_view* name) {
  std::string_view t = trim(line);
  if (t.empty() || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string_view::npos) return false;
  *name = trim(t.substr(1, close - 1));
  return true;
}

// "key=value" inside a section; comments (";") are not keys.
bool key_line(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view t = trim(line);
  if (t.empty() || t.front() == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  *key = trim(t.substr(0, eq));
  *value = trim(t.substr(eq + 1));
  return true;
}

// The lines [begin, end) of the first section of that name from `from` on;
// begin is its header. false when there is none.
bool find_section(const std::vector<ProfileLine>& lines, std::string_view section, size_t from, size_t* begin,
                  size_t* end) {
  for (size_t i = from; i < lines.size(); ++i) {
    std::string_view name;
    if (!section_header(lines[i].text, &name) || !equal_ignoring_case(name, section)) continue;
    size_t j = i + 1;
    std::string_view other;
    while (j < lines.size() && !section_header(lines[j].text, &other)) ++j;
    *begin = i;
    *end = j;
    return true;
  }
  return false;
}

bool find_key(const std::vector<ProfileLine>& lines, size_t begin, size_t end, std::string_view key, size_t* at) {
  for (size_t i = begin + 1; i < end; ++i) {
    std::string_view k, v;
    if (key_line(lines[i].text, &k, &v) && equal_ignoring_case(k, key)) {
      *at = i;
      return true;
    }
  }
  return false;
}

bool fits_a_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

std::string joined(std::string_view a, std::string_view b, std::string_view c) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

}  // namespace

ProfileLines parse_profile(std::string_view text) {
  ProfileLines profile;
  bool any_crlf = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const size_t stop = (end < text.size() && end > start && text[end - 1] == '\r') ? end - 1 : end;
    const std::string_view line_end = text.substr(stop, end < text.size() ? end + 1 - stop : 0);
    any_crlf = any_crlf || line_end == "\r\n";
    profile.lines.push_back(ProfileLine{std::string(text.substr(start, stop - start)), std::string(line_end)});
    start = end + 1;
  }
  // A file that exists and has no CR LF line, even an empty one, is an LF file.
  if (!any_crlf) profile.line_end = "\n";
  return profile;
}

std::string profile_text(const ProfileLines& profile) {
  std::string text;
  for (const ProfileLine& line : profile.lines) text.append(line.text).append(line.end);
  return text;
}

std::optional<std::string> profile_value(const ProfileLines& profile, std::string_view section,
                                         std::string_view key) {
  size_t begin, end, at;
  if (!find_section(profile.lines, section, 0, &begin, &end) || !find_key(profile.lines, begin, end, key, &at))
    return std::nullopt;
  std::string_view k, v;
  key_line(profile.lines[at].text, &k, &v);
  return std::string(v);
}

std::optional<std::string> refused_change(std::string_view section, std::optional<std::string_view> key,
                                          std::optional<std::string_view> value) {
  if (section.empty() || !fits_a_line(section) || section.find(']') != std::string_view::npos)
    return "the section name does not fit on a section line";
  if (key && (key->empty() || !fits_a_line(*key) || key->find('=') != std::string_view::npos ||
              trim(*key) != *key || key->front() == ';' || key->front() == '['))
    return "the key does not fit on a key line";
  if (value && !fits_a_line(*value)) return "the value does not fit on one line";
  return std::nullopt;
}

bool apply_change(ProfileLines& profile, std::string_view section, std::optional<std::string_view> key,
                  std::optional<std::string_view> value) {
  std::vector<ProfileLine>& lines = profile.lines;
  const std::vector<ProfileLine> before = lines;
  // A new line goes in at `pos`; a last line without a line end before it
  // gets one.
  auto insert = [&](size_t pos, std::string text) {
    if (pos > 0 && lines[pos - 1].end.empty()) lines[pos - 1].end = profile.line_end;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pos),
                 ProfileLine{std::move(text), std::string(profile.line_end)});
  };

  size_t begin, end, at;
  if (!key) {
    // Every section of that name goes, so that none is left behind.
    size_t from = 0;
    while (find_section(lines, section, from, &begin, &end)) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.begin() + static_cast<std::ptrdiff_t>(end));
      from = begin;
    }
  } else if (!value) {
    if (find_section(lines, section, 0, &begin, &end) && find_key(lines, begin, end, *key, &at))
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    std::string entry = joined(*key, "=", *value);
    if (!find_section(lines, section, 0, &begin, &end)) {
      insert(lines.size(), joined("[", section, "]"));
      insert(lines.size(), entry);
    } else if (find_key(lines, begin, end, *key, &at)) {
      lines[at].text = entry;  // with the line end it had
    } else {
      // After the section's last non-blank line, before the blank lines
      // that separate it from the next section.
      size_t pos = end;
      while (pos > begin + 1 && trim(lines[pos - 1].text).empty()) --pos;
      insert(pos, entry);
    }
  }
  return lines != before;
}

}  // namespace zarn
