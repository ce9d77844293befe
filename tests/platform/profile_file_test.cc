// The profile file of this host: reading, writing and removing keys and
// sections of a WIN.INI-style file, and the Windows version word.
#include <gtest/gtest.h>

#include <string>

#include "platform/win_profile.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::list_host_dir;
using testing::read_host_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_host_file;

class ProfileFile : public ::testing::Test {
 protected:
  std::string file() const { return dir_.path() + "/win.ini"; }
  void put(const std::string& text) { write_host_file(file(), text); }
  std::string text() const {
    std::vector<uint8_t> bytes = read_host_file(file());
    return std::string(bytes.begin(), bytes.end());
  }

  TempDir dir_;
  ScopedEnv profile_env_{"ZARN_WININI", dir_.path() + "/win.ini"};
};

TEST_F(ProfileFile, ReadsKeysOfLfAndCrLfFilesWithoutRegardToCase) {
  struct Case {
    const char* file;
    const char* section;
    const char* key;
    const char* want;
  };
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    put(c.file);
    EXPECT_EQ(win_profile_string(c.section, c.key, "fallback"), c.want);
  }
}

TEST_F(ProfileFile, MissingFileGivesTheFallbackAndIsNotMade) {
  EXPECT_EQ(win_profile_string("qel-zarn", "os-version", "WNT"), "WNT");
  EXPECT_EQ(win_write_profile_string("qel-zarn", std::nullopt, std::nullopt), HostError::ok);
  EXPECT_EQ(win_write_profile_string("qel-zarn", "os-version", std::nullopt), HostError::ok);
  EXPECT_TRUE(list_host_dir(dir_.path()).empty());
}

TEST_F(ProfileFile, WritingAKeyKeepsEverythingElseByteForByte) {
  const std::string head = "; profile of this machine\r\n[windows]\r\nload= x.exe \r\n; a comment\r\n\r\n";
  const std::string tail = "\r\n[fonts]\r\nArial=arial.fon\r\n";
  put(head + "[qel-zarn]\r\nother=1\r\nOS-Version=W31\r\n" + tail);

  ASSERT_EQ(win_write_profile_string("qel-zarn", "os-version", "WNT"), HostError::ok);
  EXPECT_EQ(text(), head + "[qel-zarn]\r\nother=1\r\nos-version=WNT\r\n" + tail);

  // A new key goes after the section's last key, before the blank line.
  ASSERT_EQ(win_write_profile_string("QEL-ZARN", "third", "3"), HostError::ok);
  EXPECT_EQ(text(), head + "[qel-zarn]\r\nother=1\r\nos-version=WNT\r\nthird=3\r\n" + tail);
  // Only the profile itself is left in the folder: the temporary file is gone.
  EXPECT_EQ(list_host_dir(dir_.path()), std::vector<std::string>{"win.ini"});
}

TEST_F(ProfileFile, LfFileIsWrittenBackWithCrLfAndANewSectionAtTheEnd) {
  put("[windows]\nload=\n\n[fonts]\nArial=arial.fon");
  ASSERT_EQ(win_write_profile_string("qel-zarn", "os-version", "W95"), HostError::ok);
  EXPECT_EQ(text(), "[windows]\r\nload=\r\n\r\n[fonts]\r\nArial=arial.fon\r\n[qel-zarn]\r\nos-version=W95\r\n");
  EXPECT_EQ(win_profile_string("qel-zarn", "os-version", ""), "W95");
}

TEST_F(ProfileFile, RemovingASectionTakesAllOfItAndNothingElse) {
  const std::string before = "[windows]\r\nload=\r\n\r\n";
  const std::string after = "[fonts]\r\nArial=arial.fon\r\n";
  put(before + "[Qel-Zarn]\r\nos-version=WNT\r\n; note\r\nextra=1\r\n\r\n" + after +
      "[qel-zarn]\r\nagain=2\r\n");

  ASSERT_EQ(win_write_profile_string("qel-zarn", std::nullopt, std::nullopt), HostError::ok);
  EXPECT_EQ(text(), before + after);
  // Once it is gone, removing it again changes nothing.
  ASSERT_EQ(win_write_profile_string("qel-zarn", std::nullopt, std::nullopt), HostError::ok);
  EXPECT_EQ(text(), before + after);
}

