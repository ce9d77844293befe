// The manual pages render, and the install rules and the Debian package
// carry the programs, the pages, the documents and the bash completion.
// Skipped, saying so, where man, col, cmake, cpack, dpkg, gzip, readelf or
// lintian are not on the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_drive.h"
#include "support/skips.h"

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
  if (!have_command("man") || !have_command("col")) ZARN_SKIP_MISSING("man or col is not installed");
  for (const std::string& name : kPages) {
    SCOPED_TRACE(name);
    std::string warnings;
    ASSERT_EQ(shell("LC_ALL=C MANWIDTH=80 man --warnings -l " + shell_quoted(page_path(name)) + " 2>&1 >/dev/null", &warnings), 0);
    EXPECT_EQ(warnings, "");
    std::string text;
    ASSERT_EQ(shell("LC_ALL=C MANWIDTH=200 man -l " + shell_quoted(page_path(name)) + " | col -b", &text), 0);
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "FILES", "ENVIRONMENT", "EXAMPLES"}) {
      EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
  }
}

TEST(ManualPages, NameTheHostConventionsEachProgramReads) {
  if (!have_command("man") || !have_command("col")) ZARN_SKIP_MISSING("man or col is not installed");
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
        "smith00.xxx", "zarnstore --version", "each model's line ends with \" TARGET OPEN ERROR.\"", "--json",
        "--tsv", "name_hex", "\\x1b", "zarnstore models c:grp1,smith --json", "zarnstore import", "--dry-run",
        "--replace", "--quiet", "\"summary\"", "skipped as a duplicate"}},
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

std::string file_text(const std::string& path) {
  const std::vector<uint8_t> bytes = zarn::testing::read_host_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// The bytes a gzip file holds, through gzip itself; "" when it is no gzip file.
std::string gunzipped(const std::string& path) {
  std::string text;
  return shell("gzip -dc " + shell_quoted(path), &text) == 0 ? text : "";
}

// The project version of CMakeLists.txt, "14.0.416".
std::string project_version() {
  const std::string lists = file_text(std::string(ZARN_SOURCE_DIR) + "/CMakeLists.txt");
  const size_t at = lists.find(" VERSION ", lists.find("project("));
  return lists.substr(at + 9, lists.find(' ', at + 9) - at - 9);
}

// What a prefix must hold after the install: the built programs, executable;
// every page, compressed without a name or a time in the gzip header (so
// that a rebuild gives the same bytes); the bash completion under the name
// bash-completion loads it by; the copyright, the changelog and the examples.
void expect_installed(const std::string& prefix) {
  for (const std::string& p : built_programs()) {
    const fs::path program = fs::path(prefix) / "bin" / p;
    EXPECT_TRUE(fs::exists(program)) << program;
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none) << program;
  }
  for (const std::string& name : kPages) {
    SCOPED_TRACE(name);
    const std::string page = prefix + "/share/man/man1/" + name + ".1.gz";
    EXPECT_FALSE(fs::exists(prefix + "/share/man/man1/" + name + ".1"));
    ASSERT_TRUE(fs::exists(page)) << page;
    EXPECT_EQ(gunzipped(page), file_text(page_path(name)));
    const std::vector<uint8_t> head = zarn::testing::read_host_file(page);
    ASSERT_GE(head.size(), 10u);
    EXPECT_EQ(head[3] & 0x08, 0) << "file name stored";
    EXPECT_EQ(std::vector<uint8_t>(head.begin() + 4, head.begin() + 8), std::vector<uint8_t>(4, 0)) << "time stored";
  }
  EXPECT_EQ(file_text(prefix + "/share/bash-completion/completions/zarnstore"),
            file_text(std::string(ZARN_SOURCE_DIR) + "/completions/zarnstore.bash"));
  const std::string doc = prefix + "/share/doc/zarn/";
  EXPECT_EQ(file_text(doc + "copyright").rfind(
                "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
            0u);
  EXPECT_EQ(gunzipped(doc + "changelog.gz").rfind("zarn (" + project_version() + ") ", 0), 0u);
  for (const char* example : {"parts.dat", "parts_v1r5.dat", "parts_virnax1.dat"}) {
    EXPECT_EQ(file_text(doc + "examples/" + example), file_text(std::string(ZARN_SOURCE_DIR) + "/examples/" + example))
        << example;
  }
}

TEST(Packaging, InstallPutsProgramsPagesAndDocumentsUnderThePrefix) {
  if (!have_command("cmake") || !have_command("gzip")) ZARN_SKIP_MISSING("cmake or gzip is not installed");
  TempDir prefix;
  std::string log;
  ASSERT_EQ(shell("cmake --install " + shell_quoted(ZARN_BUILD_DIR) + " --prefix " + shell_quoted(prefix.path()), &log), 0) << log;
  expect_installed(prefix.path());
}

#ifdef ZARN_SANITIZED
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

// One package for all the tests of it: cpack takes seconds. A package of
// the sanitizer build's programs is not what is shipped: the package is
// checked in the plain build, whose programs it holds.
class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (kSanitizedBuild) return;
    if (!have_command("cpack") || !have_command("dpkg") || !have_command("gzip")) return;
    folder_ = new TempDir;
    std::string log;
    if (shell("cd " + shell_quoted(folder_->path()) + " && cpack -G DEB --config " +
                  shell_quoted(std::string(ZARN_BUILD_DIR) + "/CPackConfig.cmake"),
              &log) != 0) {
      log_ = log;
      return;
    }
    for (const auto& e : fs::directory_iterator(folder_->path())) {
      if (e.path().extension() == ".deb") deb_ = e.path().string();
    }
    if (deb_.empty()) log_ = log;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
    deb_.clear();
  }
  void SetUp() override {
    if (kSanitizedBuild) GTEST_SKIP() << "the package is checked in the plain build";
    if (folder_ == nullptr) ZARN_SKIP_MISSING("cpack, dpkg or gzip is not installed");
    ASSERT_FALSE(deb_.empty()) << log_;
  }
  // dpkg-deb with `arguments` on the package; its output.
  static std::string dpkg_deb(const std::string& arguments) {
    std::string out;
    EXPECT_EQ(shell("dpkg-deb " + arguments + " " + shell_quoted(deb_), &out), 0) << out;
    return out;
  }
  // The package unpacked (once); the folder that stands for /.
  static std::string unpacked() {
    const std::string root = folder_->path() + "/unpacked";
    std::string log;
    if (!fs::exists(root)) {
      EXPECT_EQ(shell("dpkg -x " + shell_quoted(deb_) + " " + shell_quoted(root), &log), 0) << log;
    }
    return root;
  }

  static TempDir* folder_;
  static std::string deb_;
  static std::string log_;
};
TempDir* DebianPackage::folder_ = nullptr;
std::string DebianPackage::deb_;
std::string DebianPackage::log_;

