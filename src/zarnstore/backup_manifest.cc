/*
 * Writes and reads back the two line-based texts that describe a backup, and decides which file
 * names may appear in them. Reading runs through LineReader, which hands out one line at a time
 * and words each refusal with its line number, while split_word takes the fields off the line. The
 * hashes depend on the manifest: parse_manifest has to fill a Manifest before parse_hashes can
 * match its lines, by position, to that list of files. Both parsers are strict, so a text is taken
 * whole or refused with a reason.
 */
#include "zarnstore/backup_manifest.h"

#include <charconv>
#include <set>
#include <utility>

#include "base/text_helpers.h"

namespace zarn {

namespace {

constexpr std::string_view kHashesFirstLine = "zarn hashes 2";
// What an archive may say of its group folder: permission bits and setgid.
constexpr unsigned kRecordedAccess = 02777;

// Takes what follows the last dot, in lower case: "a.b.ZJD" gives "zjd". A name without a dot and
// one that ends in a dot both give an empty text.
std::string extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : lower_case(std::string(name.substr(dot + 1)));
}

bool parse_count(std::string_view text, int64_t* out) {
  // Nineteen digits can still exceed an int64_t (9999999999999999999 does), so from_chars has to
  // report the overflow below.
  if (text.empty() || text.size() > 19) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  // One spelling per number: "0" passes, "007" does not.
  if (text.size() > 1 && text[0] == '0') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

// "2770": permission bits as chmod takes them.
std::string octal_text(unsigned bits) {
  std::string text;
  // Shifts of 9, 6, 3 and 0 give four digits each time, so 0750 is written "0750". Bits above the
  // twelfth are dropped.
  for (int shift = 9; shift >= 0; shift -= 3) text += static_cast<char>('0' + ((bits >> shift) & 7));
  return text;
}

bool parse_octal(std::string_view text, unsigned* out) {
  // Four digits reach 07777 at most, so the value cannot overflow. Which bits are allowed is left
  // to the caller.
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '7') return false;
    value = value * 8 + static_cast<unsigned>(c - '0');
  }
  *out = value;
  return true;
}

// The first word of a line and what follows its blank.
std::pair<std::string_view, std::string_view> split_word(std::string_view line) {
  const size_t blank = line.find(' ');
  // A line without a blank and one that ends at its first blank both give an empty rest, so
  // callers test the rest and not the blank.
  if (blank == std::string_view::npos) return {line, std::string_view()};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

// The lines of a manifest or of its hashes, each ended by LF, with the
// number of the line a reason is given for.
class LineReader {
 public:
  // Only views and pointers are kept: the text and *why must outlive the reader.
  LineReader(std::string_view text, const char* what, std::string* why) : text_(text), what_(what), why_(why) {}
  bool next(std::string_view* line) {
    ++number_;
    if (at_ >= text_.size()) return fail("it is cut short (it has no end line)");
    const size_t end = text_.find('\n', at_);
    // Even a complete "end 12" is refused without its LF.
    if (end == std::string_view::npos) return fail("it is cut short (no line end)");
    *line = text_.substr(at_, end - at_);
    at_ = end + 1;
    return true;
  }
  bool at_end() {
    if (at_ == text_.size()) return true;
    ++number_;
    return fail("a line after its end");
  }
  // The result is false every time, so that a parser can set the reason and leave in one return
  // statement.
  bool fail(const std::string& reason) {
    *why_ = "line " + std::to_string(number_) + " of the " + what_ + ": " + reason;
    return false;
  }
  int number() const { return number_; }

 private:
  std::string_view text_;
  const char* what_;
  std::string* why_;
  size_t at_ = 0;
  int number_ = 0;
};

}  // namespace

bool is_left_out_of_backup(std::string_view name) {
  const std::string lower = lower_case(std::string(name));
  if (lower == "lock.xxx") return true;
  const std::string extension = extension_of(lower);
  return (!extension.empty() && (extension[0] == '_' || extension[0] == '~')) || extension == "zjd";
}

bool is_carried_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (const char c : name) {
    // Where char is signed, the bytes of a UTF-8 name from 0x80 up would be negative and count as
    // control bytes without this cast.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '/' || c == '\\') return false;
  }
  const std::string lower = lower_case(std::string(name));
  return lower != lower_case(kManifestName) && lower != lower_case(kHashesName);
}

// Names, group and time are written unchecked. The text reads back only if the group and time are
// not empty and hold no LF, and the names pass the tests of parse_manifest.
std::string manifest_text(const Manifest& manifest) {
  std::string text = "zarn backup " + std::to_string(manifest.version) + "\n";
  text += "group " + manifest.group + "\n";
  text += "taken " + manifest.taken + "\n";
  // Has to stay the fourth line, the one place where parse_manifest takes it.
  if (manifest.version >= 2 && manifest.access) text += "access " + octal_text(*manifest.access) + "\n";
  for (const ManifestFile& f : manifest.files) {
    text += "file ";
    if (manifest.version < 2) text += hash_hex(f.hash) + " ";
    text += std::to_string(f.size) + " " + f.name + "\n";
  }
  text += "end " + std::to_string(manifest.files.size()) + "\n";
  return text;
}

