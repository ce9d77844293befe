// A member who may write the drive's folder (or the store's) renames the
// store's folder aside and puts a link to another user's private store in
// its place, or does so for one group: no program run, root's included,
// reads, archives, makes or changes anything where the link points. Each
// says which link stands in the way and what to do instead. The drive's own
// folder may be a link, and a store spelt in capitals on disk serves as
// before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drello_store.h"
#include "program_runs.h"
#include "support/other_user.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// Everything below a host folder, links not followed: each name's mode,
// owner, size, time and bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                        std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      const std::vector<uint8_t> bytes = read_host_file(e.path());
      facts += " " + std::string(bytes.begin(), bytes.end());
    }
    out[fs::relative(e.path(), root).string()] = facts;
  }
  return out;
}

// Another user's private store: the standard group, made by drello on a
// drive of its own, then given to the second user with no access for
// anyone else (where this run can have one; root reads it all the same,
// which is the danger).
void make_private_store(const std::string& root, const std::string& folder) {
  ASSERT_TRUE(make_standard_group(folder, {{"ZARN_DRIVE_C", root}}));
  std::string why_not;
  if (const std::optional<OtherUser> other = other_user(&why_not)) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root + "/dravik"))
      ASSERT_EQ(::lchown(e.path().c_str(), other->uid, other->gid), 0);
    ASSERT_EQ(::chown((root + "/dravik").c_str(), other->uid, other->gid), 0);
  }
  ASSERT_EQ(::chmod((root + "/dravik").c_str(), 0700), 0);
}

struct LinkSetup {
  const char* what;
  std::function<void(const TempDrive& drive, const std::string& other, const std::string& folder)> make;
  const char* link;       // the DOS path the message names
  std::string points_to;  // below the private drive
};

std::vector<LinkSetup> setups() {
  return {
      {"the store's folder is a link",
       [](const TempDrive& drive, const std::string& other, const std::string&) {
         fs::create_directory_symlink(other + "/dravik", drive.path("dravik"));
       },
       "C:\\DRAVIK", "/dravik"},
      {"the store's folder is swapped for a link after a run",
       [](const TempDrive& drive, const std::string& other, const std::string& folder) {
         ASSERT_TRUE(make_standard_group(folder));
         fs::rename(drive.path("dravik"), drive.path("dravik.aside"));
         fs::create_directory_symlink(other + "/dravik", drive.path("dravik"));
       },
       "C:\\DRAVIK", "/dravik"},
      {"a group's folder is a link",
       [](const TempDrive& drive, const std::string& other, const std::string&) {
         fs::create_directories(drive.path("dravik"));
         fs::create_directory_symlink(other + "/dravik/grp1", drive.path("dravik/grp1"));
       },
       "C:\\DRAVIK\\GRP1", "/dravik/grp1"},
  };
}

struct LinkedRun {
  const char* what;
  std::function<ProgramRun(const std::string& folder)> run;
  int status;
  const char* out;  // nullptr: not looked at
  bool store_folder_only = false;  // only where the store's folder is the link
};

std::vector<LinkedRun> runs() {
  auto transfer = [](const std::string& folder) {
    TransferDesc desc;
    desc.models = {headed_model("EVIL", 9)};
    const std::string path = folder + "/evil.dat";
    write_transfer_file(path, desc);
    return path;
  };
  return {
      {"drello into a new group",
       [=](const std::string& f) { return run_drello({"t=c:evil,smith", "ds=" + transfer(f)}); }, 1,
       "ERROR:CANNOT CREATE TARGET GROUP,USER.\n", true},
      {"drello into the group", [=](const std::string& f) { return run_drello({"t=c:grp1,smith", "ds=" + transfer(f)}); },
       1, "ERROR:CANNOT CREATE TARGET GROUP,USER.\n"},
      {"zarnstore import",
       [=](const std::string& f) { return run_zarnstore({"import", "c:grp1,smith", transfer(f)}); }, 1, nullptr},
      {"zarnstore backup",
       [](const std::string& f) { return run_zarnstore({"backup", "c:grp1", f + "/grp1.tar"}); }, 1, ""},
      {"zarnstore verify", [](const std::string&) { return run_zarnstore({"verify", "c:grp1"}); }, 1, ""},
      {"zarnstore delete", [](const std::string&) { return run_zarnstore({"delete", "c:grp1,smith", "bolt"}); }, 1,
       nullptr},
      {"zarnstore groups", [](const std::string&) { return run_zarnstore({"groups", "c:"}); }, 1, "", true},
  };
}

