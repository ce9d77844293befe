// Every option of every subcommand run end to end in each form a user
// writes it (long, short, --opt=value, --opt value, =yes and =no, before,
// between and after the operands, after "--"): each form gives what the
// long form gives, and that differs from the run without the option, so a
// form that were dropped or misread would show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drello_store.h"
#include "program_runs.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn::testing {
namespace {

// What a run shows: its status, both streams, and for an export the listing
// of the file it wrote.
struct Seen {
  int status = -1;
  std::string out, err, written;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "status " << s.status << "\nout:\n" << s.out << "err:\n" << s.err << "written:\n" << s.written;
}

class OptionForms : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_standard_group(folder_.path()));
    // BOLT is SMITH's already; SCREW is new to every user.
    TransferDesc file;
    file.models = {headed_model("BOLT", 7), headed_model("SCREW", 8)};
    write_transfer_file(parts_, file);
  }

  // Runs `args` in a fresh current folder; "@OUT" stands for a file there
  // whose listing is taken afterwards.
  Seen run(std::vector<std::string> args) {
    TempDir here;
    bool lists = false;
    for (std::string& a : args) {
      if (a == "@OUT") {
        a = "out.dat";
        lists = true;
      }
    }
    ProgramRun r = run_zarnstore(args, {}, here.path());
    Seen seen{r.exit_status, r.out, r.err, ""};
    if (lists) seen.written = run_zarnstore({"list", "out.dat"}, {}, here.path()).out;
    return seen;
  }

  TempDrive drive_;
  TempDir folder_;
  const std::string parts_ = folder_.path() + "/parts.dat";
};

