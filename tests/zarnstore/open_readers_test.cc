// Readers that keep a store file open (a viewer through a share, less, a
// backup or indexing job, as the store's owner or as someone who may only
// read) neither make a change fail nor keep it half done: every change runs
// to its end, removes what it removes, leaves no journal and no in-progress
// name, and the runs after it are clean. Only the lock file keeps the
// sharing rule that a file in use is not removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drello_store.h"
#include "program_runs.h"
#include "support/child_process.h"
#include "support/other_user.h"
#include "support/skips.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// Who holds the file open: this test's own user (root when the suite runs
// as root) or another user, who may only read the store's files.
enum class Reader { same_user, other_user };

class OpenReaders : public ::testing::TestWithParam<Reader> {
 public:
  void SetUp() override {
    if (GetParam() == Reader::other_user) {
      std::string why_not;
      other_ = other_user(&why_not);
      if (!other_) {
        if (::geteuid() == 0) ZARN_SKIP_MISSING("a second user is needed: " + why_not);
        GTEST_SKIP() << "a second user is needed: " << why_not;
      }
    }
    for (const std::string& p : {drive_.root(), folder_.path(), home_.path()}) let_others_reach(p);
    ASSERT_TRUE(make_standard_group(folder_.path(), env_));
  }

  std::string group_file(const std::string& name) const { return drive_.path("dravik/grp1/" + name); }

  // A file of the group made as a crash or another program leaves it,
  // readable by others as the store's own files are.
  void plant(const std::string& name, const std::string& bytes) const {
    write_host_file(group_file(name), bytes);
    ASSERT_EQ(::chmod(group_file(name).c_str(), 0644), 0);
  }

  // Another process that holds the file open for reading until it goes.
  std::unique_ptr<HeldInOtherProcess> hold_open(const std::string& name) const {
    const std::string path = group_file(name);
    const std::optional<OtherUser> who = other_;
    return std::make_unique<HeldInOtherProcess>([path, who] {
      if (who && !become(*who)) return false;
      return ::open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0;
    });
  }

  // The names a change leaves only when it did not finish.
  std::vector<std::string> unfinished_names() const {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(drive_.path("dravik/grp1"))) {
      const std::string name = e.path().filename().string();
      const size_t dot = name.rfind('.');
      if (name == "journal._zj" || (dot != std::string::npos && dot + 1 < name.size() && name[dot + 1] == '_'))
        left.push_back(name);
    }
    return left;
  }

  ProgramRun zarnstore(const std::vector<std::string>& args) const { return run_zarnstore(args, env_); }

  ProgramRun import(const std::string& user, const ModelDesc& model, const std::string& op = "1") {
    TransferDesc desc;
    desc.models = {model};
    const std::string path = folder_.path() + "/m" + std::to_string(++imports_) + ".dat";
    write_transfer_file(path, desc);
    return run_drello({"t=c:grp1," + user, "ds=" + path, "op=" + op}, env_);
  }

  TempDrive drive_;
  TempDir folder_, home_;
  ScopedUmask mask_{022};
  const Environment env_ = {{"HOME", home_.path()}, {"ZARNENV", std::nullopt}};
  std::optional<OtherUser> other_;
  int imports_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Readers, OpenReaders, ::testing::Values(Reader::same_user, Reader::other_user),
                         [](const ::testing::TestParamInfo<Reader>& i) {
                           return i.param == Reader::same_user ? "SameUser" : "OtherUser";
                         });

