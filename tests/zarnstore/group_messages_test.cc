// Each way a group or a user can be missing or unusable has a message of its
// own, on the error stream, naming the path: the user can tell what to mend.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "program_runs.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// make prepares the store and args are run against it. err is a function because the text can hold
// paths on the temporary drive, which are known only at run time.
struct Case {
  const char* what;
  std::function<void(const StoreTree&)> make;
  std::vector<std::string> args;
  int exit_status;
  std::function<std::string(const StoreTree&)> err;  // the whole error stream
};

TEST(GroupMessages, EachCaseSaysWhatIsWrongAndWhere) {
  TempDrive drive;
  StoreTree tree(drive);
  // Gives back a maker instead of making the group here, because the loop empties the drive before
  // each case. users is copied into it, as the list passed in is a temporary that is gone by then.
  const auto with_users = [](const std::vector<std::string>& users) {
    return [users](const StoreTree& t) {
      t.make_group("GRP1");
      t.put_control("GRP1", control_file_with_users(users));
    };
  };
  const std::vector<Case> cases = {
      {"a file where the group's folder would be",
       [](const StoreTree& t) {
         // Makes only the folder above the group's, which leaves the group's own path free for a
         // plain file.
         fs::create_directories(t.root());
         write_host_file(t.group_dir("GRP1"), std::string("x"));
       },
       {"users", "c:grp1"},
       1,
       [](const StoreTree& t) { return "zarnstore: C:GRP1 is not a group: " + t.group_dir("GRP1") + " is not a folder\n"; }},
      {"a folder without a control file",
       [](const StoreTree& t) { t.make_group("GRP1"); },
       {"users", "c:grp1"},
       1,
       [](const StoreTree& t) {
         return "zarnstore: C:GRP1 is not a group: " + t.group_dir("GRP1") + " has no control file groupctl.xxx\n";
       }},
      {"a group without users", with_users({}), {"users", "c:grp1"}, 0,
       [](const StoreTree&) { return std::string("zarnstore: group C:GRP1 has no users\n"); }},
      {"a user the group does not list", with_users({"SMITH"}), {"models", "c:grp1,jones"}, 1,
       [](const StoreTree&) { return std::string("zarnstore: no user JONES in group C:GRP1\n"); }},
      {"a listed user without an index file", with_users({"SMITH"}), {"models", "c:grp1,smith"}, 1,
       [](const StoreTree& t) {
         return "zarnstore: user C:GRP1,SMITH has no index file " + t.index_path("GRP1", "SMITH") + "\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the plain file of the first case would still stand where the second makes its
    // folder.
    fs::remove_all(drive.root());
    fs::create_directories(drive.root());
    c.make(tree);
    const ProgramRun r = run_zarnstore(c.args);
    EXPECT_EQ(r.exit_status, c.exit_status);
    // The message goes to the error stream even for the group without users, whose status is 0.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err(tree));
  }
}

}  // namespace
}  // namespace zarn::testing
