// Runs of the built programs for the end-to-end tests of zarnstore: zarnstore
// itself (optionally in a given current folder) and drello, which makes the
// stores the tests work on.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"

namespace zarn::testing {

using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// zarnstore with `args`; `folder` becomes its current folder when not empty.
ProgramRun run_zarnstore(const std::vector<std::string>& args, const Environment& env = {},
                         const std::string& folder = "");

// drello with `args` (keyword parameters).
ProgramRun run_drello(const std::vector<std::string>& args, const Environment& env = {});

}  // namespace zarn::testing