TEST_P(OpenReaders, EveryChangeFinishesWhateverAReaderHoldsOpen) {
  // An empty journal is what a change killed before its first record
  // leaves: the next lock holder plays it (nothing) and removes it.
  const std::string no_record;
  struct Case {
    const char* what;
    const char* held;     // the group's file the reader holds open
    const char* planted;  // made before the reader opens it (empty: the store's own)
    std::function<ProgramRun(OpenReaders&)> run;
    const char* said;     // in the run's standard output
    bool held_goes;       // the held name is gone afterwards
  };
  const Case cases[] = {
      {"a replace, its old model file read", "qv000001.xxx", "",
       [](OpenReaders& t) { return t.import("smith", headed_model("BOLT", 9), "2"); }, " SUCCESS.", false},
      {"a replace, its old revision file read", "qv000001.r01", "",
       [](OpenReaders& t) { return t.import("smith", headed_model("BOLT", 9), "2"); }, " SUCCESS.", true},
      {"a delete, the model file read", "qv000002.xxx", "",
       [](OpenReaders& t) { return t.zarnstore({"delete", "c:grp1,smith", "nut"}); }, " DELETE SUCCESSFUL.", true},
      {"a delete, the revision file read", "qv000001.r01", "",
       [](OpenReaders& t) { return t.zarnstore({"delete", "c:grp1,smith", "bolt"}); }, " DELETE SUCCESSFUL.", true},
      {"a user's last model deleted, its index read", "jones00.xxx", "",
       [](OpenReaders& t) { return t.zarnstore({"delete", "c:grp1,jones", "plate"}); }, " DELETE SUCCESSFUL.", true},
      {"an import after a crash, the journal read", "journal._zj", "journal",
       [](OpenReaders& t) { return t.import("smith", headed_model("SCREW", 7)); }, " SUCCESS.", true},
      {"an import, an in-progress name read", "qv000009._xx", "in progress",
       [](OpenReaders& t) { return t.import("smith", headed_model("SCREW", 7)); }, " SUCCESS.", true},
      {"a rebuild, the journal read", "journal._zj", "journal",
       [](OpenReaders& t) { return t.zarnstore({"rebuild", "c:grp1"}); }, "", true},
      {"a rebuild, the index of no user read", "ghost00.xxx", "old index",
       [](OpenReaders& t) { return t.zarnstore({"rebuild", "c:grp1"}); }, "", true},
      {"a recover, the journal read", "journal._zj", "journal",
       [](OpenReaders& t) { return t.zarnstore({"recover", "c:grp1"}); }, "", true},
      {"a prune, the journal read", "journal._zj", "journal",
       [](OpenReaders& t) { return t.zarnstore({"log", "--prune", "2000-01-01", "c:grp1"}); }, "", true},
      {"a prune, the history read", "history.zh", "",
       [](OpenReaders& t) { return t.zarnstore({"log", "--prune", "2099-01-01", "c:grp1"}); }, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(drive_.path("dravik"));
    ASSERT_TRUE(make_standard_group(folder_.path(), env_));
    const std::string planted = c.planted;
    if (planted == "journal") plant(c.held, no_record);
    if (planted == "in progress") plant(c.held, "half a model");
    if (planted == "old index") plant(c.held, std::string(64, ' '));
    ASSERT_TRUE(fs::exists(group_file(c.held)));
    {
      const auto reader = hold_open(c.held);
      ASSERT_TRUE(reader->started());
      const ProgramRun r = c.run(*this);
      EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
      EXPECT_EQ(unfinished_names(), std::vector<std::string>{}) << r.out << r.err;
      if (c.held_goes) {
        EXPECT_FALSE(fs::exists(group_file(c.held)));
      }
      // The runs after it, while the reader still holds the file, are clean.
      const ProgramRun checked = run_zarnstore({"check", "c:grp1"}, env_);
      EXPECT_EQ(checked.out, "OK\n") << checked.err;
      const ProgramRun verified = run_zarnstore({"verify", "c:grp1"}, env_);
      EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
      const ProgramRun next = import("smith", headed_model("RIVET", 11));
      EXPECT_EQ(next.exit_status, 0);
      EXPECT_NE(next.out.find(" SUCCESS."), std::string::npos) << next.out << next.err;
      EXPECT_EQ(unfinished_names(), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace zarn::testing