TEST_F(OptionForms, EachFormGivesWhatTheLongFormGives) {
  const std::string f = parts_;
  struct Case {
    std::string option;
    // The long form first; every other line must give what it gives.
    std::vector<std::vector<std::string>> same;
    // Without the option, or with it switched off: another result.
    std::vector<std::vector<std::string>> without;
  };
  const std::string u = "c:grp1,smith";
  const std::vector<Case> cases = {
      {"--replace",
       {{"import", u, f, "-n", "--replace"},
        {"import", "--replace", u, f, "-n"},
        {"import", u, "--replace=yes", f, "-n"},
        {"import", u, f, "-n", "--replace=true"},
        {"import", u, f, "--replace=no", "--replace", "-n"}},
       {{"import", u, f, "-n"}, {"import", u, f, "-n", "--replace=no"}, {"import", u, f, "-n", "--replace", "--replace=no"}}},
      {"--quiet",
       {{"import", u, f, "--dry-run", "--quiet"},
        {"import", u, f, "--dry-run", "-q"},
        {"import", "-q", u, f, "--dry-run"},
        {"import", u, f, "--dry-run", "--quiet=yes"},
        {"import", u, f, "-nq"},
        {"import", u, f, "-qn"},
        {"import", u, f, "-q", "-n"},
        {"import", u, f, "--quiet=yes", "--dry-run=yes"},
        {"import", u, "-q", "-n", "--", f}},
       // After "--", -q is the pattern.
       {{"import", u, f, "--dry-run"}, {"import", u, f, "--dry-run", "--quiet=no"}, {"import", u, "-n", "--", f, "-q"}}},
      {"--json",
       {{"import", u, f, "-n", "--json"}, {"import", "--json", u, f, "-n"}, {"import", u, f, "-n", "--json=yes"}},
       {{"import", u, f, "-n"}, {"import", u, f, "-n", "--json=no"}}},
      {"--tsv",
       {{"import", u, f, "-n", "--tsv"}, {"import", u, "--tsv", f, "-n"}, {"import", u, f, "-n", "--tsv=on"}},
       {{"import", u, f, "-n"}, {"import", u, f, "-n", "--tsv=off"}}},
      {"--json", {{"list", f, "--json"}, {"list", "--json", f}, {"list", f, "--json=yes"}}, {{"list", f}}},
      {"--tsv", {{"list", f, "--tsv"}, {"list", "--tsv", "--", f}}, {{"list", f}, {"list", f, "--tsv=no"}}},
      {"--json", {{"groups", "c:", "--json"}, {"groups", "--json=1", "c:"}}, {{"groups", "c:"}}},
      {"--tsv", {{"groups", "c:", "--tsv"}, {"groups", "--tsv", "c:"}}, {{"groups", "c:"}}},
      {"--json", {{"users", "c:grp1", "--json"}, {"users", "--json", "c:grp1"}}, {{"users", "c:grp1"}}},
      {"--tsv", {{"users", "c:grp1", "--tsv"}, {"users", "--tsv=yes", "c:grp1"}}, {{"users", "c:grp1"}}},
      {"--json",
       {{"models", u, "--json"}, {"models", "--json", u}, {"models", u, "*", "--json=yes"}},
       {{"models", u}}},
      {"--tsv", {{"models", u, "--tsv"}, {"models", u, "--tsv", "*"}}, {{"models", u}}},
      {"--json", {{"check", "c:grp1", "--json"}, {"check", "--json", "c:grp1"}}, {{"check", "c:grp1"}}},
      {"--tsv", {{"check", "c:grp1", "--tsv"}, {"check", "--tsv=yes", "c:grp1"}}, {{"check", "c:grp1"}}},
      {"--format",
       {{"export", u, "@OUT", "--format", "virnax1"},
        {"export", u, "@OUT", "--format=virnax1"},
        {"export", "--format", "virnax1", u, "@OUT"},
        {"export", u, "--format=virnax1", "@OUT", "*"},
        {"export", u, "@OUT", "--format", "headed", "--format=virnax1"}},
       {{"export", u, "@OUT"}, {"export", u, "@OUT", "--format=headed"}}},
      // --dry-run last: the runs without it import.
      {"--dry-run",
       {{"import", u, f, "--dry-run"},
        {"import", u, f, "-n"},
        {"import", "-n", u, f},
        {"import", u, "--dry-run=yes", f},
        {"import", u, f, "--dry-run", "--"}},
       {{"import", u, f, "--dry-run=no"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + ": " + ::testing::PrintToString(c.same.front()));
    const Seen reference = run(c.same.front());
    EXPECT_NE(reference.status, 64) << reference;
    for (size_t i = 1; i < c.same.size(); ++i) {
      EXPECT_EQ(run(c.same[i]), reference) << ::testing::PrintToString(c.same[i]);
    }
    for (const std::vector<std::string>& args : c.without) {
      const Seen other = run(args);
      EXPECT_NE(other.status, 64) << ::testing::PrintToString(args) << "\n" << other;
      EXPECT_NE(other, reference) << ::testing::PrintToString(args);
    }
  }
}

// --here: the settings file goes into the current folder instead of the
// system folder on drive C, in every form.
TEST_F(OptionForms, HereInEachForm) {
  const std::vector<std::vector<std::string>> forms = {
      {"settings", "set", "--here", "max_model_size", "1000"},
      {"settings", "--here", "set", "max_model_size", "1000"},
      {"settings", "set", "max_model_size", "1000", "--here=yes"},
      {"settings", "set", "max_model_size", "--here", "--", "-1"},
  };
  for (const std::vector<std::string>& args : forms) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempDir here;
    ProgramRun r = run_zarnstore(args, {}, here.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "SETTINGS FILE WRITTEN: zarn.ini\n");
    EXPECT_TRUE(host_file_exists(here.path() + "/zarn.ini"));
  }
  TempDir elsewhere;
  ProgramRun off = run_zarnstore({"settings", "set", "max_model_size", "1000", "--here=no"}, {}, elsewhere.path());
  EXPECT_EQ(off.exit_status, 0) << off.err;
  EXPECT_FALSE(host_file_exists(elsewhere.path() + "/zarn.ini"));
  EXPECT_TRUE(host_file_exists(drive_.path("dravik/sysDOS/zarn.ini")));
}

}  // namespace
}  // namespace zarn::testing
