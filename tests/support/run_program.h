// Runs a built program as a user would: with arguments, an environment
// changed for the run only, standard input from a text (not a terminal),
// and its standard output, error stream and exit status captured.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarn::testing {

struct ProgramRun {
  int exit_status = -1;  // -1 when the program did not end normally
  bool timed_out = false;  // it was killed when its time was up
  std::string out;
  std::string err;
  long peak_rss_kib = 0;  // the most memory the program held at once (ru_maxrss)
};

// env: variables set (a value) or removed (nullopt) for this run only.
// timeout_ms: a program still running after so many milliseconds is killed
// (negative: no limit).
// in_child: runs in the child before the program starts (another user's
// run becomes that user there); false ends the child with 126.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
                       const std::string& input = "", int timeout_ms = -1,
                       const std::function<bool()>& in_child = nullptr);

// A program's argument list and environment, made whole before a fork, so
// that the child calls nothing but execve: another thread of the test may
// hold the allocator's lock at the fork, and the child would wait on it for
// ever if it allocated (setenv, a vector of arguments).
class PreparedProgram {
 public:
  PreparedProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::optional<std::string>>>& env);
  PreparedProgram(const PreparedProgram&) = delete;
  PreparedProgram& operator=(const PreparedProgram&) = delete;

  // In a child just forked: starts the program, or exits with 127.
  [[noreturn]] void exec() const;

 private:
  std::vector<std::string> arg_text_, env_text_;
  std::vector<char*> argv_, envp_;
};

}  // namespace zarn::testing
