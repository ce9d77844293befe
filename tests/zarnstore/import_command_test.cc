// zarnstore import end to end: the lines, summary and exit status of each
// kind of run, the rehearsal that writes nothing, the JSON and TSV forms
// read back, names made readable, and the progress line on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "drello_store.h"
#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "platform/testing/host_doubles.h"
#include "program_runs.h"
#include "support/store_builder.h"
#include "support/terminal_run.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"
#include "zarnstore/cli.h"
#include "zarnstore/import_reporter.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// LC_ALL and LC_CTYPE outrank LANG, so both are left without a value and LANG alone decides how
// names are shown. A value inherited from the machine that runs the tests would otherwise win.
const Environment kPlainLocale = {{"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}, {"LANG", "C"}};
const Environment kUtf8Locale = {{"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}, {"LANG", "C.UTF-8"}};

// A headed model with its access set. The tests give ACCESS_RO to a model that a later model of
// the same name must fail to replace, and different seeds to models of one name.
ModelDesc model(const std::string& name, uint8_t seed, int16_t access = ACCESS_RW) {
  ModelDesc m = headed_model(name, seed);
  m.access = access;
  return m;
}

// Every file below a folder with its bytes.
std::map<std::string, Bytes> tree_bytes(const std::string& root) {
  // The map is ordered by relative path, so two snapshots compare with ==. A folder is entered
  // with no bytes, which makes a newly created empty folder count as a change too. A root that
  // does not exist gives an empty map, equal to that of an empty folder.
  std::map<std::string, Bytes> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(e.path(), root).string();
    files[relative] = e.is_regular_file() ? read_host_file(e.path().string()) : Bytes{};
  }
  return files;
}

// Reads a TSV document back, the heading included, by undoing the escapes of tsv_field. Splitting
// at a raw tab works because a tab inside a field is written as a backslash and a t.
std::vector<std::vector<std::string>> tsv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Starts with one empty field, and each tab adds another, so a line with four tabs gives five
    // fields even where some are empty, as the reason of a written model is.
    std::vector<std::string> row(1);
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\t') {
        row.emplace_back();
      } else if (line[i] == '\\' && i + 1 < line.size()) {
        const char c = line[++i];
        // At this point i stands on the x, and the two digits must both lie within the line. For
        // A\x1bB the digits 1b become the single byte 0x1B, and i moves past them so that B is
        // read as the next character.
        if (c == 'x' && i + 2 < line.size()) {
          row.back().push_back(static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          row.back().push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c);
        }
      } else {
        row.back().push_back(line[i]);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// Fixture for the runs of zarnstore import. GoogleTest builds a new object for each test, so no
// test sees another's store. tree_ is constructed from drive_ and must stay declared after it.
class ImportCommand : public ::testing::Test {
 protected:
  // A headed transfer file in the test's folder; its path.
  std::string transfer(const std::string& name, const std::vector<ModelDesc>& models) {
    TransferDesc desc;
    desc.models = models;
    const std::string path = folder_.path() + "/" + name;
    write_transfer_file(path, desc);
    return path;
  }
  ProgramRun import(std::vector<std::string> args, const Environment& env = kPlainLocale) {
    // The tests pass what follows the subcommand. args is a copy, so the tables they come from
    // keep their rows unchanged for the trace.
    args.insert(args.begin(), "import");
    return run_zarnstore(args, env);
  }

  TempDrive drive_;
  TempDir folder_;
  StoreTree tree_{drive_};
};

// The rows depend on their order. The first run leaves NUT read-only, which is why --replace fails
// on it in the third and fourth. WASHER is written by the second run, so the third replaces it.
// Skipped duplicates still give status 0, while one failed model gives 1. With --quiet just the
// failures and the summary remain, and in the last run the pattern w* brings the count down from
// three models to one.
TEST_F(ImportCommand, EachRunTellsWhatBecameOfEveryModelAndWhetherAnyFailed) {
  const std::string first = transfer("first.dat", {model("BOLT", 1), model("NUT", 2, ACCESS_RO)});
  const std::string second = transfer("second.dat", {model("BOLT", 3), model("NUT", 4), model("WASHER", 5)});
  struct Run {
    std::vector<std::string> args;
    int want_status;
    const char* want_out;
  };
  // One store, changed run after run.
  const Run runs[] = {
      {{"c:grp1,smith", first}, 0, "BOLT: written\nNUT: written\n2 models: 2 written, 0 replaced, 0 failed\n"},
      {{"c:grp1,smith", second},
       0,
       "BOLT: skipped as a duplicate\nNUT: skipped as a duplicate\nWASHER: written\n"
       "3 models: 1 written, 0 replaced, 0 failed, 2 skipped\n"},
      {{"c:grp1,smith", second, "--replace"},
       1,
       "BOLT: replaced\n"
       "NUT: failed: the user's model of this name is password protected or read-only\n"
       "WASHER: replaced\n"
       "3 models: 0 written, 2 replaced, 1 failed\n"},
      {{"c:grp1,smith", second, "--replace", "--quiet"},
       1,
       "NUT: failed: the user's model of this name is password protected or read-only\n"
       "3 models: 0 written, 2 replaced, 1 failed\n"},
      {{"c:grp1,jones", second, "w*", "--quiet"}, 0, "1 model: 1 written, 0 replaced, 0 failed\n"},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.args));
    ProgramRun r = import(run.args);
    EXPECT_EQ(r.exit_status, run.want_status);
    EXPECT_EQ(r.out, run.want_out);
    EXPECT_EQ(r.err, "");  // no progress line: the error stream is no terminal
  }
  EXPECT_EQ(run_zarnstore({"check", "c:grp1"}).exit_status, 0);
  // What was written is what DRELLO reads back: the replaced BOLT is the second file's.
  ProgramRun listed = run_zarnstore({"models", "c:grp1,smith"});
  // The keys follow the order of first writing, and BOLT still has 000001 after two replacements.
  // NUT is still read-only, since the model that should have taken its place was refused.
  EXPECT_EQ(listed.out,
            "    R/W C  GRP1 SMITH  BOLT            ,     QV000001\n"
            "    RO  C  GRP1 SMITH  NUT             ,     QV000002\n"
            "    R/W C  GRP1 SMITH  WASHER          ,     QV000003\n");
}

// The first import gives the store contents that a wrong step could damage; each refusal is then
// compared with that state. Status 64 is for a command line that cannot be used, 1 for a usable
// one that finds no model or no file.
TEST_F(ImportCommand, RefusalsAndStopsGiveTheirStatusAndChangeNothing) {
  const std::string parts = transfer("parts.dat", {model("BOLT", 1)});
  ASSERT_EQ(import({"c:grp1,smith", parts}).exit_status, 0);
  const std::map<std::string, Bytes> before = tree_bytes(drive_.root());
  struct Refusal {
    std::vector<std::string> args;
    int want_status;
    const char* want_err;
  };
  const std::string missing = folder_.path() + "/missing.dat";
  const Refusal refusals[] = {
      {{"c:grp1,smith"}, 64, "zarnstore: import needs a group,user and a transfer file\nTry 'zarnstore import --help'.\n"},
      {{"c:grp1", parts}, 64, "zarnstore: not a group,user: 'c:grp1'\nTry 'zarnstore import --help'.\n"},
      {{"c:grp1,smith", parts, "--json", "--tsv"},
       64,
       "zarnstore: --json and --tsv cannot be given together\nTry 'zarnstore import --help'.\n"},
      {{"c:grp1,smith", parts, "--force"}, 64, "zarnstore: unknown option '--force'\nTry 'zarnstore import --help'.\n"},
      {{"c:grp1,smith", parts, "zz*", "--replace"}, 1, nullptr},
      {{"c:grp1,smith", missing}, 1, nullptr},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    ProgramRun run = import(r.args);
    EXPECT_EQ(run.exit_status, r.want_status);
    EXPECT_EQ(run.out, "");
    // The last two rows carry no text, because their messages contain a path known only at run
    // time. The messages for an unmatched pattern and for a missing file are compared after the
    // loop.
    if (r.want_err) {
      EXPECT_EQ(run.err, r.want_err);
    }
    // Compared inside the loop, so that the trace names the row that changed the store.
    EXPECT_EQ(tree_bytes(drive_.root()), before);
  }
  EXPECT_EQ(import({"c:grp1,smith", parts, "zz*"}).err, "zarnstore: no model in " + parts + " matches zz*\n");
  EXPECT_EQ(import({"c:grp1,smith", missing}).err,
            "zarnstore: cannot open " + missing + ": No such file or directory\n");
}

// A group that cannot be made is told with the folder that stands in the
// way and the system's reason.
TEST_F(ImportCommand, AGroupThatCannotBeMadeNamesTheFolderAndTheReason) {
  const std::string parts = transfer("parts.dat", {model("BOLT", 1)});
  const std::string nowhere = folder_.path() + "/no-such-drive";
  // Drive D: is pointed at a folder that was not created, for as long as this object lives.
  ScopedEnv d_drive("ZARN_DRIVE_D", nowhere);
  ProgramRun r = import({"d:grp1,smith", parts});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "zarnstore: cannot create the group of D:GRP1,SMITH: the folder of drive D:, " + nowhere +
                       ", does not exist (ZARN_DRIVE_D names it)\n");
  // The store's folder is a plain file.
  write_host_file(drive_.path("dravik"), std::string("x"));
  r = import({"c:grp1,smith", parts});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "zarnstore: cannot create the group of C:GRP1,SMITH: " + drive_.path("dravik") + " is not a folder\n");
  // The failed import must not have helped itself by making the drive's folder: a mistyped path in
  // ZARN_DRIVE_D would then quietly become a new store.
  EXPECT_FALSE(fs::exists(nowhere));
}

