// Runs a built program as a user would: its arguments, the folder it starts
// in, extra environment variables; gives its exit status and what it wrote
// on standard output and the error stream.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarn::testing {

struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

struct ProgramOptions {
  std::string working_dir;  // empty: the test's own
  // Variables set (a value) or removed (nullopt) for the program only.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// `program` is a host path; `args` are arguments 1 on (argument 0 is the
// program's path).
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const ProgramOptions& options = {});

}  // namespace zarn::testing
