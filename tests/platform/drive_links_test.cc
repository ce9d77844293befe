// Below a drive's root no symbolic link is followed: whoever may write a
// folder of the drive can put a link in the place of the store's folder or
// a group's, and no call of the host may then reach, make, change or remove
// anything where it points. The root itself may be a link, and existing
// names are still found without regard to case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempDrive;

// Everything below a host folder, links not followed: each name's kind,
// mode, size and bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      const std::vector<uint8_t> bytes = testing::read_host_file(e.path());
      facts += " " + std::string(bytes.begin(), bytes.end());
    }
    out[fs::relative(e.path(), root).string()] = facts;
  }
  return out;
}

// Another user's tree as a member would point a link at it: a store folder
// with a group and its files.
void make_private_store(const std::string& root) {
  fs::create_directories(root + "/dravik/grp1");
  testing::write_host_file(root + "/dravik/grp1/groupctl.xxx", std::string("control"));
  testing::write_host_file(root + "/dravik/grp1/lock.xxx", std::string("stale lock"));
  testing::write_host_file(root + "/dravik/grp1/qv000001.xxx", std::string("private model"));
}

// One host call on a path below the link; what it gave.
struct PathCall {
  const char* what;
  std::function<HostError(const std::string& group)> call;  // group: "C:\DRAVIK\GRP1" in some spelling
};

std::vector<PathCall> path_calls() {
  auto open_with = [](unsigned flags) {
    return [flags](const std::string& g) {
      File f;
      return host().open(g + "\\qv000001.xxx", flags, &f);
    };
  };
  return {
      {"open to read", open_with(kOpenRead)},
      {"open to write", open_with(kOpenRead | kOpenWrite)},
      {"open to append", open_with(kOpenWrite | kOpenAppend)},
      {"open to cut", open_with(kOpenWrite | kOpenTruncate)},
      {"open in a shared folder", open_with(kOpenRead | kOpenInSharedFolder)},
      {"create", [](const std::string& g) {
         File f;
         return host().open(g + "\\new.xxx", kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &f);
       }},
      {"lock", [](const std::string& g) {
         File f;
         return host().open(g + "\\lock.xxx",
                            kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDenyReadWrite, &f);
       }},
      {"stat", [](const std::string& g) {
         FileInfo info;
         return host().stat(g + "\\qv000001.xxx", &info);
       }},
      {"set attributes", [](const std::string& g) { return host().set_attributes(g + "\\qv000001.xxx", kAttrReadOnly); }},
      {"examine a name", [](const std::string& g) {
         NameFacts facts;
         return host().examine_name(g + "\\lock.xxx", &facts);
       }},
      {"remove", [](const std::string& g) { return host().remove(g + "\\qv000001.xxx"); }},
      {"remove a lock file", [](const std::string& g) { return host().remove_lock_file(g + "\\lock.xxx"); }},
      {"rename", [](const std::string& g) { return host().rename(g + "\\qv000001.xxx", g + "\\qv000009.xxx"); }},
      {"make a folder", [](const std::string& g) { return host().make_dir(g + "\\sub"); }},
      {"remove a folder", [](const std::string& g) { return host().remove_dir(g); }},
      {"open the folder", [](const std::string& g) {
         Folder folder;
         return host().open_folder(g, &folder);
       }},
      {"search the folder", [](const std::string& g) {
         std::vector<DirEntry> found;
         return host().find(g + "\\*.*", kAttrHidden | kAttrSystem | kAttrDirectory, &found);
       }},
      {"a unique name", [](const std::string& g) {
         std::string name;
         return host().unique_name(g, "fnXXXXXX", &name);
       }},
      {"modified time", [](const std::string& g) {
         std::string text;
         return host().modified_time_text(g + "\\qv000001.xxx", &text);
       }},
  };
}

// A link in the place of the store's folder, of a group's folder, and of a
// folder found in another spelling: every call is refused and nothing where
// the link points is read, made, changed or removed.
TEST(DriveLinks, NoCallReachesThroughALinkBelowTheDriveRoot) {
  struct Place {
    const char* what;
    const char* link;    // below the drive's root
    const char* target;  // below the private tree
    const char* group;   // the DOS path of the group folder the calls use
  };
  const Place places[] = {
      {"the store's folder", "dravik", "dravik", "C:\\DRAVIK\\GRP1"},
      {"the store's folder, asked in another case", "DRAVIK", "dravik", "c:\\dravik\\grp1"},
      {"a group's folder", "dravik/grp1", "dravik/grp1", "C:\\DRAVIK\\GRP1"},
      {"a folder above the store", "cad", ".", "C:\\CAD\\DRAVIK\\GRP1"},
  };
  for (const Place& place : places) {
    for (const PathCall& c : path_calls()) {
      SCOPED_TRACE(std::string(place.what) + ": " + c.what);
      TempDrive drive('C');
      TempDir other;
      make_private_store(other.path());
      const std::string link = drive.path(place.link);
      fs::create_directories(fs::path(link).parent_path());
      fs::create_directory_symlink(other.path() + "/" + place.target, link);
      const std::map<std::string, std::string> before = snapshot(other.path());

      EXPECT_EQ(c.call(place.group), HostError::is_link);
      EXPECT_EQ(snapshot(other.path()), before);
      EXPECT_TRUE(fs::is_symlink(link));
    }
  }
}

