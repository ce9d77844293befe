// Runs a piece of a test in a child process of its own, as another program
// of the family would run beside this one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace zarn::testing {

// Runs fn in a forked child and gives the child's exit status (99 when it
// did not exit normally). fn returns the status the child exits with.
template <typename Fn>
int in_child(Fn fn) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Runs `start` in another process, which then stays alive, holding what
// start took (a group lock, an open file), until release() or the end of
// the scope. started() tells whether start returned true there.
class HeldInOtherProcess {
 public:
  explicit HeldInOtherProcess(const std::function<bool()>& start) {
    // Not inherited by programs that a test starts meanwhile: one holding
    // the stop pipe open would keep this process (and what it holds) alive.
    int ready[2], stop[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(stop, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      char answer = start() ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      char c;
      while (::read(stop[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char answer = 'n';
    started_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~HeldInOtherProcess() { release(); }
  HeldInOtherProcess(const HeldInOtherProcess&) = delete;
  HeldInOtherProcess& operator=(const HeldInOtherProcess&) = delete;

  bool started() const { return started_; }
  // The other process's number.
  pid_t pid() const { return pid_; }
  // Kills the other process (SIGKILL), as a crash ends it: it lets nothing
  // go but what the system takes from a dead process.
  void kill_now() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    release();
  }
  // Ends the other process; what it held goes with it.
  void release() {
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool started_ = false;
};

// Another process that holds a host file open with a plain open (no lock, no
// sharing mode), as a file server holds the file a client has open, until
// release() or the end of the scope. opened() tells whether its open worked.
class OpenInOtherProcess : public HeldInOtherProcess {
 public:
  explicit OpenInOtherProcess(const std::string& host_path, int flags = O_RDONLY)
      : HeldInOtherProcess([&] { return ::open(host_path.c_str(), flags | O_CLOEXEC) >= 0; }) {}
  bool opened() const { return started(); }
};

}  // namespace zarn::testing
