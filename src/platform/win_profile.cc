// The user profile on this host: a WIN.INI-style text file of [sections] and
// key=value lines, the Windows version word and the message box.
//
// The file is ZARN_WININI when set, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/zarn/win.ini. Section and key names are
// compared without regard to ASCII case. LF and CR LF files are both read;
// a changed file is written with CR LF line ends into a temporary file in
// the same folder that is then renamed over the old one, so that a crash
// never leaves half a profile. Lines the change does not touch (other
// sections, their keys, comments) keep their bytes.
#include "platform/win_profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zarn {
namespace {

std::string profile_path() {
  if (const char* p = std::getenv("ZARN_WININI"); p && *p) return p;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.config";
  } else {
    base = ".config";
  }
  return base + "/zarn/win.ini";
}

HostError from_errno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return HostError::not_found;
    case EACCES:
    case EPERM:
    case EROFS: return HostError::access_denied;
    case EISDIR: return HostError::is_directory;
    case ENOSPC:
    case EDQUOT: return HostError::no_space;
    case ENOMEM: return HostError::no_memory;
    default: return HostError::io_error;
  }
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The file as lines without their line ends. A missing file has no lines.
HostError read_lines(const std::string& path, std::vector<std::string>* lines, bool* exists) {
  lines->clear();
  *exists = false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return errno == ENOENT ? HostError::ok : from_errno(errno);
  *exists = true;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return HostError::io_error;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) end = text.size();
    size_t stop = (end > start && text[end - 1] == '\r') ? end - 1 : end;
    lines->emplace_back(text, start, stop - start);
    start = next;
  }
  return HostError::ok;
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

// The lines [begin, end) of the first section of that name; begin is its
// header. false when there is none.
bool find_section(const std::vector<std::string>& lines, std::string_view section, size_t from, size_t* begin,
                  size_t* end) {
  for (size_t i = from; i < lines.size(); ++i) {
    std::string_view name;
    if (!section_header(lines[i], &name) || !same_name(name, section)) continue;
    size_t j = i + 1;
    std::string_view other;
    while (j < lines.size() && !section_header(lines[j], &other)) ++j;
    *begin = i;
    *end = j;
    return true;
  }
  return false;
}

bool find_key(const std::vector<std::string>& lines, size_t begin, size_t end, std::string_view key, size_t* at) {
  for (size_t i = begin + 1; i < end; ++i) {
    std::string_view k, v;
    if (key_line(lines[i], &k, &v) && same_name(k, key)) {
      *at = i;
      return true;
    }
  }
  return false;
}

// Makes the folders of a path that are missing.
HostError make_parent_dirs(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return from_errno(errno);
  }
  return HostError::ok;
}

HostError write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    done += static_cast<size_t>(n);
  }
  return HostError::ok;
}

// Writes the lines with CR LF into a temporary file beside the profile and
// renames it over the profile. The old file's permission bits are kept.
HostError replace_file(const std::string& path, const std::vector<std::string>& lines) {
  // A profile reached through a symbolic link is replaced where it lives.
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  if (HostError e = make_parent_dirs(target); e != HostError::ok) return e;
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";

  std::string temp = target + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return from_errno(errno);
  mode_t mode;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  HostError e = ::fchmod(fd, mode) == 0 ? HostError::ok : from_errno(errno);
  if (e == HostError::ok) e = write_all(fd, text);
  if (e == HostError::ok && ::fsync(fd) != 0) e = from_errno(errno);
  if (::close(fd) != 0 && e == HostError::ok) e = from_errno(errno);
  if (e == HostError::ok && ::rename(name.data(), target.c_str()) != 0) e = from_errno(errno);
  if (e != HostError::ok) ::unlink(name.data());
  return e;
}

// Names and values that would break the line structure of the file.
bool fits_a_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

std::string win_profile_string(std::string_view section, std::string_view key, std::string_view fallback) {
  std::vector<std::string> lines;
  bool exists;
  if (read_lines(profile_path(), &lines, &exists) != HostError::ok) return std::string(fallback);
  size_t begin, end, at;
  if (!find_section(lines, section, 0, &begin, &end) || !find_key(lines, begin, end, key, &at))
    return std::string(fallback);
  std::string_view k, v;
  key_line(lines[at], &k, &v);
  return std::string(v);
}

HostError win_write_profile_string(std::string_view section, std::optional<std::string_view> key,
                                   std::optional<std::string_view> value) {
  if (section.empty() || !fits_a_line(section) || section.find(']') != std::string_view::npos)
    return HostError::invalid;
  if (key && (key->empty() || !fits_a_line(*key) || key->find('=') != std::string_view::npos ||
              trim(*key) != *key || key->front() == ';' || key->front() == '['))
    return HostError::invalid;
  if (value && !fits_a_line(*value)) return HostError::invalid;

  const std::string path = profile_path();
  std::vector<std::string> lines;
  bool exists;
  if (HostError e = read_lines(path, &lines, &exists); e != HostError::ok) return e;
  const std::vector<std::string> before = lines;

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
    std::string entry = std::string(*key) + "=" + std::string(*value);
    if (!find_section(lines, section, 0, &begin, &end)) {
      lines.push_back("[" + std::string(section) + "]");
      lines.push_back(entry);
    } else if (find_key(lines, begin, end, *key, &at)) {
      lines[at] = entry;
    } else {
      // After the section's last non-blank line, before the blank lines
      // that separate it from the next section.
      size_t pos = end;
      while (pos > begin + 1 && trim(lines[pos - 1]).empty()) --pos;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pos), entry);
    }
  }
  // Nothing changed: the file is left as it is (a missing one is not made).
  if (lines == before) return HostError::ok;
  return replace_file(path, lines);
}

uint16_t win_version() {
  // "major.minor" in decimal ("3.95": major 3, minor 95); 3.10 otherwise.
  uint16_t fallback = 0x0A03;
  const char* v = std::getenv("ZARN_WINVER");
  if (!v || !(*v >= '0' && *v <= '9')) return fallback;
  char* end;
  errno = 0;
  long major = std::strtol(v, &end, 10);
  if (end == v || *end != '.' || errno != 0 || major < 0 || major > 255) return fallback;
  const char* minor_text = end + 1;
  if (!(*minor_text >= '0' && *minor_text <= '9')) return fallback;
  long minor = std::strtol(minor_text, &end, 10);
  if (end == minor_text || *end != '\0' || errno != 0 || minor < 0 || minor > 255) return fallback;
  return static_cast<uint16_t>(major | (minor << 8));
}

void win_message_box(std::string_view title, std::string_view text) {
  std::string line = std::string(title) + ": " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  // Like the box's OK button: wait for Enter, but only when someone can press it.
  if (::isatty(STDIN_FILENO)) {
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
  }
}

}  // namespace zarn
