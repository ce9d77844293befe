/*
 * Turns a Manifest into lines of text and back, and decides by name alone which files belong in a
 * backup. Writing checks nothing, so its caller must have filtered the names with the two name
 * tests. Parsing applies both tests again, holds the lines to a fixed order and stops at the first
 * one that departs from it.
 */
#include "zarnstore/backup_manifest.h"

#include <charconv>
#include <set>

#include "base/text_helpers.h"

namespace zarn {

namespace {

constexpr std::string_view kFirstLine = "zarn backup 1";

std::string extension_of(std::string_view name) {
  // The last dot counts: "a.b.ZJD" gives "zjd", while "name" and "name." both give an empty
  // extension.
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : lower_case(std::string(name.substr(dot + 1)));
}

bool parse_count(std::string_view text, int64_t* out) {
  // The largest int64_t has 19 digits; a 19-digit number above it is caught by from_chars.
  if (text.empty() || text.size() > 19) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  // Gives each number one spelling: "0" passes, "007" does not.
  if (text.size() > 1 && text[0] == '0') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool is_left_out_of_backup(std::string_view name) {
  const std::string lower = lower_case(std::string(name));
  if (lower == "lock.xxx") return true;
  const std::string extension = extension_of(lower);
  // The empty test guards extension[0]. "journal._zj" has the extension "_zj" and is left out by
  // its first character.
  return (!extension.empty() && (extension[0] == '_' || extension[0] == '~')) || extension == "zjd";
}

bool is_carried_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char c : name) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed, and UTF-8 names
    // would be refused as control characters.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '/' || c == '\\') return false;
  }
  return lower_case(std::string(name)) != lower_case(kManifestName);
}

std::string manifest_text(const Manifest& manifest) {
  std::string text = std::string(kFirstLine) + "\n";
  text += "group " + manifest.group + "\n";
  text += "taken " + manifest.taken + "\n";
  for (const ManifestFile& f : manifest.files)
    text += "file " + hash_hex(f.hash) + " " + std::to_string(f.size) + " " + f.name + "\n";
  text += "end " + std::to_string(manifest.files.size()) + "\n";
  return text;
}

// On false, *out may hold the lines read before the bad one, so it is of use only after true.
bool parse_manifest(std::string_view text, Manifest* out, std::string* why) {
  *out = Manifest{};
  std::set<std::string> names;
  size_t at = 0;
  int line_number = 0;
  bool ended = false;
  auto fail = [&](const std::string& reason) {
    *why = "line " + std::to_string(line_number) + " of the manifest: " + reason;
    return false;
  };
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      // This line was not counted yet, so it is counted here for the message to name the right
      // one.
      ++line_number;
      return fail("it is cut short (no line end)");
    }
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (ended) return fail("a line after its end");
    if (line_number == 1) {
      if (line != kFirstLine) return fail("not a manifest of a zarnstore backup");
      continue;
    }
    const size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    // A line without a blank is all word and has an empty rest, which the group, taken, file and
    // end branches each refuse.
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    if (line_number == 2) {
      if (word != "group" || rest.empty()) return fail("the group is missing");
      out->group = std::string(rest);
    } else if (line_number == 3) {
      if (word != "taken" || rest.empty()) return fail("the time of the backup is missing");
      out->taken = std::string(rest);
    } else if (word == "file") {
      const size_t second = rest.find(' ');
      // A missing second blank makes third npos too, so one test covers both.
      const size_t third = second == std::string_view::npos ? second : rest.find(' ', second + 1);
      if (third == std::string_view::npos) return fail("a file line needs a hash, a size and a name");
      ManifestFile f;
      const std::optional<FileHash> hash = hash_of_hex(rest.substr(0, second));
      if (!hash) return fail("not a hash of 32 hex digits");
      f.hash = *hash;
      // Two blanks in a row leave an empty text here, which parse_count refuses.
      if (!parse_count(rest.substr(second + 1, third - second - 1), &f.size)) return fail("not a size");
      // The name is all that follows the third field's blank, so "a b.xxx" keeps its own blank.
      f.name = std::string(rest.substr(third + 1));
      if (!is_carried_name(f.name) || is_left_out_of_backup(f.name))
        return fail("'" + f.name + "' is no name of a file a backup carries");
      // Names that differ only in case count as one: "QV1.XXX" after "qv1.xxx" is refused.
      if (!names.insert(lower_case(f.name)).second) return fail("'" + f.name + "' is listed twice");
      out->files.push_back(std::move(f));
    } else if (word == "end") {
      int64_t count = 0;
      // Catches file lines lost from the middle, which leave every remaining line well formed.
      if (!parse_count(rest, &count) || count != static_cast<int64_t>(out->files.size()))
        return fail("its count differs from the files it lists");
      ended = true;
    } else {
      return fail("not a line of a manifest");
    }
  }
  if (!ended) {
    *why = "the manifest is cut short (it has no end line)";
    return false;
  }
  return true;
}

}  // namespace zarn