// The limit of a user's models is named as such, not as an index that
// cannot be updated.
TEST_F(ImportCommand, AFullUserNamesItsLimit) {
  // M1 to M9999 go straight into an index, which fills the user without importing 9999 models. The
  // one model imported afterwards is the ten-thousandth.
  std::vector<std::string> names;
  for (int i = 1; i <= 9999; ++i) names.push_back("M" + std::to_string(i));
  tree_.make_group("GRP1");
  tree_.put_control("GRP1", control_file_with_users({"SMITH"}));
  tree_.put_index("GRP1", "SMITH", linked_index_bytes(0, names));
  const std::string parts = transfer("parts.dat", {model("ONE-MORE", 1)});
  ProgramRun r = import({"c:grp1,smith", parts});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.out.find("failed: the user holds 9999 models, the most one user can hold"), std::string::npos) << r.out;
  // Looks at the disk as well as the message: the refused model must not have left this file in
  // the group.
  EXPECT_FALSE(fs::exists(tree_.group_dir("GRP1") + "/qv000000.xxx"));
}

TEST_F(ImportCommand, AGroupLockedByAnotherProgramGivesTwoAndIsLeftAlone) {
  const std::string parts = transfer("parts.dat", {model("BOLT", 1), model("NUT", 2)});
  ASSERT_EQ(import({"c:grp1,smith", parts}).exit_status, 0);
  // The test itself plays the other program. It creates lock.xxx exclusively and keeps it open,
  // while the imports run as separate processes and meet it from outside.
  File held;
  ASSERT_EQ(host().open("C:\\DRAVIK\\GRP1\\lock.xxx",
                        kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDenyReadWrite, &held),
            HostError::ok);
  // Taken after the lock file was made, so that lock.xxx is part of the snapshot and a run that
  // removed it would be noticed.
  const std::map<std::string, Bytes> before = tree_bytes(drive_.root());
  // A new user, a replacement and a rehearsal. The rehearsal is refused with 2 like the others,
  // although it would write nothing.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"c:grp1,jones", parts}, {"c:grp1,smith", parts, "--replace"},
        {"c:grp1,smith", parts, "--dry-run"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProgramRun r = import(args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 tests whether the text starts with the prefix; the rest of the message
    // is left open here.
    EXPECT_EQ(r.err.rfind("zarnstore: group C:GRP1 is locked", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("CANNOT LOCK TARGET GROUP."), std::string::npos) << r.err;
    EXPECT_EQ(tree_bytes(drive_.root()), before);
  }
  // Standard output holds nothing that is not the document either.
  for (const char* form : {"--json", "--tsv"}) {
    SCOPED_TRACE(form);
    // A refused run gives no document at all, not an empty one, so a script has to look at the
    // exit status before it parses the output.
    ProgramRun r = import({"c:grp1,jones", parts, form});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("zarnstore: group C:GRP1 is locked", 0), 0u) << r.err;
  }
  // The lock belongs to the test, so the test has to close it and remove the file. The command
  // that gave 2 above then gives 0, and the import must take its own lock file away again.
  held.close();
  ASSERT_EQ(host().remove("C:\\DRAVIK\\GRP1\\lock.xxx"), HostError::ok);
  EXPECT_EQ(import({"c:grp1,jones", parts}).exit_status, 0);
  EXPECT_FALSE(fs::exists(tree_.group_dir("GRP1") + "/lock.xxx"));
}

TEST_F(ImportCommand, ADryRunWritesNothingAndForetellsTheImport) {
  ASSERT_EQ(import({"c:grp1,smith", transfer("first.dat", {model("BOLT", 1), model("NUT", 2, ACCESS_RO)})})
                .exit_status,
            0);
  const std::string second = transfer("second.dat", {model("BOLT", 3), model("NUT", 4), model("WASHER", 5)});
  struct Rehearsal {
    std::vector<std::string> args;
    int want_status;
    const char* want_out;
  };
  // No row changes the store, so each one starts from the same BOLT and read-only NUT. That is why
  // WASHER would be written in the second row as well, although it comes with --replace: no
  // earlier row has put it there.
  const Rehearsal rehearsals[] = {
      {{"c:grp1,smith", second},
       0,
       "BOLT: would be skipped as a duplicate\nNUT: would be skipped as a duplicate\nWASHER: would be written\n"
       "3 models (dry run, nothing was written): 1 written, 0 replaced, 0 failed, 2 skipped\n"},
      {{"c:grp1,smith", second, "--replace"},
       1,
       "BOLT: would be replaced\n"
       "NUT: would fail: the user's model of this name is password protected or read-only\n"
       "WASHER: would be written\n"
       "3 models (dry run, nothing was written): 1 written, 1 replaced, 1 failed\n"},
      // A user and a group that are not there yet are not made.
      {{"c:grp1,jones", second, "n*"},
       0,
       "NUT: would be written\n1 model (dry run, nothing was written): 1 written, 0 replaced, 0 failed\n"},
      {{"c:grp2,brown", second, "n*"},
       0,
       "NUT: would be written\n1 model (dry run, nothing was written): 1 written, 0 replaced, 0 failed\n"},
  };
  const std::map<std::string, Bytes> before = tree_bytes(drive_.root());
  for (const Rehearsal& r : rehearsals) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    std::vector<std::string> args = r.args;
    args.push_back("--dry-run");
    ProgramRun run = import(args);
    EXPECT_EQ(run.exit_status, r.want_status);
    EXPECT_EQ(run.out, r.want_out);
    EXPECT_EQ(tree_bytes(drive_.root()), before);
  }
  // The real import does what the rehearsal said, model for model.
  ProgramRun rehearsed = import({"c:grp1,smith", second, "--replace", "--dry-run", "--json"});
  ProgramRun done = import({"c:grp1,smith", second, "--replace", "--json"});
  const nlohmann::json foretold = nlohmann::json::parse(rehearsed.out);
  const nlohmann::json happened = nlohmann::json::parse(done.out);
  ASSERT_EQ(foretold["models"].size(), 3u);
  ASSERT_EQ(happened["models"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(foretold["models"][i]["name"], happened["models"][i]["name"]);
    EXPECT_EQ(foretold["models"][i]["result"], happened["models"][i]["result"]);
  }
  EXPECT_EQ(foretold["dry_run"], true);
  EXPECT_EQ(happened["dry_run"], false);
  // Makes sure that the second run did write. Two rehearsals would agree with each other just as
  // well and prove nothing.
  EXPECT_NE(tree_bytes(drive_.root()), before);
}

// A file that holds a name twice: the second model of the name meets the
// first in the index, as the import wrote it, though the duplicate test
// (which sees the user as the import found it) lets it through. The
// rehearsal meets it too, and foretells every model's result and the exit
// status.
TEST_F(ImportCommand, ADryRunOfAFileThatHoldsANameTwiceForetellsTheImport) {
  // BOLT comes three times and NUT twice, the first NUT read-only. It is the access of the model
  // already stored that makes the second NUT fail, not the access of the new one.
  const std::string twice = transfer("twice.dat", {model("BOLT", 1), model("NUT", 2, ACCESS_RO), model("BOLT", 3),
                                                   model("NUT", 4), model("WASHER", 5), model("BOLT", 6)});
  const std::string had = transfer("had.dat", {model("BOLT", 7), model("WASHER", 8, ACCESS_RO)});
  struct Case {
    std::string user;
    bool user_has_models;  // BOLT and a read-only WASHER, before
    std::vector<std::string> options;
    std::vector<std::string> want;  // the import's results, model by model
  };
  // Each case has a user of its own, so none sees the models of another. For fresh, the first BOLT
  // and NUT are written, the second BOLT replaces the first, the second NUT meets the read-only
  // one and fails, WASHER is written and the third BOLT replaces again. For had, the BOLTs and
  // WASHER are skipped as models the user had before, but both NUTs pass the duplicate test, so
  // the first is written and the second fails. For hadrep, WASHER fails because the stored one is
  // read-only.
  const Case cases[] = {
      {"c:grp1,fresh", false, {}, {"written", "written", "replaced", "failed", "written", "replaced"}},
      {"c:grp1,newrep", false, {"--replace"}, {"written", "written", "replaced", "failed", "written", "replaced"}},
      {"c:grp1,had", true, {}, {"skipped", "written", "skipped", "failed", "skipped", "skipped"}},
      {"c:grp1,hadrep", true, {"--replace"}, {"replaced", "written", "replaced", "failed", "failed", "replaced"}},
      {"c:grp2,nogrp", false, {"b*"}, {"written", "replaced", "replaced"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + ::testing::PrintToString(c.options));
    if (c.user_has_models) {
      ASSERT_EQ(import({c.user, had}).exit_status, 0);
    }
    std::vector<std::string> args = {c.user, twice, "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> rehearsal = args;
    rehearsal.push_back("--dry-run");
    // Rehearsed before the import runs, since both must start from the same store. The reasons,
    // the summary and the exit status are compared too, not just the results.
    const ProgramRun foretold = import(rehearsal);
    const ProgramRun happened = import(args);
    const nlohmann::json f = nlohmann::json::parse(foretold.out);
    const nlohmann::json h = nlohmann::json::parse(happened.out);
    std::vector<std::string> results;
    for (const auto& m : h["models"]) results.push_back(m["result"]);
    EXPECT_EQ(results, c.want);
    ASSERT_EQ(f["models"].size(), h["models"].size());
    for (size_t i = 0; i < h["models"].size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(f["models"][i]["name"], h["models"][i]["name"]);
      EXPECT_EQ(f["models"][i]["result"], h["models"][i]["result"]);
      EXPECT_EQ(f["models"][i]["reason"], h["models"][i]["reason"]);
    }
    EXPECT_EQ(f["summary"], h["summary"]);
    EXPECT_EQ(foretold.exit_status, happened.exit_status);
  }
}

TEST_F(ImportCommand, ADryRunThatCannotAskForTheGroupForetellsNothing) {
  const std::string parts = transfer("parts.dat", {model("BOLT", 1)});
  // The group's folder cannot be asked about.
  StatFailsHost unreadable(host(), "c:\\dravik\\grp1", HostError::io_error);
  FaultyHost captured(unreadable);
  captured.capture_console(true);
  ScopedHost scope(&captured);
  std::vector<std::string> args = {"zarnstore", "import", "c:grp1,smith", parts, "--dry-run"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not change until the call is over. The
  // null at the end closes the list as for main, and is not part of the count passed.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  EXPECT_EQ(zarnstore_main(static_cast<int>(args.size()), argv.data()), 1);
  // An I/O error is not the same as a group that does not exist. For a missing group the rehearsal
  // foretells that the models would be written; here it must print no such forecast and end with
  // 1.
  EXPECT_EQ(captured.console_out(), "");
  EXPECT_NE(captured.console_err().find("cannot read the group of C:GRP1,SMITH"), std::string::npos)
      << captured.console_err();
}

// Names in the store's set: 0x8E is A with diaeresis; ESC is what a corrupt
// field holds.
const std::string kUmlautName = "\x8eRM";
// The literal is in two parts because \x takes in as many hex digits as follow: written in one
// piece, the B would be read as a third digit.
const std::string kEscapeName = "A\x1b" "B";

// The name_hex expected for a name: its bytes as stored, filled up with spaces (20) to 20 bytes.
// NUT gives 4e5554 and seventeen times 20, 40 digits in all.
std::string padded_hex(const std::string& name) {
  std::string hex;
  // unsigned char keeps a byte such as 0x8E from being widened to a negative int, which would
  // print as ffffff8e and be cut to ff by the small buffer.
  for (unsigned char c : name) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  // i counts bytes of the name, not digits of hex, so it starts at name.size().
  for (size_t i = name.size(); i < 20; ++i) hex += "20";
  return hex;
}

TEST_F(ImportCommand, JsonAndTsvReadBackWithNamesInUtf8AndTheirStoredBytes) {
  const std::string parts = transfer("parts.dat", {model(kUmlautName, 1), model(kEscapeName, 2), model("NUT", 3, ACCESS_RO)});
  // Run under the C locale on purpose: the JSON name is UTF-8 regardless, whereas the plain lines
  // for people follow the locale.
  ProgramRun json_run = import({"c:grp1,smith", parts, "--json"}, kPlainLocale);
  EXPECT_EQ(json_run.exit_status, 0);
  const nlohmann::json doc = nlohmann::json::parse(json_run.out);
  EXPECT_EQ(doc["target"], "C:GRP1,SMITH");
  EXPECT_EQ(doc["dry_run"], false);
  ASSERT_EQ(doc["models"].size(), 3u);
  EXPECT_EQ(doc["models"][0]["name"], "\xc3\x84RM");
  EXPECT_EQ(doc["models"][0]["name_hex"], padded_hex(kUmlautName));
  EXPECT_EQ(doc["models"][1]["name"], kEscapeName);
  EXPECT_EQ(doc["models"][1]["name_hex"], padded_hex(kEscapeName));
  for (const auto& m : doc["models"]) {
    EXPECT_EQ(m["result"], "written");
    EXPECT_TRUE(m["reason"].is_null());
    EXPECT_TRUE(m["bytes"].is_number_unsigned());
    EXPECT_GT(m["bytes"].get<uint64_t>(), 256u);
  }
  EXPECT_EQ(doc["summary"], nlohmann::json::parse(R"({"models":3,"written":3,"replaced":0,"skipped":0,"failed":0})"));

  ProgramRun tsv_run = import({"c:grp1,smith", parts, "--replace", "--tsv"}, kPlainLocale);
  EXPECT_EQ(tsv_run.exit_status, 1);
  // With --tsv the summary goes to the error stream, which leaves nothing but the table on
  // standard output.
  EXPECT_EQ(tsv_run.err, "3 models: 0 written, 2 replaced, 1 failed\n");
  const auto rows = tsv_rows(tsv_run.out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"name", "name_hex", "result", "reason", "bytes"}));
  // Row 0 is the heading, so row i belongs to model i - 1 of the JSON document. Both runs read the
  // same transfer file, so names, stored bytes and sizes must agree, even for NUT, which fails in
  // the second run.
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 5u);
    EXPECT_EQ(rows[i][0], doc["models"][i - 1]["name"]);
    EXPECT_EQ(rows[i][1], doc["models"][i - 1]["name_hex"]);
    EXPECT_EQ(rows[i][4], std::to_string(doc["models"][i - 1]["bytes"].get<uint64_t>()));
  }
  EXPECT_EQ(rows[1][2], "replaced");
  EXPECT_EQ(rows[3][2], "failed");
  EXPECT_EQ(rows[3][3], "the user's model of this name is password protected or read-only");
}

