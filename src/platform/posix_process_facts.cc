// What the POSIX host tells of processes: this one's boot, pid namespace,
// pid and start time, whether another of them still runs, and random bytes.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix_error.h"
#include "platform/posix_host.h"

namespace zarn {
namespace {

// A small file of /proc, read whole; nothing (errno kept) when it cannot be.
bool read_small_file(const char* path, std::string* out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  const int e = errno;
  ::close(fd);
  errno = e;
  if (n < 0) return false;
  out->assign(buffer, static_cast<size_t>(n));
  return true;
}

// Field 22 of a /proc/<pid>/stat line (its start time in clock ticks after
// boot), counted after the command name, which may hold blanks and
// parentheses of its own; 0 when the line is not of that form.
uint64_t start_time_of(const std::string& line) {
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  // Field 3 (the state) follows the name; field 22 is 19 fields on.
  size_t at = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (at < line.size() && line[at] == ' ') ++at;
    const size_t end = line.find(' ', at);
    if (field == 22) {
      const std::string text = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
      char* stop = nullptr;
      const unsigned long long v = std::strtoull(text.c_str(), &stop, 10);
      return (stop && stop != text.c_str() && (*stop == '\0' || *stop == '\n')) ? v : 0;
    }
    if (end == std::string::npos) return 0;
    at = end;
  }
  return 0;
}

}  // namespace

HostError PosixHost::process_facts(ProcessFacts* out) {
  *out = ProcessFacts{};
  out->pid = static_cast<int64_t>(::getpid());
  std::string text;
  if (read_small_file("/proc/sys/kernel/random/boot_id", &text)) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    out->boot_id = text;
  }
  struct stat ns;
  if (::stat("/proc/self/ns/pid", &ns) == 0) out->pid_namespace = static_cast<uint64_t>(ns.st_ino);
  if (read_small_file("/proc/self/stat", &text)) out->start_time = start_time_of(text);
  return HostError::ok;
}

ProcessPresence PosixHost::process_presence(int64_t pid, uint64_t start_time, std::string* why) {
  why->clear();
  if (pid <= 0 || static_cast<int64_t>(static_cast<pid_t>(pid)) != pid) {
    *why = "no process number was recorded";
    return ProcessPresence::unknown;
  }
  // A signal of 0 is only asked about: ESRCH is the system's own word that
  // no process has the number; EPERM that one has, of another user.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return ProcessPresence::gone;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::string text;
  if (!read_small_file(path.c_str(), &text)) {
    // It ended between the two questions, or /proc hides it (hidepid).
    if (errno == ENOENT && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return ProcessPresence::gone;
    *why = "process " + std::to_string(pid) + " runs, but " + path + " cannot be read (" + std::strerror(errno) +
           "; /proc may hide other users' processes)";
    return ProcessPresence::unknown;
  }
  const uint64_t started = start_time_of(text);
  if (started == 0 || start_time == 0) {
    *why = "the start time of process " + std::to_string(pid) + " cannot be compared";
    return ProcessPresence::unknown;
  }
  return started == start_time ? ProcessPresence::running : ProcessPresence::other_process;
}

HostError PosixHost::random_bytes(void* out, size_t count) {
  auto* p = static_cast<unsigned char*>(out);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::getrandom(p + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return from_errno(errno);
    }
    done += static_cast<size_t>(n);
  }
  return HostError::ok;
}

}  // namespace zarn