// The drive's root is what its variable names: a link there is followed,
// and the store below it works as in any folder.
TEST(DriveLinks, TheDriveRootItselfMayBeALink) {
  TempDir real, links;
  const std::string root = links.path() + "/drive-c";
  fs::create_directory_symlink(real.path(), root);
  ScopedEnv variable("ZARN_DRIVE_C", root);

  ASSERT_EQ(host().make_dir("C:\\DRAVIK"), HostError::ok);
  ASSERT_EQ(host().make_dir("C:\\DRAVIK\\GRP1"), HostError::ok);
  File f;
  ASSERT_EQ(host().open("C:\\DRAVIK\\GRP1\\qv000001.xxx", kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &f),
            HostError::ok);
  ASSERT_EQ(f.write("abc", 3), 3);
  f.close();
  EXPECT_EQ(testing::read_host_file(real.path() + "/DRAVIK/GRP1/qv000001.xxx"), std::vector<uint8_t>({'a', 'b', 'c'}));
  Folder folder;
  ASSERT_EQ(host().open_folder("c:\\dravik\\grp1", &folder), HostError::ok);
  FileInfo info;
  ASSERT_EQ(folder.stat("qv000001.xxx", &info), HostError::ok);
  EXPECT_EQ(info.size, 3);
  Folder whole;
  EXPECT_EQ(host().open_folder("C:\\", &whole), HostError::ok);
  std::vector<DirEntry> found;
  ASSERT_EQ(host().find("C:\\*.*", kAttrDirectory, &found), HostError::ok);
  EXPECT_TRUE(std::any_of(found.begin(), found.end(), [](const DirEntry& e) { return e.name == "DRAVIK"; }));
  EXPECT_EQ(host().path_link_text("C:\\DRAVIK\\GRP1"), "");
  ASSERT_EQ(host().rename("C:\\DRAVIK\\GRP1\\qv000001.xxx", "c:\\dravik\\grp1\\qv000002.xxx"), HostError::ok);
  ASSERT_EQ(host().remove("C:\\DRAVIK\\GRP1\\qv000002.xxx"), HostError::ok);
  ASSERT_EQ(host().remove_dir("C:\\DRAVIK\\GRP1"), HostError::ok);
  EXPECT_EQ(testing::list_host_dir(real.path() + "/DRAVIK"), std::vector<std::string>());
}

// Names on disk in another case are found as before, by each call; a name
// first found in another spelling and then swapped for a link is refused
// (what the process remembers of a folder's names does not stand in for a
// look at the name).
TEST(DriveLinks, ExistingNamesAreStillFoundWithoutRegardToCase) {
  TempDrive drive('C');
  fs::create_directories(drive.path("DRAVIK/Grp1"));
  testing::write_host_file(drive.path("DRAVIK/Grp1/QV000001.XXX"), std::string("model"));
  FileInfo info;
  ASSERT_EQ(host().stat("c:\\dravik\\grp1\\qv000001.xxx", &info), HostError::ok);
  EXPECT_EQ(info.size, 5);
  Folder folder;
  ASSERT_EQ(host().open_folder("C:\\dravik\\GRP1", &folder), HostError::ok);
  ASSERT_EQ(host().make_dir("c:\\dravik\\grp2"), HostError::ok);
  EXPECT_TRUE(fs::is_directory(drive.path("DRAVIK/grp2")));
  File f;
  ASSERT_EQ(host().open("c:\\dravik\\grp1\\smith00.xxx", kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &f),
            HostError::ok);
  f.close();
  EXPECT_TRUE(testing::host_file_exists(drive.path("DRAVIK/Grp1/smith00.xxx")));
  NameFacts facts;
  ASSERT_EQ(host().examine_name("c:\\dravik\\grp1\\qv000001.xxx", &facts), HostError::ok);
  EXPECT_EQ(facts.kind, NameFacts::Kind::file);
  std::string shown;
  ASSERT_EQ(host().host_path("c:\\dravik\\grp1\\qv000001.xxx", &shown), HostError::ok);
  EXPECT_EQ(shown, drive.path("DRAVIK/Grp1/QV000001.XXX"));

  // The folder found as DRAVIK for "dravik" is swapped for a link.
  TempDir other;
  make_private_store(other.path());
  fs::rename(drive.path("DRAVIK"), drive.path("aside"));
  fs::create_directory_symlink(other.path() + "/dravik", drive.path("DRAVIK"));
  const std::map<std::string, std::string> before = snapshot(other.path());
  EXPECT_EQ(host().stat("c:\\dravik\\grp1\\qv000001.xxx", &info), HostError::is_link);
  EXPECT_EQ(host().open("c:\\dravik\\grp1\\jones00.xxx", kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &f),
            HostError::is_link);
  EXPECT_EQ(snapshot(other.path()), before);
}