TEST_F(ImportCommand, PlainLinesFollowTheLocaleAndNeverCarryAControlCharacter) {
  const std::string parts = transfer("parts.dat", {model(kUmlautName, 1), model(kEscapeName, 2)});
  struct Case {
    const char* locale;
    Environment env;
    std::string want_first;
  };
  const Case cases[] = {
      {"C", kPlainLocale, "\x8eRM: written\n"},
      {"C.UTF-8", kUtf8Locale, "\xc3\x84RM: written\n"},
      {"LC_ALL over LANG", {{"LC_ALL", "de_DE.utf8"}, {"LANG", "C"}}, "\xc3\x84RM: written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    // The store is removed before each case; otherwise both models would be skipped as duplicates
    // from the second case on.
    fs::remove_all(drive_.root() + "/dravik");
    ProgramRun r = import({"c:grp1,smith", parts}, c.env);
    EXPECT_EQ(r.out, c.want_first + "A\\x1bB: written\n2 models: 2 written, 0 replaced, 0 failed\n");
  }
}

// A backslash is doubled so that a reader can tell C:\X from an escape. DEL (0x7F) counts as a
// control, while the bytes of UTF-8 text pass through unchanged.
TEST(ImportFields, TsvFieldsEscapeTabsLineEndsBackslashesAndControls) {
  struct Case {
    std::string value, want;
  };
  const Case cases[] = {
      {"plain", "plain"}, {"a\tb", "a\\tb"},           {"two\nlines", "two\\nlines"}, {"cr\rlf", "cr\\rlf"},
      {"C:\\X", "C:\\\\X"}, {"A\x1b" "B\x7f", "A\\x1bB\\x7f"}, {"\xc3\x84", "\xc3\x84"},
      {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(tsv_field(c.value), c.want);
  }
}

// A clock that moves only when report_fifty_models advances it, so the rates and the number of
// redraws do not depend on the speed of the machine. It is not set back between cases; the report
// needs just the differences.
std::chrono::steady_clock::time_point test_clock;
std::chrono::steady_clock::time_point read_test_clock() { return test_clock; }

// 50 models of 1000 bytes, one every 10 ms (half a second), reported with
// the progress line on: what the console received.
std::vector<std::pair<ConsoleStream, std::string>> report_fifty_models(bool out_is_terminal, bool quiet) {
  TerminalConsole console(host(), out_is_terminal);
  ScopedHost scoped(&console);
  ZarnstoreImportReport::Options options;
  options.progress = true;
  options.quiet = quiet;
  options.now = read_test_clock;
  ZarnstoreImportReport report(options);
  StoreLocation target;
  // The lengths include the terminating zero: 2 for C, 5 for GRP1, 6 for SMITH. The model name
  // below is padded with spaces to 20 characters, so 21 bytes are copied.
  std::memcpy(target.drive, "C", 2);
  std::memcpy(target.group, "GRP1", 5);
  std::memcpy(target.user, "SMITH", 6);
  ModelEntry m;
  std::memcpy(m.name, "BOLT                ", 21);
  WriteOutcome stored;
  stored.result = WriteResult::stored;
  WriteOutcome refused;
  refused.result = WriteResult::protected_model;
  report.started(target, 50);
  // Models 3, 13, 23, 33 and 43 are refused, five in all. The bytes are reported before the
  // result, so the tenth model's 1000 bytes are already counted when its line is written.
  for (int i = 0; i < 50; ++i) {
    test_clock += std::chrono::milliseconds(10);
    report.carried(1000);
    report.written(m, i % 10 == 3 ? &refused : &stored);
  }
  report.finish();
  return console.writes;
}

TEST(ImportProgress, StaysUnderTheLinesIsRenewedAtMostTenTimesASecondAndIsClearedAtTheEnd) {
  struct Case {
    bool out_is_terminal;
    bool quiet;
    size_t lines;  // model lines and the summary
  };
  // 50 model lines and the summary make 51. With quiet just the five refused models and the
  // summary are printed, which makes 6.
  for (const Case& c : {Case{true, false, 51}, Case{true, true, 6}, Case{false, false, 51}}) {
    SCOPED_TRACE(::testing::Message() << "standard output a terminal: " << c.out_is_terminal << ", quiet: " << c.quiet);
    const auto writes = report_fifty_models(c.out_is_terminal, c.quiet);
    size_t lines = 0;
    bool shown = false;
    std::vector<std::string> renewed;  // each draw whose figures differ from the one before
    std::string last;
    for (size_t i = 0; i < writes.size(); ++i) {
      const auto& [stream, text] = writes[i];
      if (stream == ConsoleStream::out) {
        ++lines;
        // Lines that go to a file cannot collide with the progress line, so the rules about
        // clearing and redrawing below do not apply to them.
        if (!c.out_is_terminal) continue;
        EXPECT_FALSE(shown) << "a line under the progress line: " << text;
        // Every model line has the progress line drawn again under it
        // straight away; only the summary is left without it.
        if (lines < c.lines) {
          ASSERT_LT(i + 1, writes.size());
          EXPECT_EQ(writes[i + 1].first, ConsoleStream::err) << "after " << text;
          EXPECT_EQ(writes[i + 1].second.rfind("\r", 0), 0u) << "after " << text;
          EXPECT_NE(writes[i + 1].second, "\r\x1b[K") << "after " << text;
        }
      } else if (text == "\r\x1b[K") {
        // The clearing starts with a carriage return too, so it has to be recognised before the
        // test for a draw.
        EXPECT_TRUE(shown) << "a clear of nothing";
        shown = false;
      } else if (text.rfind("\r", 0) == 0) {
        shown = true;
        // A draw with the same figures merely puts the line back under a model line. It is not
        // counted as a renewal, or the 50 lines would break the limit checked below.
        if (text != last) renewed.push_back(text);
        last = text;
      }
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_FALSE(shown) << "the progress line is left at the end";
    EXPECT_GE(renewed.size(), 2u);
    // The first draw, then at most one for each tenth of the half second that the clock covers: 1
    // + 5.
    EXPECT_LE(renewed.size(), 1u + 5u);
    // Stops the test here if there are too few entries, since the check above lets it go on and
    // the next lines index the vector.
    ASSERT_GE(renewed.size(), 2u);
    EXPECT_EQ(renewed[0], "\r0/50 models, 0 B\x1b[K");
    // After 0.1 s ten models have brought 10000 bytes, which is 9.8 KiB and 97.7 KiB/s. The other
    // 40 models need about 0.4 s, shown as 0:00.
    EXPECT_EQ(renewed[1], "\r10/50 models, 9.8 KiB, 97.7 KiB/s, 0:00 left\x1b[K");
    // Nothing is cleared while standard output goes elsewhere, but at the end.
    if (!c.out_is_terminal) {
      EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const auto& w) { return w.second == "\r\x1b[K"; }), 1);
    }
  }
}