TEST_F(ProfileFile, WriteThenRemoveGivesTheOriginalFileBack) {
  const std::string original = "[windows]\r\nload=\r\n\r\n[fonts]\r\nArial=arial.fon\r\n";
  put(original);
  ASSERT_EQ(win_write_profile_string("qel-zarn", "os-version", "W31"), HostError::ok);
  ASSERT_EQ(win_write_profile_string("qel-zarn", std::nullopt, std::nullopt), HostError::ok);
  EXPECT_EQ(text(), original);
}

TEST_F(ProfileFile, RemovingAKeyLeavesItsSection) {
  put("[qel-zarn]\nos-version=WNT\nother=1\n");
  ASSERT_EQ(win_write_profile_string("qel-zarn", "OS-VERSION", std::nullopt), HostError::ok);
  EXPECT_EQ(text(), "[qel-zarn]\r\nother=1\r\n");
}

TEST_F(ProfileFile, TextsThatWouldBreakTheFileAreRefused) {
  const std::string original = "[qel-zarn]\r\nos-version=WNT\r\n";
  put(original);
  EXPECT_NE(win_write_profile_string("qel-zarn", "os-version", "W95\r\n[x]"), HostError::ok);
  EXPECT_NE(win_write_profile_string("qel-zarn", "a=b", "1"), HostError::ok);
  EXPECT_NE(win_write_profile_string("qel]zarn", "k", "1"), HostError::ok);
  EXPECT_NE(win_write_profile_string("", "k", "1"), HostError::ok);
  EXPECT_EQ(text(), original);
}

TEST_F(ProfileFile, AWriteThatCannotBeDoneLeavesNoFile) {
  // The profile's folder would have to be made where a file stands.
  write_host_file(dir_.path() + "/blocker", std::string("x"));
  ScopedEnv env("ZARN_WININI", dir_.path() + "/blocker/win.ini");
  EXPECT_NE(win_write_profile_string("qel-zarn", "os-version", "WNT"), HostError::ok);
  EXPECT_EQ(list_host_dir(dir_.path()), std::vector<std::string>{"blocker"});
}

TEST(ProfileLocation, DefaultsToTheConfigFolderAndMakesItsFolders) {
  TempDir dir;
  ScopedEnv no_file("ZARN_WININI", std::nullopt);
  {
    ScopedEnv config("XDG_CONFIG_HOME", dir.path() + "/cfg");
    ASSERT_EQ(win_write_profile_string("qel-zarn", "os-version", "WNT"), HostError::ok);
    std::vector<uint8_t> bytes = read_host_file(dir.path() + "/cfg/zarn/win.ini");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[qel-zarn]\r\nos-version=WNT\r\n");
  }
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", dir.path() + "/home");
  ASSERT_EQ(win_write_profile_string("qel-zarn", "os-version", "W95"), HostError::ok);
  EXPECT_EQ(win_profile_string("qel-zarn", "os-version", ""), "W95");
  EXPECT_TRUE(testing::host_file_exists(dir.path() + "/home/.config/zarn/win.ini"));
}

TEST(WindowsVersion, ComesFromZarnWinverOr310) {
  struct Case {
    std::optional<std::string> value;
    uint16_t want;
  };
  const Case cases[] = {
      {std::nullopt, 0x0A03}, {"3.95", 0x5F03}, {"3.10", 0x0A03}, {"4.0", 0x0004}, {"3.1", 0x0103},
      {"", 0x0A03},           {"x", 0x0A03},    {"3", 0x0A03},    {"3.95x", 0x0A03}, {"3.256", 0x0A03},
      {"-3.95", 0x0A03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv env("ZARN_WINVER", c.value);
    EXPECT_EQ(win_version(), c.want);
  }
}

}  // namespace
}  // namespace zarn
