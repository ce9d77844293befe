/*
 * Starts a program in a forked child with its three standard streams on pipes, and gathers what it
 * writes until both output streams close. The argument and environment arrays are built before the
 * fork, so the child only rewires its descriptors, runs the caller's hook and calls execve. The
 * parent then feeds the input and reads both outputs in one poll loop, which also enforces the
 * deadline. Reaping comes last and fills in the exit status and peak memory.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string_view>

namespace zarn::testing {
namespace {

// An end still at -1 was never opened: if the second pipe fails, only the first pair is closed.
void close_pair(int fds[2]) {
  for (int i = 0; i < 2; ++i)
    if (fds[i] >= 0) ::close(fds[i]);
}

}  // namespace

PreparedProgram::PreparedProgram(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::optional<std::string>>>& env)
    : arg_text_{program} {
  arg_text_.insert(arg_text_.end(), args.begin(), args.end());
  // The test's own environment, less what the run removes or sets anew.
  auto changed = [&](std::string_view entry) {
    // The "=" must follow the name directly: a change to HOME drops "HOME=/root" but keeps
    // "HOMEDIR=/x".
    for (const auto& [name, value] : env)
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=') return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!changed(*e)) env_text_.emplace_back(*e);
  for (const auto& [name, value] : env)
    if (value) env_text_.push_back(name + "=" + *value);
  // Pointers are taken only once both text vectors are complete, since a later push_back could
  // move the strings and leave argv_ and envp_ dangling.
  for (std::string& a : arg_text_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (std::string& e : env_text_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

void PreparedProgram::exec() const {
  ::execve(argv_[0], argv_.data(), envp_.data());
  ::_exit(127);
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
                       const std::string& input, int timeout_ms, const std::function<bool()>& in_child) {
  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) {
    close_pair(in);
    close_pair(out);
    close_pair(err);
    return run;
  }
  const PreparedProgram prepared(program, args, env);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child must drop its copy of in[1] in particular: while any write end is open, its
    // standard input never reaches end of file.
    close_pair(in);
    close_pair(out);
    close_pair(err);
    if (in_child && !in_child()) ::_exit(126);
    prepared.exec();
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return run;
  }
  // A program that ends without reading its input must not stop the test.
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int to_child = in[1];
  // With no input the program sees end of file at once, and poll ignores the entry whose
  // descriptor is -1.
  if (input.empty()) {
    ::close(to_child);
    to_child = -1;
  }
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_reads = 2;
  while (open_reads > 0 || fds[2].fd >= 0) {
    int wait_ms = -1;
    if (timeout_ms >= 0 && !run.timed_out) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // Its output ends when it is gone: the loop then ends as usual.
        ::kill(pid, SIGKILL);
        run.timed_out = true;
      } else {
        wait_ms = static_cast<int>(left.count());
      }
    }
    if (::poll(fds, 3, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed stream may report POLLHUP without POLLIN; the read then returns 0 and the stream
      // is retired.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_reads;
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLHUP | POLLERR))) {
      ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A failed write, such as EPIPE from a program that stopped reading, counts as all written,
      // so the pipe is closed and the loop can end.
      if (n < 0 && errno != EINTR) written = input.size();
      if (written >= input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  std::signal(SIGPIPE, old_pipe);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // Death by a signal, the timeout's SIGKILL included, gives -1; 126 and 127 from the child pass
  // through as ordinary statuses.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_rss_kib = usage.ru_maxrss;
  return run;
}

}  // namespace zarn::testing
