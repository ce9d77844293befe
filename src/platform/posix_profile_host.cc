// The profile file is read whole and, when a change changes it, written
// whole into a temporary file in the same folder that is then renamed over
// the old one, so that a crash never leaves half a profile.
//
// The rename would put a regular file in the place of whatever the name
// stands for, so a profile that is not a regular file (a device, a named
// pipe, a folder) is left alone and not even opened: opening a pipe waits
// for a writer, and opening some devices does something by itself.
//
// The profile is named by a host path, not a DOS one, and what the user is
// told carries the C library's own words, so the file is reached here with
// the POSIX calls (through the same open-file and errno pieces as the
// file-system host) rather than through the file-system face.
#include "platform/posix_profile_host.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/posix_error.h"
#include "platform/posix_file.h"
#include "platform/profile_lines.h"

namespace zarn {
namespace {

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
ProfileChange read_profile(const std::string& path, ProfileLines* profile) {
  *profile = ProfileLines{};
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
  File file(std::make_unique<PosixFile>(fd));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return not_regular(st.st_mode);
  std::string text;
  char buffer[4096];
  for (;;) {
    const int64_t n = file.read(buffer, sizeof buffer);
    if (n < 0) return failed_errno("cannot read it: ");
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  *profile = parse_profile(text);
  return {};
}

// Makes the folders of a path that are missing.
ProfileChange make_parent_dirs(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return failed_errno("cannot make folder " + dir + ": ");
  }
  return {};
}

// A temporary file's name, removed again unless it was renamed into place.
struct TemporaryName {
  std::vector<char> name;
  bool kept = false;
  ~TemporaryName() {
    if (!kept) ::unlink(name.data());
  }
};

// Writes the lines into a temporary file beside the profile and renames it
// over the profile. The old file's permission bits are kept.
ProfileChange replace_file(const std::string& path, const ProfileLines& profile) {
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
  const std::string text = profile_text(profile);

  const std::string pattern = target + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return failed_errno("cannot make a temporary file beside it: ");
  TemporaryName temp{std::move(name)};
  const std::string written = std::string("cannot write ") + temp.name.data() + ": ";
  File file(std::make_unique<PosixFile>(fd));
  if (::fchmod(fd, mode) != 0 || file.write(text.data(), text.size()) != static_cast<int64_t>(text.size()) ||
      file.sync() != HostError::ok) {
    ProfileChange change = failed_errno(written);
    file.close();
    return change;
  }
  if (file.close() != HostError::ok) return failed_errno(written);
  if (::rename(temp.name.data(), target.c_str()) != 0)
    return failed_errno(std::string("cannot rename ") + temp.name.data() + " over it: ");
  temp.kept = true;
  return {};
}

}  // namespace

std::string PosixProfileHost::profile_path() {
  auto set = [this](const char* name) {
    std::optional<std::string> v = system_.env(name);
    if (v && v->empty()) v.reset();
    return v;
  };
  if (std::optional<std::string> p = set("ZARN_WININI")) return *p;
  std::string base;
  if (std::optional<std::string> x = set("XDG_CONFIG_HOME")) {
    base = *x;
  } else if (std::optional<std::string> h = set("HOME")) {
    base = *h + "/.config";
  } else {
    base = ".config";
  }
  return base + "/zarn/win.ini";
}

std::string PosixProfileHost::profile_string(std::string_view section, std::string_view key,
                                             std::string_view fallback) {
  ProfileLines profile;
  if (read_profile(profile_path(), &profile).error != HostError::ok) return std::string(fallback);
  return profile_value(profile, section, key).value_or(std::string(fallback));
}

ProfileChange PosixProfileHost::write_profile_string(std::string_view section, std::optional<std::string_view> key,
                                                     std::optional<std::string_view> value) {
  const std::string path = profile_path();
  ProfileChange change;
  ProfileLines profile;
  if (std::optional<std::string> refused = refused_change(section, key, value)) {
    change = failed(HostError::invalid, *refused);
  } else if (change = read_profile(path, &profile); change.error == HostError::ok) {
    // Nothing changed: the file is left as it is (a missing one is not made).
    if (apply_change(profile, section, key, value)) change = replace_file(path, profile);
  }
  change.path = path;
  return change;
}

uint16_t PosixProfileHost::windows_version() {
  const uint16_t fallback = 0x0A03;
  const std::optional<std::string> text = system_.env("ZARN_WINVER");
  if (!text) return fallback;
  const char* v = text->c_str();
  if (!(*v >= '0' && *v <= '9')) return fallback;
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

void PosixProfileHost::message_box(std::string_view title, std::string_view text) {
  std::string line = std::string(title) + ": " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (::isatty(STDIN_FILENO)) {
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
  }
}

}  // namespace zarn
