/*
 * Starts a program as the child of a new pseudo-terminal and collects what it writes until the
 * terminal closes or the time is up. Either way the child is then waited for, so no zombie
 * remains.
 */
#include "support/terminal_run.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace zarn::testing {

ProgramRun run_program_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                                   int timeout_ms) {
  ProgramRun run;
  struct termios raw;
  ::cfmakeraw(&raw);
  int master = -1;
  // Prepared before the fork, so that the child has nothing left to do but exec.
  const PreparedProgram prepared(program, args, env);
  const pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
  if (pid < 0) return run;
  if (pid == 0) prepared.exec();

  // The terminal's side gives EIO once the program and every copy of its
  // end are gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[4096];
  for (;;) {
    // Worked out anew each round from a fixed deadline, so steady output or interrupted calls do
    // not extend the time allowed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      run.timed_out = true;
      break;
    }
    struct pollfd p = {master, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that timed out goes back to the top, where the spent time leads to the kill.
    if (ready <= 0) continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.out.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal, the timeout's SIGKILL included, gives -1.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace zarn::testing
