// A group folder that others may write: a symbolic link or a named pipe put
// under a store name. No program follows the link (the file it points at
// stays as it was, bytes and mode) and none waits on the pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drello_store.h"
#include "program_runs.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// Every name a program of the store opens, makes or changes in the group
// of the standard group (SMITH: 000001 with a revision file to 000003).
const char* const kStoreNames[] = {
    "smith00.xxx",   // an index
    "brown00.xxx",   // the index of a new user
    "groupctl.xxx",  // the control file
    "journal._zj",   // the journal
    "lock.xxx",      // the lock
    "qv000001.xxx",  // a model file
    "qv000001.r01",  // a revision file
    "qv000004._xx",  // the in-progress name of the next model
    "qv000001._xx",  // that of a model replaced
    "smith00._xx",   // that of an index written anew
};

enum class Planted { link, pipe };

struct Operation {
  const char* what;
  std::vector<std::string> zarnstore;  // its arguments, or a drello run
  std::vector<std::string> drello;
};

const Operation kOperations[] = {
    {"import", {}, {"t=c:grp1,smith", "ds=SCREW"}},
    {"replace", {}, {"t=c:grp1,smith", "ds=BOLT", "op=2"}},
    {"new user", {}, {"t=c:grp1,brown", "ds=SCREW"}},
    {"delete", {"delete", "c:grp1,smith", "bolt"}, {}},
    {"rebuild", {"rebuild", "c:grp1"}, {}},
    {"check", {"check", "c:grp1"}, {}},
    {"models", {"models", "c:grp1,smith"}, {}},
    {"export", {"export", "c:grp1,smith", "OUT"}, {}},
};

class SharedGroupFolder : public ::testing::TestWithParam<Planted> {
 protected:
  void SetUp() override {
    TransferDesc screw;
    screw.models = {headed_model("SCREW", 5)};
    write_transfer_file(transfer("SCREW"), screw);
    TransferDesc bolt;
    bolt.models = {headed_model("BOLT", 6, {RevisionDesc{1, Bytes(40, 0x33)}})};
    write_transfer_file(transfer("BOLT"), bolt);
  }
  std::string transfer(const std::string& name) const { return folder_.path() + "/" + name + ".dat"; }

  // The standard group with `name` made a link to the outside file, or a
  // named pipe. The outside file holds what the name held (a sound file of
  // its kind, as another store's would be), so that a program that followed
  // the link would take it for its own and change it.
  void plant(const std::string& name) {
    fs::remove_all(tree_.root());
    build_standard_group_files(tree_);
    const std::string at = tree_.group_dir("GRP1") + "/" + name;
    outside_bytes_ = host_file_exists(at) ? read_host_file(at) : Bytes{'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'};
    write_host_file(outside_, outside_bytes_);
    set_host_file_mode(outside_, 0640);
    fs::remove(at);
    if (GetParam() == Planted::link) {
      fs::create_symlink(outside_, at);
    } else {
      ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
    }
  }

  ProgramRun run(const Operation& op) {
    constexpr int kSeconds = 10;
    std::vector<std::string> args = op.drello.empty() ? op.zarnstore : op.drello;
    for (std::string& a : args) {
      if (a == "OUT") a = folder_.path() + "/out.dat";
      if (a.rfind("ds=", 0) == 0) a = "ds=" + transfer(a.substr(3));
    }
    fs::remove(folder_.path() + "/out.dat");
    const std::string program = std::string(ZARN_BUILD_DIR) + (op.drello.empty() ? "/zarnstore" : "/drello");
    return run_program(program, args, {}, "", kSeconds * 1000);
  }

  TempDrive drive_;
  TempDir folder_;
  StoreTree tree_{drive_};
  const std::string outside_ = drive_.path("private.dat");  // beside the store, not in the group
  Bytes outside_bytes_;
};

INSTANTIATE_TEST_SUITE_P(Planted, SharedGroupFolder, ::testing::Values(Planted::link, Planted::pipe),
                         [](const ::testing::TestParamInfo<Planted>& i) {
                           return std::string(i.param == Planted::link ? "Link" : "NamedPipe");
                         });

// How check names a store name: the lock file has lines of its own, which
// also say what it keeps from happening.
std::string said_of(const std::string& name) {
  return (name == "lock.xxx" ? "LOCK FILE " : "NAME ") + name;
}

TEST_P(SharedGroupFolder, NoProgramFollowsALinkOrWaitsOnAPipeUnderAStoreName) {
  for (const char* name : kStoreNames) {
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(std::string(name) + ", " + op.what);
      plant(name);
      const ProgramRun r = run(op);
      EXPECT_FALSE(r.timed_out) << "it waited on the pipe";
      EXPECT_EQ(read_host_file(outside_), outside_bytes_);
      EXPECT_EQ(host_file_mode(outside_), 0640);
      // check names what it found; it is there unless a program removed it.
      const std::string at = tree_.group_dir("GRP1") + "/" + name;
      if (op.zarnstore.size() > 0 && op.zarnstore[0] == "check" && fs::is_symlink(fs::symlink_status(at))) {
        EXPECT_NE(r.out.find(said_of(name) + " IS A SYMBOLIC LINK"), std::string::npos) << r.out;
        EXPECT_EQ(r.exit_status, 1);
      }
      if (op.zarnstore.size() > 0 && op.zarnstore[0] == "check" && GetParam() == Planted::pipe) {
        const std::string kind = std::string(name) == "lock.xxx" ? " IS A DEVICE, NAMED PIPE OR SOCKET" : " IS NOT A PLAIN FILE";
        EXPECT_NE(r.out.find(said_of(name) + kind), std::string::npos) << r.out;
        EXPECT_EQ(r.exit_status, 1);
      }
    }
  }
}

// The export's target is a file the user names, perhaps in a folder others
// write: a link there is refused, not followed.
TEST(SharedFolderExport, ATargetThatIsALinkIsRefused) {
  TempDrive drive;
  TempDir folder;
  StoreTree tree{drive};
  build_standard_group_files(tree);
  const std::string outside = folder.path() + "/private.dat";
  write_host_file(outside, std::string());
  set_host_file_mode(outside, 0600);
  fs::create_symlink(outside, folder.path() + "/out.dat");
  // A new file is never made through it, and none is added to through it.
  const ProgramRun made = run_zarnstore({"export", "c:grp1,smith", folder.path() + "/out.dat"});
  EXPECT_EQ(made.exit_status, 1);
  const ProgramRun r = run_zarnstore({"export", "c:grp1,smith", folder.path() + "/out.dat", "--append"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("TARGET OPEN ERROR."), std::string::npos) << r.out;
  EXPECT_EQ(read_host_file(outside), Bytes{});
  EXPECT_EQ(host_file_mode(outside), 0600);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder.path() + "/out.dat")));
}

}  // namespace
}  // namespace zarn::testing
