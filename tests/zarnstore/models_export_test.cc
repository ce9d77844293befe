// models and export on a group written file by file (drello's own groups are
// covered by the store command tests).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "drello_store.h"
#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "program_runs.h"
#include "support/power_cut_sweep.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "zarnstore/cli.h"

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
  struct OddCase {
    std::vector<std::string> options;
    std::string want_out;
    std::string want_err;  // after "zarnstore: " and the target's path
  };
  const OddCase odd_cases[] = {
      {{}, "", " exists: use --append to add to it or --force to replace it\n"},
      {{"--append"}, "    R/W C  GRP1 SMITH  BOLT            ,     TARGET OPEN ERROR.\n", ""},
      {{"--force"}, "", " is not a plain file: it is left alone\n"},
  };
  for (const std::string& target : {pipe, folder_.path()}) {
    for (const OddCase& c : odd_cases) {
      SCOPED_TRACE(target + " " + ::testing::PrintToString(c.options));
      std::vector<std::string> args = {"export", "c:grp1,smith", target, "bolt"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const ProgramRun odd = run_program(ZARN_BUILD_DIR "/zarnstore", args, {}, "", 5000);
      EXPECT_FALSE(odd.timed_out);
      EXPECT_EQ(odd.exit_status, 1);
      EXPECT_EQ(odd.out, c.want_out);
      EXPECT_EQ(odd.err, c.want_err.empty() ? "" : "zarnstore: " + target + c.want_err);
    }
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

// The names of a folder.
std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A file's models, as list counts them ("3 MODEL(S) IN DISK FILE.").
std::string model_count_line(const std::string& file) {
  const std::string listed = run_zarnstore({"list", file}).out;
  const size_t end = listed.rfind(" MODEL(S) IN DISK FILE.");
  if (end == std::string::npos) return listed;
  return listed.substr(listed.rfind('\n', end) + 1, end - listed.rfind('\n', end) - 1);
}

TEST_F(FileByFileGroup, ExportWritesANewFileAndAddsToOrReplacesAnExistingOneOnlyWhenTold) {
  const std::string file = folder_.path() + "/backup.dat";
  const std::string fresh = folder_.path() + "/fresh.dat";
  ASSERT_EQ(run_zarnstore({"export", "c:grp1,smith", fresh}).exit_status, 0);
  const Bytes every_model = read_host_file(fresh);
  ASSERT_EQ(run_zarnstore({"export", "c:grp1,smith", file, "bolt"}).exit_status, 0);
  const Bytes one_model = read_host_file(file);
  ASSERT_EQ(model_count_line(file), "1");

  struct Step {
    std::vector<std::string> options;
    int want_status;
    std::string want_err;
    std::string want_models;  // in FILE afterwards
  };
  const Step steps[] = {
      // An existing file is not written to without being told.
      {{}, 1, "zarnstore: " + file + " exists: use --append to add to it or --force to replace it\n", "1"},
      {{"--append"}, 0, "", "4"},
      {{"--force"}, 0, "", "3"},
      {{"--append", "--force"}, 64, "", "3"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::PrintToString(step.options));
    std::vector<std::string> args = {"export", "c:grp1,smith", file};
    args.insert(args.end(), step.options.begin(), step.options.end());
    const ProgramRun r = run_zarnstore(args);
    EXPECT_EQ(r.exit_status, step.want_status) << r.err;
    if (step.want_status != 64) {
      EXPECT_EQ(r.err, step.want_err);
    }
    if (step.want_status == 1) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(model_count_line(file), step.want_models);
    if (step.want_status == 1) {
      EXPECT_EQ(read_host_file(file), one_model);
    }
    EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"backup.dat", "fresh.dat"}));
  }
  // The replacement is the file a new export writes.
  EXPECT_EQ(read_host_file(file), every_model);

  // A replacement that cannot have every model leaves the file as it was,
  // and nothing beside it.
  write_host_file(file, one_model);
  std::filesystem::remove(tree_.model_path("GRP1", "000002"));
  const ProgramRun partial = run_zarnstore({"export", "c:grp1,smith", file, "--force"});
  EXPECT_EQ(partial.exit_status, 1);
  EXPECT_NE(partial.out.find("NUT             ,     MODEL READ ERROR.\n"), std::string::npos) << partial.out;
  EXPECT_EQ(partial.err, "zarnstore: " + file + " is left as it was: not every model could be exported\n");
  EXPECT_EQ(read_host_file(file), one_model);
  EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"backup.dat", "fresh.dat"}));

  // A new file into which no model could go is not left behind.
  const ProgramRun none = run_zarnstore({"export", "c:grp1,smith", folder_.path() + "/nut.dat", "nut"});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"backup.dat", "fresh.dat"}));
}

// FILE a symbolic link to a name that is not there (in a folder another
// user may write, it may point anywhere): the export makes nothing where it
// points, and the link stays.
TEST_F(FileByFileGroup, ExportToADanglingLinkMakesNothingWhereItPoints) {
  TempDir elsewhere;
  const std::string victim = elsewhere.path() + "/victim.dat";
  const std::string link = folder_.path() + "/out.dat";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  struct LinkCase {
    std::vector<std::string> options;
    std::string want_out;
    std::string want_err;
  };
  const LinkCase cases[] = {
      {{}, "", "zarnstore: " + link + " exists: use --append to add to it or --force to replace it\n"},
      {{"--append"}, "    R/W C  GRP1 SMITH  BOLT            ,     TARGET OPEN ERROR.\n", ""},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"export", "c:grp1,smith", link, "bolt"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramRun r = run_zarnstore(args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, c.want_out);
    EXPECT_EQ(r.err, c.want_err);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(victim))) << "made where the link points";
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), victim);
    EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"out.dat"}));
  }
}

