// The profile face of this host: reading, writing and removing keys and
// sections of a WIN.INI-style file, and the Windows version word.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "platform/host.h"
#include "platform/posix_profile_host.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::list_host_dir;
using testing::read_host_file;
using testing::ScopedEnv;
using testing::set_host_file_mode;
using testing::TempDir;
using testing::write_host_file;

// Each test drives one profile host against a win.ini in a temporary folder of its own, named
// through ZARN_WININI. The file does not exist until a test calls put() or a write makes it, so
// tests can start from a missing profile as well as from exact bytes. Tests compare the whole text
// and often the folder's list too, which catches both a stray change and a leftover temporary
// file.
class ProfileFile : public ::testing::Test {
 protected:
  std::string file() const { return dir_.path() + "/win.ini"; }
  void put(const std::string& text) { write_host_file(file(), text); }
  // Reads the raw bytes, so a CR LF that turned into LF, or a lost last line end, shows up in a
  // comparison.
  std::string text() const {
    std::vector<uint8_t> bytes = read_host_file(file());
    return std::string(bytes.begin(), bytes.end());
  }

  TempDir dir_;
  // Must stay below dir_: members are initialized in declaration order, and this path is built
  // from dir_. Some tests set the variable again after profile_ is made and expect the new path to
  // be used, so the host has to look it up at the time of a call.
  ScopedEnv profile_env_{"ZARN_WININI", dir_.path() + "/win.ini"};
  PosixProfileHost profile_{host()};
};

TEST_F(ProfileFile, ReadsKeysOfLfAndCrLfFilesWithoutRegardToCase) {
  struct Case {
    const char* file;
    const char* section;
    const char* key;
    const char* want;
  };
  // Blanks around the section name, the key and the value are dropped, and the last line needs no
  // line end. A key that is present with nothing after the "=" gives an empty string, not the
  // fallback.
  const Case cases[] = {
      {"[qel-zarn]\r\nos-version=W95\r\n", "qel-zarn", "os-version", "W95"},
      {"[qel-zarn]\nos-version=W95\n", "qel-zarn", "os-version", "W95"},
      {"[QEL-Zarn]\nOS-VERSION=WNT", "qel-zarn", "os-version", "WNT"},
      {"  [ qel-zarn ]  \n  os-version  =  W31  \n", "qel-zarn", "os-version", "W31"},
      // The key of another section, a commented-out key, a key that only
      // begins like the one asked for: none of them counts.
      {"[other]\nos-version=W95\n[qel-zarn]\n", "qel-zarn", "os-version", "fallback"},
      {"[qel-zarn]\n;os-version=W95\n", "qel-zarn", "os-version", "fallback"},
      {"[qel-zarn]\nos-version2=W95\n", "qel-zarn", "os-version", "fallback"},
      {"[qel-zarn]\nempty=\n", "qel-zarn", "empty", ""},
  };
  // The same host reads a file that is rewritten for each case, so a host that kept the text of an
  // earlier read would fail here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    put(c.file);
    EXPECT_EQ(profile_.profile_string(c.section, c.key, "fallback"), c.want);
  }
}

TEST_F(ProfileFile, MissingFileGivesTheFallbackAndIsNotMade) {
  EXPECT_EQ(profile_.profile_string("qel-zarn", "os-version", "WNT"), "WNT");
  // Removing from a profile that does not exist counts as success: the section or key is already
  // absent. The empty folder at the end shows that neither a profile nor a temporary file was made
  // for it.
  EXPECT_EQ(profile_.write_profile_string("qel-zarn", std::nullopt, std::nullopt).error, HostError::ok);
  EXPECT_EQ(profile_.write_profile_string("qel-zarn", "os-version", std::nullopt).error, HostError::ok);
  EXPECT_TRUE(list_host_dir(dir_.path()).empty());
}

TEST_F(ProfileFile, WritingAKeyKeepsEverythingElseByteForByte) {
  // The uneven blanks in "load= x.exe " and the comment lines are there on purpose: a writer that
  // parsed the file and printed it again in a tidy form would change them.
  const std::string head = "; profile of this machine\r\n[windows]\r\nload= x.exe \r\n; a comment\r\n\r\n";
  const std::string tail = "\r\n[fonts]\r\nArial=arial.fon\r\n";
  put(head + "[qel-zarn]\r\nother=1\r\nOS-Version=W31\r\n" + tail);

  // The key is found without regard to case, but its line is written anew with the caller's
  // spelling: "OS-Version=W31" becomes "os-version=WNT", in the same place. The section's header
  // line is not rewritten, as the next write, which asks for "QEL-ZARN", shows.
  ASSERT_EQ(profile_.write_profile_string("qel-zarn", "os-version", "WNT").error, HostError::ok);
  EXPECT_EQ(text(), head + "[qel-zarn]\r\nother=1\r\nos-version=WNT\r\n" + tail);

  // A new key goes after the section's last key, before the blank line.
  ASSERT_EQ(profile_.write_profile_string("QEL-ZARN", "third", "3").error, HostError::ok);
  EXPECT_EQ(text(), head + "[qel-zarn]\r\nother=1\r\nos-version=WNT\r\nthird=3\r\n" + tail);
  // Only the profile itself is left in the folder: the temporary file is gone.
  EXPECT_EQ(list_host_dir(dir_.path()), std::vector<std::string>{"win.ini"});
}

