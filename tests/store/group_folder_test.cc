#include "store/group_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/held_group.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::TempDrive;

// The names of a group are read once; another program (one that ignores the
// lock) may change the folder afterwards. What it made is never opened for
// writing, and what it removed is no longer taken for there.
class GroupFolderAfterReading : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(drive_.path("dravik/grp1"));
    testing::write_host_file(outside_, std::string("not yours"));
    testing::write_host_file(group("gone.xxx"), std::string("x"));
    ASSERT_EQ(held_.open(resolve_group("C", "GRP1")), Status::ok);
  }
  GroupFolder& folder() { return held_.session.folder(); }
  FolderChanges changes() { return SessionTesting::changes(held_.session); }
  std::string group(const std::string& name) const { return drive_.path("dravik/grp1/" + name); }

  TempDrive drive_{'C'};
  const std::string outside_ = drive_.path("private.dat");
  testing::HeldGroup held_;
};

TEST_F(GroupFolderAfterReading, ANameMadeMeanwhileIsNeverOpenedByACreate) {
  struct Planted {
    const char* name;
    bool link;  // a link to the outside file, else a file of its own
  };
  const Planted planted[] = {{"qv000001._xx", false}, {"qv000002._xx", true}, {"smith00._xx", false}};
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.name);
    if (p.link) {
      std::filesystem::create_symlink(outside_, group(p.name));
    } else {
      testing::write_host_file(group(p.name), std::string("theirs"));
    }
    ASSERT_FALSE(folder().has(p.name));  // read before it was made
    File file;
    EXPECT_EQ(changes().create(p.name, &file, true), HostError::exists);
    EXPECT_FALSE(file.is_open());
    const GroupFolder::Entry* e = folder().find(p.name);
    ASSERT_NE(e, nullptr) << "it is there now";
    EXPECT_EQ(e->is_link, p.link);
    if (!p.link) {
      EXPECT_EQ(testing::read_host_file(group(p.name)), (std::vector<uint8_t>{'t', 'h', 'e', 'i', 'r', 's'}));
    }
    // A rename that must not replace meets it too.
    testing::write_host_file(group("mine._xx"), std::string("m"));
    ASSERT_EQ(folder().reread(), Status::ok);
    std::filesystem::remove(group(p.name));
    if (p.link) {
      std::filesystem::create_symlink(outside_, group(p.name));
    } else {
      testing::write_host_file(group(p.name), std::string("theirs"));
    }
    EXPECT_EQ(changes().rename_new("mine._xx", p.name), HostError::exists);
    EXPECT_TRUE(folder().has("mine._xx"));
  }
  EXPECT_EQ(testing::read_host_file(outside_), (std::vector<uint8_t>{'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'}));
}

TEST_F(GroupFolderAfterReading, ANameThatVanishedIsForgotten) {
  struct Call {
    const char* what;
    std::function<HostError(const FolderChanges&)> call;
  };
  const Call calls[] = {
      {"remove", [](const FolderChanges& f) { return f.remove("gone.xxx"); }},
      {"open", [](const FolderChanges& f) { File x; return f.open_file("gone.xxx", kOpenRead | kOpenWrite, &x); }},
      {"rename", [](const FolderChanges& f) { return f.rename("gone.xxx", "other.xxx"); }},
      {"rename without replacing", [](const FolderChanges& f) { return f.rename_new("gone.xxx", "other.xxx"); }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    testing::write_host_file(group("gone.xxx"), std::string("x"));
    ASSERT_EQ(folder().reread(), Status::ok);
    ASSERT_TRUE(folder().has("gone.xxx"));
    std::filesystem::remove(group("gone.xxx"));
    EXPECT_EQ(c.call(changes()), HostError::not_found);
    EXPECT_FALSE(folder().has("gone.xxx"));
    EXPECT_FALSE(folder().has("other.xxx"));
  }
}

// The folder's own face reads only: a write, a create or a truncation goes
// through the changes a session hands out, and is refused here before the
// host is asked.
TEST_F(GroupFolderAfterReading, TheFolderItselfOpensForReadingOnly) {
  for (const unsigned flags : {kOpenRead | kOpenWrite, static_cast<unsigned>(kOpenWrite), kOpenRead | kOpenCreate, kOpenRead | kOpenTruncate,
                               kOpenRead | kOpenAppend}) {
    SCOPED_TRACE(flags);
    File file;
    EXPECT_EQ(folder().open_file("gone.xxx", flags, &file), HostError::access_denied);
    EXPECT_FALSE(file.is_open());
  }
  EXPECT_EQ(testing::read_host_file(group("gone.xxx")), (std::vector<uint8_t>{'x'}));
  File file;
  EXPECT_EQ(folder().open_file("gone.xxx", kOpenRead, &file), HostError::ok);
}

}  // namespace
}  // namespace zarn
