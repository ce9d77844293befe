// Runs a piece of a test in a child process of its own, as another program
// of the family would run beside this one.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace zarn::testing