TEST_F(ProfileFile, AChangeKeepsTheLineEndsOfTheFile) {
  struct Case {
    const char* name;
    const char* before;
    std::optional<std::string> value;  // os-version of [qel-zarn]; none removes the key
    const char* after;
  };
  // An added line takes CR LF if the file has a CR LF line, and LF otherwise, also in an empty
  // file. If the text before an added line has no line end, it gets one first: "Arial=arial.fon"
  // becomes "Arial=arial.fon\n" before "[qel-zarn]". A replaced line keeps its own ending, even
  // when that is none.
  const Case cases[] = {
      {"LF file, new section at the end", "[windows]\nload=\n\n[fonts]\nArial=arial.fon",
       "W95", "[windows]\nload=\n\n[fonts]\nArial=arial.fon\n[qel-zarn]\nos-version=W95\n"},
      {"LF file, value replaced", "[qel-zarn]\nos-version=W31\nother=1\n", "W95",
       "[qel-zarn]\nos-version=W95\nother=1\n"},
      {"LF file, key removed", "[qel-zarn]\nos-version=WNT\nother=1\n", std::nullopt, "[qel-zarn]\nother=1\n"},
      {"LF file, new key in its section", "[qel-zarn]\nother=1\n\n[b]\n", "W95",
       "[qel-zarn]\nother=1\nos-version=W95\n\n[b]\n"},
      // One CR LF line makes it a CR LF file; the LF lines stay as they are.
      {"mixed file", "[a]\nx=1\r\n[qel-zarn]\nk=1\n", "W95", "[a]\nx=1\r\n[qel-zarn]\nk=1\nos-version=W95\r\n"},
      {"CR LF file without a last line end", "[windows]\r\nload=", "W95",
       "[windows]\r\nload=\r\n[qel-zarn]\r\nos-version=W95\r\n"},
      {"replaced last line without a line end", "[qel-zarn]\nos-version=W31", "W95", "[qel-zarn]\nos-version=W95"},
      {"empty file", "", "W95", "[qel-zarn]\nos-version=W95\n"},
      {"a lone CR inside a line", "[windows]\nload=a\rb\n", "W95",
       "[windows]\nload=a\rb\n[qel-zarn]\nos-version=W95\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.before);
    // No value asks for the key's removal, which differs from an empty value. The view points into
    // the string held by cases, which outlives the call.
    std::optional<std::string_view> value;
    if (c.value) value = *c.value;
    ASSERT_EQ(profile_.write_profile_string("qel-zarn", "os-version", value).error, HostError::ok);
    EXPECT_EQ(text(), c.after);
  }
}

TEST_F(ProfileFile, RemovingASectionTakesAllOfItAndNothingElse) {
  const std::string before = "[windows]\r\nload=\r\n\r\n";
  const std::string after = "[fonts]\r\nArial=arial.fon\r\n";
  // The name stands twice, in different case, with [fonts] between: both sections must go. The
  // comment and the blank line inside the first go with it, while the blank line above its header
  // belongs to [windows] and stays.
  put(before + "[Qel-Zarn]\r\nos-version=WNT\r\n; note\r\nextra=1\r\n\r\n" + after +
      "[qel-zarn]\r\nagain=2\r\n");

  ASSERT_EQ(profile_.write_profile_string("qel-zarn", std::nullopt, std::nullopt).error, HostError::ok);
  EXPECT_EQ(text(), before + after);
  // Once it is gone, removing it again changes nothing.
  ASSERT_EQ(profile_.write_profile_string("qel-zarn", std::nullopt, std::nullopt).error, HostError::ok);
  EXPECT_EQ(text(), before + after);
}

TEST_F(ProfileFile, WriteThenRemoveGivesTheOriginalFileBack) {
  // The text ends with CR LF, so the write adds only the section's own lines and the removal can
  // take back exactly those. This also holds the writer to adding no blank line before a new
  // section.
  const std::string original = "[windows]\r\nload=\r\n\r\n[fonts]\r\nArial=arial.fon\r\n";
  put(original);
  ASSERT_EQ(profile_.write_profile_string("qel-zarn", "os-version", "W31").error, HostError::ok);
  ASSERT_EQ(profile_.write_profile_string("qel-zarn", std::nullopt, std::nullopt).error, HostError::ok);
  EXPECT_EQ(text(), original);
}

TEST_F(ProfileFile, RemovingAKeyLeavesItsSection) {
  put("[qel-zarn]\r\nos-version=WNT\r\nother=1\r\n");
  ASSERT_EQ(profile_.write_profile_string("qel-zarn", "OS-VERSION", std::nullopt).error, HostError::ok);
  EXPECT_EQ(text(), "[qel-zarn]\r\nother=1\r\n");
}

// Each text would read back as something else: the line break would start a section [x], "a=b"
// would be taken as key "a", and the "]" would end the header early. An empty section name is
// refused as well. The file is compared after all four attempts, so a refusal must come before
// anything is written.
TEST_F(ProfileFile, TextsThatWouldBreakTheFileAreRefused) {
  const std::string original = "[qel-zarn]\r\nos-version=WNT\r\n";
  put(original);
  EXPECT_NE(profile_.write_profile_string("qel-zarn", "os-version", "W95\r\n[x]").error, HostError::ok);
  EXPECT_NE(profile_.write_profile_string("qel-zarn", "a=b", "1").error, HostError::ok);
  EXPECT_NE(profile_.write_profile_string("qel]zarn", "k", "1").error, HostError::ok);
  EXPECT_NE(profile_.write_profile_string("", "k", "1").error, HostError::ok);
  EXPECT_EQ(text(), original);
}

TEST_F(ProfileFile, AWriteThatCannotBeDoneLeavesNoFileAndSaysWhy) {
  // The profile's folder would have to be made where a file stands.
  write_host_file(dir_.path() + "/blocker", std::string("x"));
  // Takes the place of the fixture's setting for this test. Because "blocker" is a regular file, a
  // path below it fails with ENOTDIR, whose system text ends the expected reason.
  ScopedEnv env("ZARN_WININI", dir_.path() + "/blocker/win.ini");
  ProfileChange change = profile_.write_profile_string("qel-zarn", "os-version", "WNT");
  EXPECT_EQ(change.error, HostError::not_found);
  // This flag is for a profile name that itself stands for something other than a regular file;
  // here only the folder part of the path is wrong.
  EXPECT_FALSE(change.not_regular);
  EXPECT_EQ(change.path, dir_.path() + "/blocker/win.ini");
  EXPECT_EQ(change.reason, "cannot make a temporary file beside it: Not a directory");
  EXPECT_EQ(list_host_dir(dir_.path()), std::vector<std::string>{"blocker"});
}

TEST_F(ProfileFile, AReadOnlyProfileIsNotWrittenAlsoByRoot) {
  const std::string original = "[qel-zarn]\r\nos-version=W31\r\n";
  put(original);
  // Permission bits do not stop root from writing, and putting a temporary file in place by rename
  // needs rights on the folder, not on the file. The host therefore has to look at the mode itself
  // to refuse.
  set_host_file_mode(file(), 0444);
  ProfileChange change = profile_.write_profile_string("qel-zarn", "os-version", "WNT");
  EXPECT_EQ(change.error, HostError::access_denied);
  EXPECT_EQ(change.reason, "it is read-only");
  EXPECT_EQ(text(), original);
  EXPECT_EQ(testing::host_file_mode(file()), 0444);
  // A change that changes nothing is no write, and no failure.
  EXPECT_EQ(profile_.write_profile_string("qel-zarn", "os-version", "W31").error, HostError::ok);
}

// What the profile name stands for: made in the test's folder. false when
// it cannot be made here (the case is then skipped).
using MakeNode = bool (*)(const std::string& path);

TEST_F(ProfileFile, AProfileThatIsNotARegularFileIsLeftAsItIs) {
  struct Case {
    const char* kind;
    MakeNode make;
    mode_t type;
  };
  const Case cases[] = {
      {"a folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }, S_IFDIR},
      // A copy of the null device, only ever looked at: nothing opens it.
      {"a character device",
       [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0; }, S_IFCHR},
      {"a socket", [](const std::string& p) { return ::mknod(p.c_str(), S_IFSOCK | 0666, 0) == 0; }, S_IFSOCK},
  };
  // All cases use this one path, so each must remove its node before the next can be made.
  const std::string node = dir_.path() + "/node";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Making a device node usually needs privileges, so an ordinary user skips that case. Nothing
    // has been made at this point, so going on without the cleanup below is right.
    if (!c.make(node)) {
      std::printf("skipped: %s cannot be made here (%s)\n", c.kind, std::strerror(errno));
      continue;
    }
    // Named directly and through a symbolic link. (A named pipe is run
    // through the programs, where a wait in an open cannot stop the suite.)
    for (const std::string& name : {node, dir_.path() + "/link"}) {
      // The link is made only on the second pass, once the direct name has been tried.
      if (name != node) {
        ASSERT_EQ(::symlink(node.c_str(), name.c_str()), 0);
      }
      ScopedEnv env("ZARN_WININI", name);
      // With a key this is a write; without one it removes the section. Both must be refused,
      // unlike a removal from a missing profile, which succeeds.
      for (std::optional<std::string_view> key : {std::optional<std::string_view>("os-version"),
                                                  std::optional<std::string_view>()}) {
        ProfileChange change = profile_.write_profile_string("qel-zarn", key, key ? std::optional<std::string_view>("WNT")
                                                                           : std::nullopt);
        EXPECT_NE(change.error, HostError::ok);
        EXPECT_TRUE(change.not_regular);
        EXPECT_EQ(change.reason, std::string("it is ") + c.kind + ", not a regular file");
      }
      // Reading reports no error: it gives the fallback, as for a missing file.
      EXPECT_EQ(profile_.profile_string("qel-zarn", "os-version", "fallback"), "fallback");
    }
    struct stat st;
    // lstat does not follow links, so this checks the node itself: a regular file put in its place
    // would show another type.
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    EXPECT_EQ(list_host_dir(dir_.path()), (std::vector<std::string>{"link", "node"}));
    ::unlink((dir_.path() + "/link").c_str());
    // unlink does not remove a folder, so that case needs rmdir.
    if (c.type == S_IFDIR) {
      ::rmdir(node.c_str());
    } else {
      ::unlink(node.c_str());
    }
  }
}

// With ZARN_WININI unset the profile is zarn/win.ini below XDG_CONFIG_HOME, or below .config in
// HOME when that is unset too. None of these folders exist beforehand. A profile made from nothing
// gets CR LF line ends, whereas an existing empty file gets LF.
TEST(ProfileLocation, DefaultsToTheConfigFolderAndMakesItsFolders) {
  TempDir dir;
  PosixProfileHost profile(host());
  ScopedEnv no_file("ZARN_WININI", std::nullopt);
  {
    ScopedEnv config("XDG_CONFIG_HOME", dir.path() + "/cfg");
    ASSERT_EQ(profile.write_profile_string("qel-zarn", "os-version", "WNT").error, HostError::ok);
    std::vector<uint8_t> bytes = read_host_file(dir.path() + "/cfg/zarn/win.ini");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[qel-zarn]\r\nos-version=WNT\r\n");
  }
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", dir.path() + "/home");
  ASSERT_EQ(profile.write_profile_string("qel-zarn", "os-version", "W95").error, HostError::ok);
  // Reading must arrive at the same default place as writing; the empty fallback cannot be
  // mistaken for the value.
  EXPECT_EQ(profile.profile_string("qel-zarn", "os-version", ""), "W95");
  EXPECT_TRUE(testing::host_file_exists(dir.path() + "/home/.config/zarn/win.ini"));
}

TEST(WindowsVersion, ComesFromZarnWinverOr310) {
  struct Case {
    std::optional<std::string> value;
    uint16_t want;
  };
  // The low byte is the major number and the high byte the minor: "3.95" gives 0x5F03, since 95 is
  // 0x5F. The minor part is a whole number, not a fraction, so "3.1" is 0x0103 and differs from
  // "3.10", 0x0A03. Text that is not exactly two numbers with a dot between, or a minor such as
  // 256 that does not fit a byte, gives the default 0x0A03.
  const Case cases[] = {
      {std::nullopt, 0x0A03}, {"3.95", 0x5F03}, {"3.10", 0x0A03}, {"4.0", 0x0004}, {"3.1", 0x0103},
      {"", 0x0A03},           {"x", 0x0A03},    {"3", 0x0A03},    {"3.95x", 0x0A03}, {"3.256", 0x0A03},
      {"-3.95", 0x0A03},
  };
  // One host serves all the cases, so the version must be worked out from the variable at each
  // call, not kept from the first.
  PosixProfileHost profile(host());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env("ZARN_WINVER", c.value);
    EXPECT_EQ(profile.windows_version(), c.want);
  }
}

}  // namespace
}  // namespace zarn
