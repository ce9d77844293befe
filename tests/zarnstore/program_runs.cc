/*
 * Builds the command line for a program in the build directory and hands it to run_program; a run
 * that needs its own current folder goes through /bin/sh first.
 */
#include "program_runs.h"

namespace zarn::testing {

ProgramRun run_zarnstore(const std::vector<std::string>& args, const Environment& env, const std::string& folder) {
  const std::string program = std::string(ZARN_BUILD_DIR) + "/zarnstore";
  if (folder.empty()) return run_program(program, args, env);
  // The shell changes into the folder and then becomes zarnstore.
  std::vector<std::string> shell_args = {"-c", "cd \"$0\" && exec \"$@\"", folder, program};
  // The folder becomes $0 and the program starts "$@", so the shell never parses either as script
  // text.
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  return run_program("/bin/sh", shell_args, env);
}

ProgramRun run_drello(const std::vector<std::string>& args, const Environment& env) {
  return run_program(std::string(ZARN_BUILD_DIR) + "/drello", args, env);
}

}  // namespace zarn::testing
