// Runs a built program with its standard output and error stream on a
// pseudo-terminal, as a user at a terminal runs it. The terminal is raw: it
// passes the program's bytes as they are (no CR added to line ends).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"

namespace zarn::testing {

// What the terminal received from both streams, in `out`; `err` stays empty.
// A program still running after timeout_ms is killed.
ProgramRun run_program_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {},
                                   int timeout_ms = 20000);

}  // namespace zarn::testing