TEST_F(DebianPackage, ControlNamesVersionMaintainerAndVersionedDependencies) {
  const std::string info = dpkg_deb("-I");
  EXPECT_NE(info.find("\n Package: zarn\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\n Version: " + project_version() + "\n"), std::string::npos) << info;
  const size_t maintainer = info.find("\n Maintainer: ");
  ASSERT_NE(maintainer, std::string::npos) << info;
  const std::string who = info.substr(maintainer + 14, info.find('\n', maintainer + 1) - maintainer - 14);
  EXPECT_NE(who.find('<'), std::string::npos) << who;
  EXPECT_EQ(who.find(".invalid"), std::string::npos) << who;
  EXPECT_EQ(who.find("localhost"), std::string::npos) << who;

  // Without dpkg-shlibdeps the package names its libraries without versions.
  if (!have_command("dpkg-shlibdeps")) ZARN_SKIP_MISSING("dpkg-shlibdeps (dpkg-dev) is not installed");
  const size_t depends = info.find("\n Depends: ");
  ASSERT_NE(depends, std::string::npos) << info;
  const std::string list = info.substr(depends + 11, info.find('\n', depends + 1) - depends - 11);
  // The C and C++ run-time libraries, each with the least version it needs
  // (a sanitizer's run-time library, in such a build, has none to give).
  for (const char* library : {"libc6 (>= ", "libstdc++6 (>= ", "libgcc-s1 (>= "}) {
    EXPECT_NE(list.find(library), std::string::npos) << list;
  }
}

TEST_F(DebianPackage, ContentsHoldProgramsCompressedPagesDocumentsAndCompletion) {
  const std::string contents = dpkg_deb("-c");
  std::vector<std::string> wanted = {"./usr/share/doc/zarn/copyright", "./usr/share/doc/zarn/changelog.gz",
                                     "./usr/share/doc/zarn/examples/parts.dat",
                                     "./usr/share/bash-completion/completions/zarnstore",
                                     "./usr/share/lintian/overrides/zarn"};
  for (const std::string& p : built_programs()) wanted.push_back("./usr/bin/" + p);
  for (const std::string& name : kPages) wanted.push_back("./usr/share/man/man1/" + name + ".1.gz");
  for (const std::string& w : wanted) EXPECT_NE(contents.find(" " + w + "\n"), std::string::npos) << w;
  for (const std::string& name : kPages) {
    EXPECT_EQ(contents.find(" ./usr/share/man/man1/" + name + ".1\n"), std::string::npos) << name;
  }
  expect_installed(unpacked() + "/usr");
}