std::string hashes_text(const Manifest& manifest, const FileHash& manifest_hash) {
  std::string text = std::string(kHashesFirstLine) + "\n";
  text += "manifest " + hash_hex(manifest_hash) + "\n";
  for (const ManifestFile& f : manifest.files) text += "file " + hash_hex(f.hash) + " " + f.name + "\n";
  text += "end " + std::to_string(manifest.files.size()) + "\n";
  return text;
}

// *out is filled as the lines are read, so after false it may hold part of a manifest and must not
// be used.
bool parse_manifest(std::string_view text, Manifest* out, std::string* why) {
  *out = Manifest{};
  std::set<std::string> names;
  LineReader lines(text, "manifest", why);
  std::string_view line;
  if (!lines.next(&line)) return false;
  if (line == "zarn backup 1") {
    out->version = 1;
  } else if (line == "zarn backup 2") {
    out->version = 2;
  } else {
    return lines.fail("not a manifest of a zarnstore backup");
  }
  for (;;) {
    if (!lines.next(&line)) return false;
    const auto [word, rest] = split_word(line);
    if (lines.number() == 2) {
      if (word != "group" || rest.empty()) return lines.fail("the group is missing");
      out->group = std::string(rest);
    } else if (lines.number() == 3) {
      if (word != "taken" || rest.empty()) return lines.fail("the time of the backup is missing");
      out->taken = std::string(rest);
    } else if (word == "access" && out->version >= 2 && lines.number() == 4) {
      unsigned access = 0;
      // 2770 leaves nothing outside the mask. 4755 leaves 04000, the setuid bit, and is refused.
      if (!parse_octal(rest, &access) || (access & ~kRecordedAccess) != 0)
        return lines.fail("not the permission bits and setgid of a folder");
      out->access = access;
    } else if (word == "file") {
      ManifestFile f;
      std::string_view name_part = rest;
      if (out->version < 2) {
        const auto [hash_part, after] = split_word(rest);
        const std::optional<FileHash> hash = hash_of_hex(hash_part);
        if (!hash) return lines.fail("not a hash of 32 hex digits");
        f.hash = *hash;
        name_part = after;
      }
      const auto [size_part, name] = split_word(name_part);
      // The name is all that follows the size, blanks included: "2048 my part.xxx" names "my
      // part.xxx".
      if (name.empty()) return lines.fail("a file line needs a size and a name");
      if (!parse_count(size_part, &f.size)) return lines.fail("not a size");
      f.name = std::string(name);
      if (!is_carried_name(f.name) || is_left_out_of_backup(f.name))
        return lines.fail("'" + f.name + "' is no name of a file a backup carries");
      // Lower case makes "A.xxx" and "a.xxx" the same name, so the second is refused.
      if (!names.insert(lower_case(f.name)).second) return lines.fail("'" + f.name + "' is listed twice");
      out->files.push_back(std::move(f));
    } else if (word == "end") {
      int64_t count = 0;
      if (!parse_count(rest, &count) || count != static_cast<int64_t>(out->files.size()))
        return lines.fail("its count differs from the files it lists");
      return lines.at_end();
    } else {
      return lines.fail("not a line of a manifest");
    }
  }
}

// Hashes go straight into *manifest, so after false the files before the bad line already have
// theirs.
bool parse_hashes(std::string_view text, const FileHash& manifest_hash, Manifest* manifest, std::string* why) {
  LineReader lines(text, "hashes", why);
  std::string_view line;
  if (!lines.next(&line)) return false;
  if (line != kHashesFirstLine) return lines.fail("not the hashes of a zarnstore backup");
  if (!lines.next(&line)) return false;
  if (line != "manifest " + hash_hex(manifest_hash)) return lines.fail("the manifest differs from the one they were made for");
  size_t n = 0;
  for (;;) {
    if (!lines.next(&line)) return false;
    const auto [word, rest] = split_word(line);
    if (word == "file") {
      const auto [hash_part, name] = split_word(rest);
      const std::optional<FileHash> hash = hash_of_hex(hash_part);
      if (!hash) return lines.fail("not a hash of 32 hex digits");
      // The bound is tested first, since n may already be past the last file when a surplus line
      // comes.
      if (n >= manifest->files.size() || manifest->files[n].name != name)
        return lines.fail(std::string("'").append(name).append("' is not the next file of the manifest"));
      manifest->files[n++].hash = *hash;
    } else if (word == "end") {
      int64_t count = 0;
      // Both comparisons are needed: with 12 files in the manifest, 11 lines closed by "end 11"
      // agree with their own count but not with the manifest.
      if (!parse_count(rest, &count) || count != static_cast<int64_t>(n) || n != manifest->files.size())
        return lines.fail("its count differs from the files of the manifest");
      return lines.at_end();
    } else {
      return lines.fail("not a line of the hashes");
    }
  }
}

}  // namespace zarn
