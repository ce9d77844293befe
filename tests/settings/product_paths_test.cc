/*
 * Checks how product paths are put together from a root folder, an optional drive and a file name,
 * and how zarn.ini is then looked up or created through them. The root comes from ZARNENV, with
 * \dravik as the default, and the platform-tagged, message and help paths are built on it unless
 * ZARNMSG or ZARNHELP names a folder. The search and create tests pass one path buffer in and out
 * and check its text along with the result. Variables set through ScopedEnv and files put on
 * temporary drives decide each outcome, so the order of set-up and calls within a test matters.
 */
#include "platform/testing/host_doubles.h"
#include "settings/product_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "settings_test_env.h"

namespace zarn {
namespace {

using testing::host_file_exists;
using testing::read_host_file;
using testing::ScopedEnv;
using testing::SettingsTestEnv;
using testing::TempDrive;
using testing::write_host_file;

// Turns a refused path into visible text, so that one string comparison covers both a built path
// and a refusal.
std::string text_of(const std::optional<std::string>& p) { return p ? *p : std::string("(absent)"); }

TEST(ProductPaths, BackslashesAndPlatformNames) {
  // Each slash is changed one for one: the double slash becomes two backslashes and is not folded
  // into one.
  char text[] = "a/b\\c//d";
  EXPECT_STREQ(to_backslashes(text), "a\\b\\c\\\\d");

  // The first argument chooses the form: 2 puts DOS after the name, 1 puts it before, and 0 gives
  // DOS alone and ignores the name. The text "before" is a marker: a null name or an unknown form
  // must leave the buffer as it was.
  char out[PRODUCT_PATH_SIZE] = "before";
  EXPECT_STREQ(platform_name(2, "sys", out), "sysDOS");
  EXPECT_STREQ(platform_name(1, "x", out), "DOSx");
  EXPECT_STREQ(platform_name(0, "whatever", out), "DOS");
  std::strcpy(out, "before");
  EXPECT_STREQ(platform_name(1, nullptr, out), "before");
  EXPECT_STREQ(platform_name(2, nullptr, out), "before");
  EXPECT_STREQ(platform_name(3, "sys", out), "before");
  EXPECT_EQ(platform_name(0, "sys", nullptr), nullptr);
}

// An absent zarnenv and an empty one are separate inputs, though both must lead to the default
// root.
struct RootCase {
  std::optional<std::string> zarnenv;
  std::string name;
  std::string want;
};

TEST(ProductPaths, ProductPathFromTheEnvironment) {
  SettingsTestEnv env;
  const std::string root70 = "D:\\" + std::string(67, 'r');
  const RootCase cases[] = {
      {std::nullopt, "sysDOS", "\\dravik\\sysDOS"},
      {"", "sysDOS", "\\dravik\\sysDOS"},
      {"D:\\prod", "sysDOS", "D:\\prod\\sysDOS"},
      {"/prod/", "sysDOS", "\\prod\\\\sysDOS"},
      {"/prod", "", "\\prod\\"},
      // Root, separator, name and terminator must stay below 80 bytes.
      {root70, "12345678", "(absent)"},
      {root70, "1234567", root70 + "\\1234567"},
      {"", std::string(70, 'n'), "(absent)"},
      {"", std::string(69, 'n'), "\\dravik\\" + std::string(69, 'n')},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(text_of(c.zarnenv) + " + " + c.name);
    ScopedEnv zarnenv("ZARNENV", c.zarnenv);
    EXPECT_EQ(text_of(product_path(c.name.c_str())), c.want);
  }
  EXPECT_EQ(product_path(nullptr), std::nullopt);
}

TEST(ProductPaths, DrivePathsAndPlatformFolders) {
  SettingsTestEnv env;
  EXPECT_EQ(text_of(product_drive_path(0, "x.dat")), "\\dravik\\x.dat");
  EXPECT_EQ(text_of(product_drive_path('E', "sub/x.dat")), "E:\\dravik\\sub\\x.dat");
  EXPECT_EQ(text_of(product_drive_path('E', std::string(72, 's').c_str())), "(absent)");
  EXPECT_EQ(text_of(platform_path("sys", "zarnmsg/a.msg")), "\\dravik\\sysDOS\\zarnmsg\\a.msg");
  // systemDOS\a has only 11 characters, so this refusal does not come from the limit of 31 checked
  // below.
  EXPECT_EQ(text_of(platform_path("system", "a")), "(absent)");
  EXPECT_EQ(text_of(platform_path("sys", nullptr)), "(absent)");
  EXPECT_EQ(text_of(platform_path(nullptr, "a")), "(absent)");
  // The tagged name, slash and file fit 31 characters.
  EXPECT_EQ(text_of(platform_path("sys", std::string(24, 'f').c_str())), "\\dravik\\sysDOS\\" + std::string(24, 'f'));
  // sysDOS, the separator and 25 characters make 32, one over the limit; the 24 above make exactly
  // 31.
  EXPECT_EQ(text_of(platform_path("sys", std::string(25, 'f').c_str())), "(absent)");

  ScopedEnv zarnenv("ZARNENV", "D:\\prod");
  // A root with its own drive keeps it; no second drive goes in front.
  EXPECT_EQ(text_of(product_drive_path('E', "x.dat")), "D:\\prod\\x.dat");
  EXPECT_EQ(text_of(product_drive_path(0, "x.dat")), "D:\\prod\\x.dat");
}

TEST(ProductPaths, MessageAndHelpFiles) {
  SettingsTestEnv env;
  EXPECT_EQ(text_of(message_file_path("a.msg")), "\\dravik\\sysDOS\\zarnmsg\\a.msg");
  EXPECT_EQ(text_of(help_file_path("h.txt")), "\\dravik\\zarnhelp\\h.txt");
  EXPECT_EQ(message_file_path(nullptr), std::nullopt);
  EXPECT_EQ(help_file_path(nullptr), std::nullopt);
  {
    // A folder from ZARNMSG is taken as it is and joined with a forward slash, unlike the default
    // path, whose separators are all backslashes.
    ScopedEnv zarnmsg("ZARNMSG", "m:\\msgs");
    EXPECT_EQ(text_of(message_file_path("a.msg")), "m:\\msgs/a.msg");
    // The folder, slash and name must stay below 80 bytes.
    EXPECT_EQ(text_of(message_file_path(std::string(71, 'a').c_str())), "m:\\msgs/" + std::string(71, 'a'));
    // m:\msgs is 7 characters, so with the slash a name of 71 gives 79 and fits, while 72 gives 80
    // and is refused.
    EXPECT_EQ(message_file_path(std::string(72, 'a').c_str()), std::nullopt);
  }
  {
    ScopedEnv zarnhelp("ZARNHELP", "h:/help");
    EXPECT_EQ(text_of(help_file_path("h.txt")), "h:/help/h.txt");
  }
  // ZARNHELP's scope has ended, so the help folder is once more derived from the product root.
  ScopedEnv zarnenv("ZARNENV", "/p");
  EXPECT_EQ(text_of(help_file_path("h.txt")), "\\p\\zarnhelp\\h.txt");
}

TEST(SettingsSearch, SystemFolderOnTheStartDrive) {
  SettingsTestEnv env;
  char path[PRODUCT_PATH_SIZE];
  // The path is filled in even when nothing is found, so the caller can tell which place was tried
  // last.
  EXPECT_FALSE(settings_find_file(0, 'C', path));
  EXPECT_STREQ(path, "C:\\dravik\\sysDOS/zarn.ini");
  // Found whatever the case of its folders on the drive.
  write_host_file(env.drive_c().path("DRAVIK/SYSDOS/ZARN.INI"), std::string("x"));
  EXPECT_TRUE(settings_find_file(0, 'C', path));
  EXPECT_STREQ(path, "C:\\dravik\\sysDOS/zarn.ini");
  // A start drive that is no letter means the current drive.
  EXPECT_TRUE(settings_find_file(0, '/', path));
  EXPECT_STREQ(path, "C:\\dravik\\sysDOS/zarn.ini");
}

// All three places hold a file here, so only the order of the search can pick the current one. Its
// path comes back as the bare name, with no drive or folder.
TEST(SettingsSearch, CurrentFolderComesFirst) {
  SettingsTestEnv env;
  TempDrive drive_d('D');
  write_host_file(env.system_ini(), std::string("system"));
  write_host_file(drive_d.path("prod/sysDOS/zarn.ini"), std::string("d"));
  write_host_file(env.current_ini(), std::string("current"));
  char path[PRODUCT_PATH_SIZE];
  for (std::optional<std::string> root : {std::optional<std::string>(), std::optional<std::string>("D:\\prod")}) {
    ScopedEnv zarnenv("ZARNENV", root);
    EXPECT_TRUE(settings_find_file(0, 'C', path));
    EXPECT_STREQ(path, "zarn.ini");
  }
}

TEST(SettingsSearch, RootWithItsOwnDrive) {
  SettingsTestEnv env;
  TempDrive drive_d('D');
  write_host_file(env.system_ini(), std::string("on C"));
  ScopedEnv zarnenv("ZARNENV", "D:\\prod");
  char path[PRODUCT_PATH_SIZE];
  // The file on C: must not be found although C is the start drive, because the root's own drive
  // decides.
  EXPECT_FALSE(settings_find_file(0, 'C', path));
  EXPECT_STREQ(path, "D:\\prod\\sysDOS/zarn.ini");
  write_host_file(drive_d.path("prod/sysDOS/zarn.ini"), std::string("on D"));
  EXPECT_TRUE(settings_find_file(0, 'C', path));
  {
    // An empty ZARNENV brings back the default root, and with it the start drive and the file on
    // C:.
    ScopedEnv empty("ZARNENV", "");
    EXPECT_TRUE(settings_find_file(0, 'C', path));
    EXPECT_STREQ(path, "C:\\dravik\\sysDOS/zarn.ini");
  }
}

TEST(SettingsSearch, PathsThatDoNotFitCountAsMissing) {
  SettingsTestEnv env;
  // The system folder fits its 80 bytes, the settings path does not.
  std::string root = std::string("/").append(68, 'r');
  // The file really is on the drive, so the failure below can only come from the length: the
  // root's 69 characters and \sysDOS make 76, and /zarn.ini takes that to 85 even before a drive
  // is added.
  write_host_file(env.drive_c().path(root.substr(1) + "/sysDOS/zarn.ini"), std::string("x"));
  ScopedEnv zarnenv("ZARNENV", root);
  char path[PRODUCT_PATH_SIZE];
  EXPECT_FALSE(settings_find_file(0, 'C', path));
  // Whatever text is left after the refusal, it must end inside the buffer.
  EXPECT_LT(std::strlen(path), PRODUCT_PATH_SIZE);
  // A current-folder file is still found.
  write_host_file(env.current_ini(), std::string("x"));
  EXPECT_TRUE(settings_find_file(0, 'C', path));
  EXPECT_STREQ(path, "zarn.ini");
}

// In mode 1 the buffer is input: the path in it is checked as given and comes back unchanged, with
// no search of other folders.
TEST(SettingsSearch, OtherModesCheckTheGivenPath) {
  SettingsTestEnv env;
  char path[PRODUCT_PATH_SIZE] = "C:\\elsewhere\\my.ini";
  EXPECT_FALSE(settings_find_file(1, 'C', path));
  write_host_file(env.drive_c().path("elsewhere/my.ini"), std::string("x"));
  EXPECT_TRUE(settings_find_file(1, 'C', path));
  EXPECT_STREQ(path, "C:\\elsewhere\\my.ini");
}

TEST(SettingsCreate, InTheCurrentFolderWhenThereIsNone) {
  SettingsTestEnv env;
  char path[PRODUCT_PATH_SIZE];
  EXPECT_TRUE(settings_create_file(0, 'C', path));
  EXPECT_STREQ(path, "zarn.ini");
  EXPECT_TRUE(host_file_exists(env.current_ini()));
  EXPECT_TRUE(read_host_file(env.current_ini()).empty());
  // Never over an existing file.
  write_host_file(env.current_ini(), std::string("keep"));
  EXPECT_FALSE(settings_create_file(0, 'C', path));
  EXPECT_EQ(read_host_file(env.current_ini()).size(), 4u);

  std::strcpy(path, "C:\\new.ini");
  EXPECT_TRUE(settings_create_file(1, 'C', path));
  EXPECT_TRUE(host_file_exists(env.drive_c().path("new.ini")));
  EXPECT_FALSE(settings_create_file(1, 'C', path));
}

TEST(SettingsCreate, InTheSystemFolderWhenTheCurrentFolderRefuses) {
  SettingsTestEnv env;
  TempDrive drive_d('D');
  // The current folder takes no new file.
  CreateRefusedHost read_only(host(), "zarn.ini");
  ScopedHost scoped(&read_only);
  char path[PRODUCT_PATH_SIZE];
  // The keep file is there only so that its folder exists before the create call.
  testing::write_host_file(env.drive_c().path("dravik/sysDOS/keep"), std::string(""));
  EXPECT_TRUE(settings_create_file(0, 'C', path));
  // A created path has a backslash before zarn.ini, where settings_find_file reports a forward
  // slash.
  EXPECT_STREQ(path, "C:\\dravik\\sysDOS\\zarn.ini");
  EXPECT_TRUE(host_file_exists(env.system_ini()));
  EXPECT_FALSE(settings_create_file(0, 'C', path));  // it exists now

  ScopedEnv zarnenv("ZARNENV", "D:\\prod");
  testing::write_host_file(drive_d.path("prod/sysDOS/keep"), std::string(""));
  // The file already made on C: does not stand in the way, since the new root moves the system
  // folder to D:.
  EXPECT_TRUE(settings_create_file(0, 'C', path));
  EXPECT_STREQ(path, "D:\\prod\\sysDOS\\zarn.ini");
  EXPECT_TRUE(host_file_exists(drive_d.path("prod/sysDOS/zarn.ini")));
}

TEST(ProductFiles, OpenWithAStreamMode) {
  SettingsTestEnv env;
  testing::write_host_file(env.drive_c().path("dravik/keep"), std::string(""));
  {
    // The block ends the writer's life before the same file is opened for reading.
    File f = open_product_file('C', "data.bin", "wb");
    ASSERT_TRUE(f.is_open());
    EXPECT_EQ(f.write("abc", 3), 3);
  }
  File f = open_product_file('C', "data.bin", "rb");
  ASSERT_TRUE(f.is_open());
  // The empty initializer zeroes all four bytes, so the three bytes read are followed by a
  // terminator for the string comparison.
  char buf[4] = "";
  EXPECT_EQ(f.read(buf, 3), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_FALSE(open_product_file('C', "missing.bin", "r").is_open());
  // The file exists, so it is the unknown mode letter that makes this open fail.
  EXPECT_FALSE(open_product_file('C', "data.bin", "q").is_open());
}

}  // namespace
}  // namespace zarn