// zarnstore with its error stream on a pseudo-terminal and its standard
// output in a file: what the terminal showed, and the exit status.
struct TerminalRun {
  // Stays -1 if no child could be started, and is set to -1 for a child that a signal ended.
  int exit_status = -1;
  std::string terminal;
};
TerminalRun run_zarnstore_on_terminal(const std::vector<std::string>& args, const std::string& out_path) {
  TerminalRun run;
  int master = -1;
  // forkpty puts the child's three standard streams on the new terminal. The child then moves
  // standard output to the file, which leaves the error stream on the terminal.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return run;
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves through _exit, so that it does not run the exit handlers of the test
    // program or flush its buffered output a second time.
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(126);
    ::close(out);
    const std::string program = std::string(ZARN_BUILD_DIR) + "/zarnstore";
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  char buffer[4096];
  for (;;) {
    // The terminal is read to its end before waitpid. Waiting first could hang both sides, with
    // the child blocked on a full terminal buffer that nobody empties.
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    run.terminal.append(buffer, static_cast<size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(ImportCommand, TheProgressLineIsShownOnlyOnATerminalAndClearedAtTheEnd) {
  const std::string parts = transfer("parts.dat", {model("BOLT", 1), model("NUT", 2), model("WASHER", 3)});
  const std::string out_path = folder_.path() + "/out.txt";
  TerminalRun on_terminal = run_zarnstore_on_terminal({"import", "c:grp1,smith", parts}, out_path);
  EXPECT_EQ(on_terminal.exit_status, 0);
  // Drawn at the start, redrawn in place, erased as the last thing shown.
  EXPECT_EQ(on_terminal.terminal.rfind("\r0/3 models, 0 B\x1b[K", 0), 0u) << on_terminal.terminal;
  // The model lines went to the file, so a line feed here would mean that progress output had
  // scrolled instead of being redrawn in place.
  EXPECT_EQ(on_terminal.terminal.find('\n'), std::string::npos);
  ASSERT_GE(on_terminal.terminal.size(), 4u);
  // The erasure is four bytes: carriage return, ESC, [ and K.
  EXPECT_EQ(on_terminal.terminal.substr(on_terminal.terminal.size() - 4), "\r\x1b[K");
  std::string out;
  for (uint8_t b : read_host_file(out_path)) out.push_back(static_cast<char>(b));
  EXPECT_EQ(out, "BOLT: written\nNUT: written\nWASHER: written\n3 models: 3 written, 0 replaced, 0 failed\n");

  // Both streams on one terminal, as a user runs it: each model line makes
  // room for the progress line and has it drawn again under it at once.
  fs::remove_all(drive_.root() + "/dravik");
  const ProgramRun both = run_program_on_terminal(ZARN_BUILD_DIR "/zarnstore", {"import", "c:grp1,smith", parts},
                                                  kPlainLocale);
  EXPECT_EQ(both.exit_status, 0);
  EXPECT_FALSE(both.timed_out);
  size_t at = 0;
  for (const char* line : {"BOLT: written\n", "NUT: written\n", "WASHER: written\n"}) {
    SCOPED_TRACE(line);
    // Looks for the erasure directly followed by the model line, starting after the previous
    // match, so the three lines must come in order. The 4 added below skips the erasure, and at
    // then stands on the first byte after the line.
    const size_t found = both.out.find(std::string("\r\x1b[K") + line, at);
    ASSERT_NE(found, std::string::npos) << both.out;
    at = found + 4 + std::strlen(line);
    // "\r" and the figures ("0/3 models, ..."), not the clearing.
    ASSERT_LT(at + 1, both.out.size());
    EXPECT_EQ(both.out[at], '\r') << both.out.substr(at);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(both.out[at + 1]))) << both.out.substr(at);
  }
  const std::string summary = "\r\x1b[K3 models: 3 written, 0 replaced, 0 failed\n";
  ASSERT_GE(both.out.size(), summary.size());
  // The summary must be the last thing on the terminal, with no progress line drawn again after
  // it.
  EXPECT_EQ(both.out.substr(both.out.size() - summary.size()), summary) << both.out;

  fs::remove_all(drive_.root() + "/dravik");
  ProgramRun to_file = import({"c:grp1,smith", parts});
  EXPECT_EQ(to_file.exit_status, 0);
  // The same text as in the first run: whether the error stream is a terminal must not change what
  // standard output receives.
  EXPECT_EQ(to_file.out, out);
  EXPECT_EQ(to_file.err, "");
}

}  // namespace
}  // namespace zarn::testing
