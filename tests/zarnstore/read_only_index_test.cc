// A user index that may be read but not written (its read-only attribute
// set, chmod 0545) is still the index an import's duplicate test reads: a
// model it holds is told as there already, and only a model that would have
// to be entered fails at the index. Nothing in the store changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "drello_store.h"
#include "program_runs.h"
#include "support/other_user.h"
#include "support/skips.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn::testing {
namespace {

// Who runs the imports: this test's own user (root when the suite runs as
// root), or an ordinary user that owns the store.
enum class Importer { same_user, ordinary_user };

class ReadOnlyIndex : public ::testing::TestWithParam<Importer> {};

INSTANTIATE_TEST_SUITE_P(Importers, ReadOnlyIndex, ::testing::Values(Importer::same_user, Importer::ordinary_user),
                         [](const ::testing::TestParamInfo<Importer>& i) {
                           return i.param == Importer::same_user ? "SameUser" : "OrdinaryUser";
                         });

TEST_P(ReadOnlyIndex, AnImportStillFindsTheModelsItHolds) {
  std::optional<OtherUser> other;
  if (GetParam() == Importer::ordinary_user && ::geteuid() == 0) {
    std::string why_not;
    other = other_user(&why_not);
    if (!other) ZARN_SKIP_MISSING("a second user is needed: " + why_not);
  }
  // Not root: this run's own user is the ordinary one already.
  if (GetParam() == Importer::ordinary_user && ::geteuid() != 0)
    GTEST_SKIP() << "the same user as the other case when not run as root";
  TempDrive drive;
  TempDir folder, home;
  if (other) {
    ASSERT_EQ(::chown(drive.root().c_str(), other->uid, other->gid), 0);
    for (const std::string& p : {drive.root(), folder.path(), home.path()}) let_others_reach(p);
  }
  const Environment env = {{"HOME", home.path()}, {"ZARNENV", std::nullopt}};
  int files = 0;
  auto import = [&](const std::vector<ModelDesc>& models) {
    TransferDesc desc;
    desc.models = models;
    const std::string path = folder.path() + "/parts" + std::to_string(++files) + ".dat";
    write_transfer_file(path, desc);
    return run_program(std::string(ZARN_BUILD_DIR) + "/drello", {"t=c:grp1,smith", "ds=" + path}, env, "", 20000,
                       [&] { return !other || become(*other); });
  };
  const ProgramRun made = import({headed_model("BOLT", 1), headed_model("NUT", 2)});
  ASSERT_EQ(made.exit_status, 0) << made.out << made.err;
  const std::string index = drive.path("dravik/grp1/smith00.xxx");
  ASSERT_EQ(::chmod(index.c_str(), 0545), 0);
  const auto before = read_host_file(index);

  const ProgramRun again = import({headed_model("BOLT", 1), headed_model("NUT", 2), headed_model("SCREW", 3)});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(again.out,
            "WRITING MODEL(S) TO: GRP1, SMITH \n"
            " BOLT            ,     MODEL ALREADY EXISTS IN TARGET.\n"
            " NUT             ,     MODEL ALREADY EXISTS IN TARGET.\n"
            " SCREW           ,    \n"
            "          ERROR WHILE TRYING TO UPDATE TARGET USER INDEX.\n")
      << again.err;
  EXPECT_EQ(read_host_file(index), before);
  EXPECT_FALSE(host_file_exists(drive.path("dravik/grp1/qv000003.xxx")));
  const ProgramRun checked = run_zarnstore({"check", "c:grp1"}, env);
  EXPECT_EQ(checked.out, "OK\n") << checked.err;
}

}  // namespace
}  // namespace zarn::testing