// zarnstore in this process on the host in use; the exit status.
int run_zarnstore_here(std::vector<std::string> args) {
  args.insert(args.begin(), "zarnstore");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return zarnstore_main(static_cast<int>(args.size()), argv.data());
}

// zarnstore in this process on `faulty`, its console captured; the exit status.
int run_zarnstore_on(FaultyHost& faulty, std::vector<std::string> args) {
  ScopedHost scope(&faulty);
  return run_zarnstore_here(std::move(args));
}

// Each host call of a replacing export failed in turn, and every write into
// the new file cut short: FILE is the old one or the new one, whole, and the
// status says which (or, when only the sync of its new name failed, the
// error line); no other file is left in its folder.
TEST_F(FileByFileGroup, AReplacingExportThatFailsAnywhereLeavesTheOldFileWhole) {
  const std::string file = folder_.path() + "/backup.dat";
  const std::string fresh = folder_.path() + "/fresh.dat";
  ASSERT_EQ(run_zarnstore({"export", "c:grp1,smith", fresh}).exit_status, 0);
  const Bytes every_model = read_host_file(fresh);
  ASSERT_EQ(run_zarnstore({"export", "c:grp1,smith", file, "bolt"}).exit_status, 0);
  const Bytes one_model = read_host_file(file);
  const std::set<std::string> names = names_in(folder_.path());

  int64_t failed_calls = 0;
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    write_host_file(file, one_model);
    FaultyHost faulty(host());
    faulty.capture_console(true);
    faulty.fail_call(n);
    const int status = run_zarnstore_on(faulty, {"export", "c:grp1,smith", file, "--force"});
    if (!faulty.failed()) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(read_host_file(file), every_model);
      break;
    }
    ++failed_calls;
    const Bytes now = read_host_file(file);
    // Put in place, its folder not synced: it says so, and fails the run.
    const bool put_in_place = faulty.console_err().find(" holds the new export, but its folder could not be synced") !=
                              std::string::npos;
    EXPECT_TRUE(status == 1 || !put_in_place);
    const Bytes& want = status == 0 || put_in_place ? every_model : one_model;
    EXPECT_EQ(now.size(), want.size()) << faulty.console_out() << faulty.console_err();
    EXPECT_TRUE(now == want) << faulty.console_out() << faulty.console_err();
    EXPECT_EQ(names_in(folder_.path()), names);
    ASSERT_LT(n, 10000);
  }
  EXPECT_GT(failed_calls, 10);

  write_host_file(file, one_model);
  FaultyHost short_writes(host());
  short_writes.capture_console(true);
  short_writes.short_writes_matching(folder_.path() + "/zx");
  EXPECT_EQ(run_zarnstore_on(short_writes, {"export", "c:grp1,smith", file, "--force"}), 1);
  EXPECT_EQ(read_host_file(file), one_model);
  EXPECT_EQ(names_in(folder_.path()), names);
  EXPECT_EQ(short_writes.console_out().find("SUCCESS."), std::string::npos) << short_writes.console_out();
}

// The power goes at each host call of a replacing export in turn (and, in
// another sweep, each name change is durable at once, before the bytes of
// the file it names): FILE holds its old bytes or the whole new export, and
// the new one once the export said it was done.
TEST_F(FileByFileGroup, AReplacingExportCutAnywhereLeavesTheOldFileOrTheNewOne) {
  const std::string file = folder_.path() + "/backup.dat";
  const std::string fresh = folder_.path() + "/fresh.dat";
  ASSERT_EQ(run_zarnstore({"export", "c:grp1,smith", fresh}).exit_status, 0);
  const Bytes every_model = read_host_file(fresh);
  ASSERT_EQ(run_zarnstore({"export", "c:grp1,smith", file, "bolt"}).exit_status, 0);
  const Bytes one_model = read_host_file(file);
  for (const CutKind kind : {CutKind::power, CutKind::names_landed}) {
    SCOPED_TRACE(kind == CutKind::power ? "names at their folder's sync" : "names at once");
    PowerCutSweep sweep;
    sweep.tree = folder_.path();
    sweep.kind = kind;
    sweep.setup = [&] {
      std::filesystem::remove_all(folder_.path());
      std::filesystem::create_directory(folder_.path());
      write_host_file(file, one_model);
    };
    sweep.operation = [&](SweepReport& out) {
      if (run_zarnstore_here({"export", "c:grp1,smith", file, "--force"}) == 0) out.line("replaced");
    };
    sweep.check = [&](const SweepPoint& point) {
      const Bytes now = read_host_file(file);
      const bool replaced = now == every_model;
      EXPECT_TRUE(replaced || now == one_model) << "FILE holds " << now.size() << " bytes, neither file";
      EXPECT_TRUE(replaced || point.reported.empty()) << "the export said it was done, and FILE is the old one";
    };
    const SweepResult result = run_power_cut_sweep(sweep);
    EXPECT_GT(result.points, 10);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace zarn::testing
