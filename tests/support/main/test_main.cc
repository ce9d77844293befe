// The entry of every test program: each runs in a world of its own, so that
// no test reads or changes the real home, default store, settings or
// profile of whoever runs the suite, and none depends on them.
//
// Before any test: HOME and the XDG folders point into a fresh temporary
// folder, the current folder is a fresh empty one (zarn.ini is looked for
// there first), and every variable the programs read is cleared (the drives,
// the network drives, the code page, the profile and Windows version, the
// product root, message and help folders, the lock identity NAME/name).
// Tests that need a drive or a variable set it themselves.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/skips.h"

extern char** environ;

namespace {

bool read_by_the_programs(std::string_view name) {
  return name.substr(0, 4) == "ZARN" || name == "NAME" || name == "name";
}

void clear_program_variables() {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (read_by_the_programs(name)) names.emplace_back(name);
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

// Everything below the folder, also what a test left without write or
// search permission for its owner.
void remove_tree(const std::filesystem::path& root) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(root, ec);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zarn::testing::note_skip_policy();

  const char* tmp = ::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zarn-tests-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    std::perror("cannot make the tests' temporary home");
    return 1;
  }
  const std::filesystem::path root = templ;
  for (const char* sub : {"home", "data", "config", "cache", "state", "work"})
    std::filesystem::create_directory(root / sub);
  clear_program_variables();
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  if (::chdir((root / "work").c_str()) != 0) {
    std::perror("cannot enter the tests' temporary folder");
    return 1;
  }

  const int result = RUN_ALL_TESTS();
  if (::chdir("/") != 0) std::perror("cannot leave the tests' temporary folder");
  remove_tree(root);
  return result;
}
