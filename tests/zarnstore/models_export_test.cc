// models and export on a group written file by file (drello's own groups are
// covered by the store command tests).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <filesystem>
#include <string>

#include "drello_store.h"
#include "program_runs.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

class FileByFileGroup : public ::testing::Test {
 protected:
  void SetUp() override { build_standard_group_files(tree_); }
  TempDrive drive_;
  TempDir folder_;
  StoreTree tree_{drive_};
};

TEST_F(FileByFileGroup, ModelsListsTheIndexInOrderAndByPattern) {
  ProgramRun all = run_zarnstore({"models", "c:grp1,smith"});
  EXPECT_EQ(all.exit_status, 0) << all.err;
  EXPECT_EQ(all.out,
            "    R/W C  GRP1 SMITH  BOLT            ,     QV000001\n"
            "    R/W C  GRP1 SMITH  NUT             ,     QV000002\n"
            "    R/W C  GRP1 SMITH  WASHER          ,     QV000003\n");
  EXPECT_EQ(run_zarnstore({"models", "c:grp1,smith", "*,"}).out, all.out);  // every name with a blank FN
  EXPECT_EQ(run_zarnstore({"models", "c:grp1,smith", "w*"}).out, "    R/W C  GRP1 SMITH  WASHER          ,     QV000003\n");
  EXPECT_EQ(run_zarnstore({"models", "c:grp1,smith", "*,0001"}).out, "");
  EXPECT_EQ(run_zarnstore({"models", "c:grp1,brown"}).exit_status, 1);
  EXPECT_EQ(run_zarnstore({"models", "c:grp1,smith", "w*", "x"}).exit_status, 64);
}

// The drawing identifier fields of the settings file shape the names that
// both programs read and print.
TEST_F(FileByFileGroup, TheFieldsOfTheSettingsFileShapeNamesAndPatterns) {
  const Environment env = {{"ZARNENV", "C:\\prod"}};
  ProgramRun set = run_zarnstore({"settings", "set", "drawing_id_fields", "PN,10,FN,10"}, env, folder_.path());
  ASSERT_EQ(set.exit_status, 0) << set.err;

  ProgramRun listed = run_zarnstore({"models", "c:grp1,smith", "*,"}, env);
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "    R/W C  GRP1 SMITH  BOLT      ,           QV000001\n"
            "    R/W C  GRP1 SMITH  NUT       ,           QV000002\n"
            "    R/W C  GRP1 SMITH  WASHER    ,           QV000003\n");
  // Five characters fit an FN of ten (none matches): no usage error.
  ProgramRun wide = run_zarnstore({"models", "c:grp1,smith", "*,12345"}, env);
  EXPECT_EQ(wide.exit_status, 1) << wide.err;
  EXPECT_EQ(wide.err, "zarnstore: no model of C:GRP1,SMITH matches *,12345\n");

  TransferDesc screws;
  screws.models = {headed_model("SCREW", 4)};
  ProgramRun imported = import_with_drello(folder_.path(), "c:grp2,brown", screws, env);
  EXPECT_EQ(imported.exit_status, 0) << imported.out;
  EXPECT_NE(imported.out.find("\n SCREW     ,           SUCCESS.\n"), std::string::npos) << imported.out;
}

TEST_F(FileByFileGroup, ExportWritesAHeadedFileOfTheSelectedModels) {
  const std::string out = folder_.path() + "/out.dat";
  ProgramRun r = run_zarnstore({"export", "c:grp1,smith", out, "bolt"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "    R/W C  GRP1 SMITH  BOLT            ,     SUCCESS.\n");
  // File header, the model block (the model file, one revision block).
  const Bytes model = read_host_file(tree_.model_path("GRP1", "000001"));
  const Bytes file = read_host_file(out);
  EXPECT_EQ(file.size(), 28 + 256 + model.size() + 256 + 12);
  EXPECT_EQ(file[0], 1);
  EXPECT_EQ(std::string(file.begin() + 2, file.begin() + 23), "TORVI VEXAL ZARN V1R6");

  ProgramRun v = run_zarnstore({"export", "c:grp1,smith", folder_.path() + "/v.dat", "--format=virnax1", "n*"});
  EXPECT_EQ(v.exit_status, 0) << v.err;
  EXPECT_EQ(read_host_file(folder_.path() + "/v.dat").size(), 128 + read_host_file(tree_.model_path("GRP1", "000002")).size());

  ProgramRun none = run_zarnstore({"export", "c:grp1,smith", folder_.path() + "/none.dat", "zz*"});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "zarnstore: no model of C:GRP1,SMITH matches zz*\n");
  EXPECT_FALSE(host_file_exists(folder_.path() + "/none.dat"));

  // A target that is not a plain file is left alone at once, without
  // waiting on it: a named pipe stays a pipe, a folder a folder.
  const std::string pipe = folder_.path() + "/pipe.dat";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& target : {pipe, folder_.path()}) {
    SCOPED_TRACE(target);
    const ProgramRun odd = run_program(ZARN_BUILD_DIR "/zarnstore", {"export", "c:grp1,smith", target, "bolt"}, {}, "",
                                       5000);
    EXPECT_FALSE(odd.timed_out);
    EXPECT_EQ(odd.exit_status, 1);
    EXPECT_EQ(odd.out, "    R/W C  GRP1 SMITH  BOLT            ,     TARGET OPEN ERROR.\n");
  }
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));

  // A model whose file is gone fails the run; the others are still exported.
  std::filesystem::remove(tree_.model_path("GRP1", "000002"));
  ProgramRun partial = run_zarnstore({"export", "c:grp1,smith", folder_.path() + "/p.dat"});
  EXPECT_EQ(partial.exit_status, 1);
  EXPECT_NE(partial.out.find("NUT             ,     MODEL READ ERROR.\n"), std::string::npos) << partial.out;
  EXPECT_NE(partial.out.find("WASHER          ,     SUCCESS.\n"), std::string::npos);

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"export", "c:grp1,smith"}, {"export", "c:grp1", out}, {"export", "c:grp1,smith", out, "--format", "zip"},
        {"export", "c:grp1,smith", std::string(80, 'x')}, {"export", "c:grp1,smith", out, "a*b"}}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    EXPECT_EQ(run_zarnstore(bad).exit_status, 64);
  }
}

}  // namespace
}  // namespace zarn::testing
