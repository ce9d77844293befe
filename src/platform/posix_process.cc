// What the POSIX host's process has around it: the console streams, the
// environment and the user's locale, the code page, the clock and memory.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/posix_error.h"
#include "platform/posix_file.h"
#include "platform/posix_host.h"

namespace zarn {

const char* PosixHost::env_text(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

std::optional<std::string> PosixHost::env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

bool PosixHost::locale_is_utf8() {
  // A locale object of its own, so that the program's global locale (and
  // with it every ctype and printf call) stays "C".
  locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) {
    // A locale named but not installed here: its name tells what the user's
    // terminal speaks.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = env_text(name);
      if (v == nullptr) continue;
      std::string lowered(v);
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lowered.find(".utf-8") != std::string::npos || lowered.find(".utf8") != std::string::npos;
    }
    return false;
  }
  const char* codeset = ::nl_langinfo_l(CODESET, user);
  const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  ::freelocale(user);
  return utf8;
}

bool PosixHost::global_code_page(int* code_page) {
  // Every conversion of a name asks; the environment is read once, so that
  // a run costs one look-up and keeps one answer however many names it
  // converts.
  if (!code_page_read_) {
    code_page_read_ = true;
    if (const char* v = env_text("ZARN_CODEPAGE")) {
      char* end = nullptr;
      const long n = std::strtol(v, &end, 10);
      if (end != v && *end == '\0' && n > 0 && n <= 65535) code_page_ = static_cast<int>(n);
    }
  }
  if (!code_page_) return false;
  *code_page = *code_page_;
  return true;
}

std::string PosixHost::local_time_text() {
  time_t now = ::time(nullptr);
  struct tm t;
  ::localtime_r(&now, &t);
  char buf[32];
  if (!::asctime_r(&t, buf)) return std::string();
  return buf;
}

void PosixHost::write_console(ConsoleStream stream, std::string_view text) {
  if (stream == ConsoleStream::out) {
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else {
    // Keep the two streams in the order the program wrote them.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

bool PosixHost::is_terminal(ConsoleStream stream) {
  return ::isatty(stream == ConsoleStream::out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void PosixHost::request_quit(int) {
  // A terminal has no window to close; the output stays where it was.
  std::fflush(stdout);
}

HostError PosixHost::open_standard(StandardStream stream, File* out) {
  std::fflush(stdout);
  const int fd = ::fcntl(stream == StandardStream::input ? STDIN_FILENO : STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return from_errno(errno);
  *out = File(std::make_unique<PosixFile>(fd));
  return HostError::ok;
}

void PosixHost::pause(int milliseconds) {
  struct timespec left = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal that is caught cuts the wait short: it goes on for the rest.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

Memory PosixHost::allocate(size_t bytes) { return Memory(static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1))); }


}  // namespace zarn
