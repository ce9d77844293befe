#include "store/group_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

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
    ASSERT_EQ(folder_.open("C", "GRP1"), Status::ok);
  }
  std::string group(const std::string& name) const { return drive_.path("dravik/grp1/" + name); }

  TempDrive drive_{'C'};
  const std::string outside_ = drive_.path("private.dat");
  GroupFolder folder_;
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
    ASSERT_FALSE(folder_.has(p.name));  // read before it was made
    File file;
    EXPECT_EQ(folder_.create(p.name, &file, true), HostError::exists);
    EXPECT_FALSE(file.is_open());
    const GroupFolder::Entry* e = folder_.find(p.name);
    ASSERT_NE(e, nullptr) << "it is there now";
    EXPECT_EQ(e->is_link, p.link);
    if (!p.link) {
      EXPECT_EQ(testing::read_host_file(group(p.name)), (std::vector<uint8_t>{'t', 'h', 'e', 'i', 'r', 's'}));
    }
    // A rename that must not replace meets it too.
    testing::write_host_file(group("mine._xx"), std::string("m"));
    ASSERT_EQ(folder_.reread(), Status::ok);
    std::filesystem::remove(group(p.name));
    if (p.link) {
      std::filesystem::create_symlink(outside_, group(p.name));
    } else {
      testing::write_host_file(group(p.name), std::string("theirs"));
    }
    EXPECT_EQ(folder_.rename_new("mine._xx", p.name), HostError::exists);
    EXPECT_TRUE(folder_.has("mine._xx"));
  }
  EXPECT_EQ(testing::read_host_file(outside_), (std::vector<uint8_t>{'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'}));
}

TEST_F(GroupFolderAfterReading, ANameThatVanishedIsForgotten) {
  struct Call {
    const char* what;
    std::function<HostError(GroupFolder&)> call;
  };
  const Call calls[] = {
      {"remove", [](GroupFolder& f) { return f.remove("gone.xxx"); }},
      {"open", [](GroupFolder& f) { File x; return f.open_file("gone.xxx", kOpenRead | kOpenWrite, &x); }},
      {"rename", [](GroupFolder& f) { return f.rename("gone.xxx", "other.xxx"); }},
      {"rename without replacing", [](GroupFolder& f) { return f.rename_new("gone.xxx", "other.xxx"); }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    testing::write_host_file(group("gone.xxx"), std::string("x"));
    ASSERT_EQ(folder_.reread(), Status::ok);
    ASSERT_TRUE(folder_.has("gone.xxx"));
    std::filesystem::remove(group("gone.xxx"));
    EXPECT_EQ(c.call(folder_), HostError::not_found);
    EXPECT_FALSE(folder_.has("gone.xxx"));
    EXPECT_FALSE(folder_.has("other.xxx"));
  }
}

}  // namespace
}  // namespace zarn
