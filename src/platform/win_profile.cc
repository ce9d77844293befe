// The user profile on this host: a WIN.INI-style text file of [sections] and
// key=value lines, the Windows version word and the message box.
//
// The file is ZARN_WININI when set, else
// ${XDG_CONFIG_HOME:-$HOME/.config}/zarn/win.ini. Section and key names are
// compared without regard to ASCII case. LF and CR LF files are both read;
// a changed file is written into a temporary file in the same folder that is
// then renamed over the old one, so that a crash never leaves half a
// profile. Lines the change does not touch (other sections, their keys,
// comments) keep their bytes, line ends included; lines it adds take CR LF
// when the file has any CR LF line or is new, else LF.
//
// The rename would put a regular file in the place of whatever the name
// stands for, so a profile that is not a regular file (a device, a named
// pipe, a folder) is left alone and not even opened: opening a pipe waits
// for a writer, and opening some devices does something by itself.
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

// One line of the file: its text and the line end it came with ("\r\n",
// "\n", or nothing on a last line without one).
struct Line {
  std::string text;
  std::string end;
  bool operator==(const Line&) const = default;
};

struct Profile {
  std::vector<Line> lines;
  std::string line_end = "\r\n";  // for the lines a change adds
};

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

ProfileChange failed(HostError error, std::string reason) {
  ProfileChange change;
  change.error = error;
  change.reason = std::move(reason);
  return change;
}

// `what` and the text of errno.
ProfileChange failed_errno(const std::string& what) {
  int e = errno;
  return failed(from_errno(e), what + std::strerror(e));
}

ProfileChange not_regular(mode_t mode) {
  ProfileChange change = failed(HostError::invalid, std::string("it is ") + kind_of(mode) + ", not a regular file");
  change.not_regular = true;
  return change;
}

// The file as lines. A missing file has none.
ProfileChange read_profile(const std::string& path, Profile* profile) {
  *profile = Profile{};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A folder of the path that is missing or is a file: the profile is
    // missing, and a write says why it cannot make it.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return failed_errno("cannot examine it: ");
  }
  if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  // Without blocking, and checked again once open: the name may stand for a
  // pipe by now.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed_errno("cannot read it: ");
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_regular(st.st_mode);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ProfileChange change = failed_errno("cannot read it: ");
      ::close(fd);
      return change;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  bool any_crlf = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    Line line;
    if (end == std::string::npos) {
      line.text = text.substr(start);
      start = text.size();
    } else {
      size_t stop = (end > start && text[end - 1] == '\r') ? end - 1 : end;
      line.text = text.substr(start, stop - start);
      line.end = text.substr(stop, end + 1 - stop);
      any_crlf = any_crlf || line.end == "\r\n";
      start = end + 1;
    }
    profile->lines.push_back(std::move(line));
  }
  // A file that exists and has no CR LF line, even an empty one, is an LF file.
  if (!any_crlf) profile->line_end = "\n";
  return {};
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
bool find_section(const std::vector<Line>& lines, std::string_view section, size_t from, size_t* begin,
                  size_t* end) {
  for (size_t i = from; i < lines.size(); ++i) {
    std::string_view name;
    if (!section_header(lines[i].text, &name) || !same_name(name, section)) continue;
    size_t j = i + 1;
    std::string_view other;
    while (j < lines.size() && !section_header(lines[j].text, &other)) ++j;
    *begin = i;
    *end = j;
    return true;
  }
  return false;
}

bool find_key(const std::vector<Line>& lines, size_t begin, size_t end, std::string_view key, size_t* at) {
  for (size_t i = begin + 1; i < end; ++i) {
    std::string_view k, v;
    if (key_line(lines[i].text, &k, &v) && same_name(k, key)) {
      *at = i;
      return true;
    }
  }
  return false;
}

// Makes the folders of a path that are missing.
ProfileChange make_parent_dirs(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return failed_errno("cannot make folder " + dir + ": ");
  }
  return {};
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

// Writes the lines into a temporary file beside the profile and renames it
// over the profile. The old file's permission bits are kept.
ProfileChange replace_file(const std::string& path, const std::vector<Line>& lines) {
  // A profile reached through a symbolic link is replaced where it lives.
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  mode_t mode;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode);
    // Write access is the owner-write bit, whoever runs the program.
    if (!(st.st_mode & S_IWUSR)) return failed(HostError::access_denied, "it is read-only");
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (ProfileChange made = make_parent_dirs(target); made.error != HostError::ok) return made;
  std::string text;
  for (const Line& line : lines) text += line.text + line.end;

  std::string temp = target + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return failed_errno("cannot make a temporary file beside it: ");
  const std::string written = std::string("cannot write ") + name.data() + ": ";
  ProfileChange change;
  if (::fchmod(fd, mode) != 0 || write_all(fd, text) != HostError::ok || ::fsync(fd) != 0)
    change = failed_errno(written);
  if (::close(fd) != 0 && change.error == HostError::ok) change = failed_errno(written);
  if (change.error == HostError::ok && ::rename(name.data(), target.c_str()) != 0)
    change = failed_errno(std::string("cannot rename ") + name.data() + " over it: ");
  if (change.error != HostError::ok) ::unlink(name.data());
  return change;
}

// Names and values that would break the line structure of the file.
bool fits_a_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

ProfileChange write_profile(const std::string& path, std::string_view section, std::optional<std::string_view> key,
                            std::optional<std::string_view> value) {
  if (section.empty() || !fits_a_line(section) || section.find(']') != std::string_view::npos)
    return failed(HostError::invalid, "the section name does not fit on a section line");
  if (key && (key->empty() || !fits_a_line(*key) || key->find('=') != std::string_view::npos ||
              trim(*key) != *key || key->front() == ';' || key->front() == '['))
    return failed(HostError::invalid, "the key does not fit on a key line");
  if (value && !fits_a_line(*value)) return failed(HostError::invalid, "the value does not fit on one line");

  Profile profile;
  if (ProfileChange read = read_profile(path, &profile); read.error != HostError::ok) return read;
  std::vector<Line>& lines = profile.lines;
  const std::vector<Line> before = lines;
  // A new line goes in at `pos`; a last line without a line end before it
  // gets one.
  auto insert = [&](size_t pos, std::string text) {
    if (pos > 0 && lines[pos - 1].end.empty()) lines[pos - 1].end = profile.line_end;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pos), Line{std::move(text), profile.line_end});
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
    std::string entry = std::string(*key) + "=" + std::string(*value);
    if (!find_section(lines, section, 0, &begin, &end)) {
      insert(lines.size(), "[" + std::string(section) + "]");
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
  // Nothing changed: the file is left as it is (a missing one is not made).
  if (lines == before) return {};
  return replace_file(path, lines);
}

}  // namespace

std::string win_profile_string(std::string_view section, std::string_view key, std::string_view fallback) {
  Profile profile;
  if (read_profile(profile_path(), &profile).error != HostError::ok) return std::string(fallback);
  const std::vector<Line>& lines = profile.lines;
  size_t begin, end, at;
  if (!find_section(lines, section, 0, &begin, &end) || !find_key(lines, begin, end, key, &at))
    return std::string(fallback);
  std::string_view k, v;
  key_line(lines[at].text, &k, &v);
  return std::string(v);
}

ProfileChange win_write_profile_string(std::string_view section, std::optional<std::string_view> key,
                                       std::optional<std::string_view> value) {
  const std::string path = profile_path();
  ProfileChange change = write_profile(path, section, key, value);
  change.path = path;
  return change;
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