TEST(DriveLink, NoRunReadsOrChangesWhatALinkBelowTheDrivePointsTo) {
  for (const LinkSetup& setup : setups()) {
    for (const LinkedRun& run : runs()) {
      if (run.store_folder_only && std::string(setup.link) != "C:\\DRAVIK") continue;
      SCOPED_TRACE(std::string(setup.what) + ": " + run.what);
      TempDrive drive;
      TempDir other, folder;
      make_private_store(other.path(), folder.path());
      setup.make(drive, other.path(), folder.path());
      const std::map<std::string, std::string> before = snapshot(other.path());
      const std::vector<std::string> beside = list_host_dir(drive.root());

      const ProgramRun r = run.run(folder.path());
      EXPECT_EQ(r.exit_status, run.status) << r.out << r.err;
      if (run.out) {
        EXPECT_EQ(r.out, run.out) << r.err;
      }
      const std::string target = fs::canonical(other.path()).string() + setup.points_to;
      EXPECT_NE(r.err.find(std::string(setup.link) + " is a symbolic link to " + target + ": only the drive's own "
                                                                                           "folder (ZARN_DRIVE_C) "
                                                                                           "may be a link"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(snapshot(other.path()), before);
      EXPECT_EQ(list_host_dir(drive.root()), beside);
      EXPECT_FALSE(host_file_exists(folder.path() + "/grp1.tar"));
    }
  }
}

// The fix the message gives: the drive's variable names the folder that
// holds the store (here through a link of its own), and every program
// works there as before, also with the store's folders spelt in capitals.
TEST(DriveLink, ADriveFolderThatIsALinkServesTheStoreInAnyCase) {
  TempDir real, links, folder;
  ASSERT_TRUE(make_standard_group(folder.path(), {{"ZARN_DRIVE_C", real.path()}}));
  fs::rename(real.path() + "/dravik/grp1", real.path() + "/dravik/GRP1");
  fs::rename(real.path() + "/dravik", real.path() + "/DRAVIK");
  const std::string root = links.path() + "/drive-c";
  fs::create_directory_symlink(real.path(), root);
  const Environment env = {{"ZARN_DRIVE_C", root}};

  TransferDesc desc;
  desc.models = {headed_model("GEAR", 7)};
  const std::string path = folder.path() + "/gear.dat";
  write_transfer_file(path, desc);
  const ProgramRun imported = run_drello({"t=c:grp1,smith", "ds=" + path}, env);
  EXPECT_EQ(imported.exit_status, 0) << imported.out << imported.err;
  EXPECT_NE(imported.out.find(" SUCCESS."), std::string::npos) << imported.out;
  const ProgramRun verified = run_zarnstore({"verify", "c:grp1"}, env);
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("5 models: 5 ok"), std::string::npos) << verified.out;
  const ProgramRun groups = run_zarnstore({"groups", "c:"}, env);
  EXPECT_EQ(groups.exit_status, 0) << groups.err;
  EXPECT_EQ(groups.out, "GRP1\n");
  const ProgramRun backup = run_zarnstore({"backup", "c:grp1", folder.path() + "/grp1.tar"}, env);
  EXPECT_EQ(backup.exit_status, 0) << backup.err;
  EXPECT_TRUE(host_file_exists(folder.path() + "/grp1.tar"));
  // Nothing new beside the folders spelt in capitals.
  EXPECT_EQ(list_host_dir(real.path()), std::vector<std::string>({"DRAVIK"}));
  EXPECT_EQ(list_host_dir(real.path() + "/DRAVIK"), std::vector<std::string>({"GRP1"}));
}

}  // namespace
}  // namespace zarn::testing
