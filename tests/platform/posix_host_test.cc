#include "platform/posix_host.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "support/child_process.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::TempDrive;

File open_or_die(std::string_view path, unsigned flags) {
  File f;
  EXPECT_EQ(host().open(path, flags, &f), HostError::ok) << path;
  return f;
}

TEST(PosixHost, DrivePathsMapIntoTheDriveRootCaseInsensitively) {
  TempDrive drive('C');
  std::filesystem::create_directories(drive.path("DRAVIK/Grp1"));
  testing::write_host_file(drive.path("DRAVIK/Grp1/GROUPCTL.XXX"), std::string("abc"));

  FileInfo info;
  ASSERT_EQ(host().stat("c:\\dravik\\grp1\\groupctl.xxx", &info), HostError::ok);
  EXPECT_EQ(info.size, 3);
  std::string resolved;
  ASSERT_EQ(host().host_path("C:/dravik/GRP1/groupctl.xxx", &resolved), HostError::ok);
  EXPECT_EQ(resolved, drive.path("DRAVIK/Grp1/GROUPCTL.XXX"));

  // A new name is created exactly as given, inside the existing folders.
  File f = open_or_die("c:\\dravik\\grp1\\smith00.xxx", kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive);
  f.close();
  EXPECT_TRUE(testing::host_file_exists(drive.path("DRAVIK/Grp1/smith00.xxx")));
  // An exclusive create meets the existing file whatever its case.
  File again;
  EXPECT_EQ(host().open("C:\\DRAVIK\\GRP1\\SMITH00.XXX", kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &again),
            HostError::exists);
}

TEST(PosixHost, AttributesUseTheSambaMapping) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("f.xxx"), std::string("x"));
  testing::set_host_file_mode(drive.path("f.xxx"), 0674);
  ASSERT_EQ(host().set_attributes("C:\\f.xxx", kAttrHidden | kAttrArchive), HostError::ok);
  EXPECT_EQ(testing::host_file_mode(drive.path("f.xxx")), 0765);  // u+w u+x o+x set, g+x cleared, read bits kept
  FileInfo info;
  ASSERT_EQ(host().stat("C:\\f.xxx", &info), HostError::ok);
  EXPECT_EQ(info.attributes, kAttrHidden | kAttrArchive);
  testing::set_host_file_mode(drive.path("f.xxx"), 0444);
  ASSERT_EQ(host().stat("C:\\f.xxx", &info), HostError::ok);
  EXPECT_EQ(info.attributes, kAttrReadOnly);
}

TEST(PosixHost, FindListsHiddenFilesAndFoldersOnlyWhenAsked) {
  TempDrive drive('C');
  std::filesystem::create_directories(drive.path("dravik/grp1"));
  std::filesystem::create_directories(drive.path("dravik/toolong"));
  testing::write_host_file(drive.path("dravik/abc"), std::string("x"));
  testing::write_host_file(drive.path("dravik/grp1/qv000001.xxx"), std::string("x"));
  testing::write_host_file(drive.path("dravik/grp1/qv000001.r01"), std::string("x"));
  host().set_attributes("C:\\dravik\\grp1\\qv000001.r01", kAttrHidden | kAttrArchive);

  std::vector<DirEntry> found;
  ASSERT_EQ(host().find("C:\\DRAVIK\\????.", kAttrDirectory | kAttrHidden | kAttrSystem, &found), HostError::ok);
  std::vector<std::string> names;
  for (auto& e : found) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "abc", "grp1"}));

  EXPECT_EQ(host().find("C:\\dravik\\grp1\\qv000001.r*", 0, &found), HostError::not_found);
  ASSERT_EQ(host().find("C:\\dravik\\grp1\\qv000001.r*", kAttrHidden, &found), HostError::ok);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "qv000001.r01");
}

using testing::in_child;

TEST(PosixHost, SharingModeHoldsAgainstOtherProcessesAndRemoval) {
  TempDrive drive('C');
  const char* lock = "C:\\lock.xxx";
  File held = open_or_die(lock, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDenyReadWrite);

  // Another process can neither open it with a sharing mode nor remove it.
  EXPECT_EQ(in_child([&] {
              File f;
              return host().open(lock, kOpenRead | kOpenWrite | kOpenDenyReadWrite, &f) == HostError::locked ? 0 : 1;
            }),
            0);
  EXPECT_EQ(in_child([&] { return host().remove(lock) == HostError::locked ? 0 : 1; }), 0);
  // Nor can this process through a second handle.
  EXPECT_EQ(host().remove(lock), HostError::locked);
  EXPECT_TRUE(testing::host_file_exists(drive.path("lock.xxx")));

  held.close();
  EXPECT_EQ(host().remove(lock), HostError::ok);
}

TEST(PosixHost, FileOfADeadHolderCanBeRemoved) {
  TempDrive drive('C');
  const char* lock = "C:\\lock.xxx";
  EXPECT_EQ(in_child([&] {
              File f;
              if (host().open(lock, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDenyReadWrite, &f) !=
                  HostError::ok)
                return 1;
              _exit(0);  // dies holding it
            }),
            0);
  EXPECT_TRUE(testing::host_file_exists(drive.path("lock.xxx")));
  EXPECT_EQ(host().remove(lock), HostError::ok);
}

TEST(PosixHost, CodePageAndNetworkDrivesFromTheEnvironment) {
  TempDrive drive('N');
  {
    testing::ScopedEnv cp("ZARN_CODEPAGE", "850");
    int n = 0;
    ASSERT_TRUE(host().global_code_page(&n));
    EXPECT_EQ(n, 850);
  }
  {
    testing::ScopedEnv cp("ZARN_CODEPAGE", "abc");
    int n = 0;
    EXPECT_FALSE(host().global_code_page(&n));
  }
  testing::ScopedEnv net("ZARN_NETWORK_DRIVES", "nm");
  EXPECT_EQ(host().drive_kind('N'), DriveKind::network);
  EXPECT_EQ(host().drive_kind('1'), DriveKind::unknown);
  EXPECT_EQ(host().local_time_text().size(), 25u);  // 24 characters and the line end
}

TEST(FaultyHost, FailsTheChosenCallAndShortensWrites) {
  TempDrive drive('C');
  FaultyHost faulty(host());
  ScopedHost use(&faulty);

  faulty.short_writes_matching("short");
  File f = open_or_die("C:\\short.bin", kOpenWrite | kOpenCreate);
  EXPECT_EQ(f.write("abcd", 4), 3);
  f.close();
  EXPECT_EQ(testing::read_host_file(drive.path("short.bin")).size(), 3u);

  faulty.fail_call(2);  // the open passes, the read fails
  File g = open_or_die("C:\\short.bin", kOpenRead);
  char buf[8];
  EXPECT_EQ(g.read(buf, 8), -1);
  EXPECT_TRUE(faulty.failed());
  EXPECT_EQ(g.read(buf, 8), 3);

  faulty.fail_allocations(true);
  EXPECT_FALSE(host().allocate(16));
}

}  // namespace
}  // namespace zarn
