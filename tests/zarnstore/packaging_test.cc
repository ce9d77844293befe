// The manual pages render, and the install rules and the Debian package
// carry the programs and the pages. Skipped, saying so, where man, col,
// cmake, cpack or dpkg are not on the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_drive.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;

const std::vector<std::string> kPages = {"drello", "zarnstore", "sense", "raldex"};
const std::vector<std::string> kPrograms = {"drello", "zarnstore", "sense", "raldex"};

bool have_command(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command; gives its exit status, its output and errors in *out.
int shell(const std::string& command, std::string* out) {
  TempDir dir;
  const std::string file = dir.path() + "/output";
  const int raw = std::system(("{ " + command + " ; } >" + shell_quoted(file) + " 2>&1").c_str());
  std::vector<uint8_t> bytes = zarn::testing::read_host_file(file);
  out->assign(bytes.begin(), bytes.end());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Rendered text with every run of blanks and line ends made one blank, as
// justification spreads words apart.
std::string single_spaced(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n';
    if (!blank) {
      out += c;
    } else if (out.empty() || out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

std::string page_path(const std::string& name) { return std::string(ZARN_SOURCE_DIR) + "/man/" + name + ".1"; }

// The programs of this build; zarnstore is always among them.
std::vector<std::string> built_programs() {
  std::vector<std::string> built;
  for (const std::string& p : kPrograms) {
    if (fs::exists(std::string(ZARN_BUILD_DIR) + "/" + p)) built.push_back(p);
  }
  return built;
}

TEST(ManualPages, RenderWithoutWarningsAndCoverTheirSections) {
  if (!have_command("man") || !have_command("col")) GTEST_SKIP() << "man or col is not installed";
  for (const std::string& name : kPages) {
    SCOPED_TRACE(name);
    std::string warnings;
    ASSERT_EQ(shell("LC_ALL=C MANWIDTH=80 man --warnings -l " + shell_quoted(page_path(name)) + " 2>&1 >/dev/null", &warnings), 0);
    EXPECT_EQ(warnings, "");
    std::string text;
    ASSERT_EQ(shell("LC_ALL=C MANWIDTH=200 man -l " + shell_quoted(page_path(name)) + " | col -b", &text), 0);
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "ENVIRONMENT"}) {
      EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
  }
}

TEST(ManualPages, NameTheHostConventionsEachProgramReads) {
  if (!have_command("man") || !have_command("col")) GTEST_SKIP() << "man or col is not installed";
  struct Case {
    std::string page;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"drello",
       {"ZARN_DRIVE_L", "ZARN_NETWORK_DRIVES", "ZARN_CODEPAGE", "ZARNENV", "ZARNMSG", "ZARNHELP", "NAME, name",
        "groupctl.xxx", "lock.xxx", "zarn.ini", "TO=", "DOS=", "DWG=", "OPT=", "MSG=", "DM=", "/<user>00.xxx",
        "smith00.xxx"}},
      {"zarnstore",
       {"ZARN_DRIVE_L", "ZARN_NETWORK_DRIVES", "ZARN_CODEPAGE", "ZARNENV", "ZARNMSG, ZARNHELP", "NAME, name",
        "zarnstore list", "zarnstore export", "zarnstore check", "zarnstore settings", "64", "<user>00.xxx",
        "smith00.xxx", "each model's line ends with \" TARGET OPEN ERROR.\"", "zarnstore import", "--dry-run",
        "--replace", "--quiet", "--json", "--tsv", "name_hex", "\"summary\"", "skipped as a duplicate"}},
      {"sense", {"ZARN_WININI", "ZARN_WINVER", "OS", "qel-zarn", "os-version", "WNT", "W95", "W31"}},
      {"raldex", {"ZARN_WININI", "qel-zarn", "Always 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    std::string text;
    ASSERT_EQ(shell("LC_ALL=C MANWIDTH=200 man -l " + shell_quoted(page_path(c.page)) + " | col -b", &text), 0);
    text = single_spaced(text);
    for (const std::string& w : c.words) EXPECT_NE(text.find(w), std::string::npos) << w;
  }
}

// The quick start names every build option, with the form that sets it.
TEST(Readme, NamesEveryBuildOption) {
  const std::vector<uint8_t> lists = zarn::testing::read_host_file(std::string(ZARN_SOURCE_DIR) + "/CMakeLists.txt");
  const std::vector<uint8_t> readme = zarn::testing::read_host_file(std::string(ZARN_SOURCE_DIR) + "/README.md");
  const std::string cmake(lists.begin(), lists.end());
  const std::string text(readme.begin(), readme.end());
  int options = 0;
  for (size_t at = cmake.find("\noption("); at != std::string::npos; at = cmake.find("\noption(", at + 1)) {
    const size_t name = at + 8;
    const std::string option = cmake.substr(name, cmake.find_first_of(" )", name) - name);
    ++options;
    SCOPED_TRACE(option);
    EXPECT_NE(text.find("-D" + option + "="), std::string::npos);
  }
  EXPECT_GT(options, 0);
}

// What a prefix must hold after the install: the built programs, executable,
// and every page.
void expect_installed(const std::string& prefix) {
  for (const std::string& p : built_programs()) {
    const fs::path program = fs::path(prefix) / "bin" / p;
    EXPECT_TRUE(fs::exists(program)) << program;
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none) << program;
  }
  for (const std::string& name : kPages) {
    const fs::path page = fs::path(prefix) / "share/man/man1" / (name + ".1");
    EXPECT_TRUE(fs::exists(page)) << page;
  }
}

TEST(Packaging, InstallPutsProgramsAndPagesUnderThePrefix) {
  if (!have_command("cmake")) GTEST_SKIP() << "cmake is not installed";
  TempDir prefix;
  std::string log;
  ASSERT_EQ(shell("cmake --install " + shell_quoted(ZARN_BUILD_DIR) + " --prefix " + shell_quoted(prefix.path()), &log), 0) << log;
  expect_installed(prefix.path());
}

TEST(Packaging, DebianPackageHoldsProgramsAndPages) {
  if (!have_command("cpack") || !have_command("dpkg")) GTEST_SKIP() << "cpack or dpkg is not installed";
  TempDir out;
  std::string log;
  ASSERT_EQ(shell("cd " + shell_quoted(out.path()) + " && cpack -G DEB --config " +
                      shell_quoted(std::string(ZARN_BUILD_DIR) + "/CPackConfig.cmake"),
                  &log),
            0)
      << log;
  std::string deb;
  for (const auto& e : fs::directory_iterator(out.path())) {
    if (e.path().extension() == ".deb") deb = e.path().string();
  }
  ASSERT_FALSE(deb.empty()) << log;
  const std::string unpacked = out.path() + "/unpacked";
  ASSERT_EQ(shell("dpkg -x " + shell_quoted(deb) + " " + shell_quoted(unpacked), &log), 0) << log;
  expect_installed(unpacked + "/usr");
  std::string info;
  ASSERT_EQ(shell("dpkg-deb -f " + shell_quoted(deb) + " Package Version", &info), 0);
  EXPECT_NE(info.find("Package: zarn"), std::string::npos) << info;
  EXPECT_NE(info.find("Version: 14.0.416"), std::string::npos) << info;
}

}  // namespace
}  // namespace zarn