// The build folder's programs carry their debug sections (RelWithDebInfo);
// the package's carry neither these nor the symbol table.
TEST_F(DebianPackage, ProgramsAreStripped) {
  if (!have_command("readelf")) ZARN_SKIP_MISSING("readelf is not installed");
  const std::string root = unpacked();
  for (const std::string& p : built_programs()) {
    SCOPED_TRACE(p);
    std::string sections;
    ASSERT_EQ(shell("readelf -S -W " + shell_quoted(root + "/usr/bin/" + p), &sections), 0) << sections;
    EXPECT_NE(sections.find(".text"), std::string::npos);
    EXPECT_EQ(sections.find(".debug_"), std::string::npos);
    EXPECT_EQ(sections.find(".symtab"), std::string::npos);
    EXPECT_EQ(sections.find(" .comment "), std::string::npos);  // the compiler's version strings
  }
}

// The hardening Debian builds its packages with, as the programs show it:
// position independent, relocations bound at start and then read-only,
// the stack protector's check, and the C library's checked calls. sense
// and raldex make no call whose buffer size the compiler knows (the
// package's lintian overrides say so), so only drello and zarnstore can
// show fortified calls.
TEST_F(DebianPackage, ProgramsAreHardened) {
  if (!have_command("readelf")) ZARN_SKIP_MISSING("readelf is not installed");
  const std::string root = unpacked();
  for (const std::string& p : built_programs()) {
    SCOPED_TRACE(p);
    std::string elf;
    ASSERT_EQ(shell("readelf -h -l -d -W " + shell_quoted(root + "/usr/bin/" + p), &elf), 0) << elf;
    std::string symbols;
    ASSERT_EQ(shell("readelf --dyn-syms -W " + shell_quoted(root + "/usr/bin/" + p), &symbols), 0) << symbols;
    const size_t flags_1 = elf.find("(FLAGS_1)");
    ASSERT_NE(flags_1, std::string::npos) << elf;
    const std::string flags = elf.substr(flags_1, elf.find('\n', flags_1) - flags_1);
    EXPECT_NE(elf.find("Type:                              DYN"), std::string::npos) << elf;
    EXPECT_NE(flags.find(" PIE"), std::string::npos) << flags;
    EXPECT_NE(flags.find(" NOW"), std::string::npos) << flags;
    EXPECT_NE(elf.find("(FLAGS)              BIND_NOW"), std::string::npos) << elf;
    EXPECT_NE(elf.find("GNU_RELRO"), std::string::npos) << elf;
    EXPECT_NE(symbols.find(" __stack_chk_fail@"), std::string::npos);
    if (p == "drello" || p == "zarnstore") {
      bool fortified = false;
      for (const char* call : {" __memcpy_chk@", " __snprintf_chk@", " __memset_chk@", " __strcpy_chk@"})
        fortified = fortified || symbols.find(call) != std::string::npos;
      EXPECT_TRUE(fortified) << symbols;
    }
  }
}

// The README's quick start with the package's drello and sample, nothing of
// the build folder on the way.
TEST_F(DebianPackage, UnpackedDrelloRunsTheQuickStart) {
  const std::string root = unpacked();
  zarn::testing::TempDrive drive('C');
  zarn::testing::ProgramRun r =
      zarn::testing::run_program(root + "/usr/bin/drello",
                                 {"t=c:demo,user1", "ds=" + root + "/usr/share/doc/zarn/examples/parts.dat"},
                                 {{"LD_LIBRARY_PATH", std::nullopt}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("WRITING MODEL(S) TO: DEMO, USER1 \n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" SUCCESS.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(drive.path("dravik/demo/user100.xxx")));

  zarn::testing::ProgramRun version = zarn::testing::run_program(root + "/usr/bin/zarnstore", {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "zarnstore Version " + project_version() + "\n");
}

// lintian, pedantic and with its informational tags, has nothing to say
// but the tags the package's overrides accept, each of which it still finds
// (an override that no longer matches is a tag of its own).
TEST_F(DebianPackage, LintianReportsOnlyTheAcceptedTags) {
  if (!have_command("lintian")) ZARN_SKIP_MISSING("lintian is not installed");
  std::string report;
  shell("lintian " + shell_quoted(deb_), &report);
  EXPECT_EQ(report.find("\nE: "), std::string::npos) << report;
  EXPECT_NE(report.rfind("E: ", 0), 0u) << report;

  shell("lintian --pedantic --display-info --show-overrides " + shell_quoted(deb_), &report);
  const std::set<std::string> accepted = {
      "O: zarn: hardening-no-fortify-functions [usr/bin/raldex]",
      "O: zarn: hardening-no-fortify-functions [usr/bin/sense]",
      "O: zarn: spelling-error-in-binary Paramater Parameter [usr/bin/drello]",
      "O: zarn: spelling-error-in-binary Paramater Parameter [usr/bin/zarnstore]",
  };
  std::set<std::string> tags;
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(start, end - start);
    start = end + 1;
    // "running with root privileges is not recommended!" may end the last line.
    if (const size_t root = line.find("running with root privileges"); root != std::string::npos) line.resize(root);
    if (line.size() > 3 && line[1] == ':' && line[2] == ' ' && line[0] != 'N') tags.insert(line);
  }
  EXPECT_EQ(tags, accepted) << report;
}

}  // namespace
}  // namespace zarn