// A folder opened before the swap stays the folder it was; every call by
// path after it is refused, so that a run cannot be sent elsewhere half way.
TEST(DriveLinks, ASwapDuringARunCannotRedirectIt) {
  TempDrive drive('C');
  fs::create_directories(drive.path("dravik/grp1"));
  TempDir other;
  make_private_store(other.path());
  Folder folder;
  ASSERT_EQ(host().open_folder("C:\\DRAVIK\\GRP1", &folder), HostError::ok);
  FileInfo info;
  ASSERT_EQ(host().stat("C:\\DRAVIK\\GRP1\\qv000001.xxx", &info), HostError::not_found);

  fs::rename(drive.path("dravik"), drive.path("dravik.old"));
  fs::create_directory_symlink(other.path() + "/dravik", drive.path("dravik"));
  const std::map<std::string, std::string> before = snapshot(other.path());

  File f;
  ASSERT_EQ(folder.open("qv000002.xxx", kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &f), HostError::ok);
  f.close();
  EXPECT_TRUE(testing::host_file_exists(drive.path("dravik.old/grp1/qv000002.xxx")));
  EXPECT_EQ(host().stat("C:\\DRAVIK\\GRP1\\qv000001.xxx", &info), HostError::is_link);
  EXPECT_EQ(host().open("C:\\DRAVIK\\GRP1\\qv000003.xxx", kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &f),
            HostError::is_link);
  EXPECT_EQ(host().remove_lock_file("C:\\DRAVIK\\GRP1\\lock.xxx"), HostError::is_link);
  EXPECT_EQ(snapshot(other.path()), before);
}

// The link is named, with where it points and what to do; a path without
// one, and a host path, have nothing to say.
TEST(DriveLinks, TheLinkIsNamedWithWhatToDo) {
  TempDrive drive('C');
  TempDir other;
  make_private_store(other.path());
  const std::string there = fs::canonical(other.path()).string();
  fs::create_directories(drive.path("cad"));
  fs::create_directory_symlink(other.path() + "/dravik", drive.path("dravik"));
  fs::create_directory_symlink(other.path() + "/dravik/grp1", drive.path("cad/grp1"));
  fs::create_directory_symlink(other.path() + "/dravik/grp1", drive.path("store"));
  const std::string escaped = other.path() + "/\x1b[2Jdravik";
  fs::create_directory(escaped);
  fs::create_directory_symlink(escaped, drive.path("odd"));

  struct Case {
    const char* path;
    std::string says;  // empty: nothing to say
  };
  const std::string holds = ": only the drive's own folder (ZARN_DRIVE_C) may be a link";
  const Case cases[] = {
      {"C:\\dravik\\grp1\\groupctl.xxx", "C:\\DRAVIK is a symbolic link to " + there + "/dravik" + holds +
                                             ", no folder below it is followed; set ZARN_DRIVE_C to " + there +
                                             ", the folder that holds it, instead"},
      {"C:\\dravik", "C:\\DRAVIK is a symbolic link to " + there + "/dravik" + holds},
      {"C:\\STORE\\lock.xxx", "C:\\STORE is a symbolic link to " + there + "/dravik/grp1" + holds +
                                  ", no folder below it is followed; set ZARN_DRIVE_C instead to a folder that holds "
                                  "the folder it points to under the name store"},
      {"c:\\cad\\grp1", "C:\\CAD\\GRP1 is a symbolic link to " + there + "/dravik/grp1" + holds +
                            ", no folder below it is followed; put the folder it points to in the link's place (" +
                            drive.path("cad/grp1") + ")"},
      {"C:\\odd\\x", "C:\\ODD is a symbolic link to " + there + "/\\x1b[2Jdravik" + holds},
      {"C:\\cad\\other", ""},
      {"C:\\cad", ""},
      {"C:\\", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string text = host().path_link_text(c.path);
    if (c.says.empty()) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_EQ(text.substr(0, c.says.size()), c.says);
    }
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
  }
  // A host path is the user's own: followed, and nothing is said of it.
  EXPECT_EQ(host().path_link_text(drive.path("dravik/grp1")), "");
  FileInfo info;
  EXPECT_EQ(host().stat(drive.path("dravik/grp1/groupctl.xxx"), &info), HostError::ok);
  // The host path of a path behind a link is still told, for messages.
  std::string shown;
  ASSERT_EQ(host().host_path("C:\\DRAVIK\\GRP1", &shown), HostError::ok);
  EXPECT_EQ(shown, drive.path("dravik/GRP1"));
}

}  // namespace
}  // namespace zarn
