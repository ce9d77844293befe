// Runs the built drello as a user would, on a temporary drive C (the store)
// and a temporary drive M (message files), and compares what it prints and
// leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/group_control.h"
#include "store/group_lock.h"
#include "support/child_process.h"
#include "support/other_user.h"
#include "support/run_program.h"
#include "support/terminal_run.h"
#include "support/transfer_builder.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::ProgramRun;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempDrive;

// NoParametersShowTheUsageOnTheScreen compares this text whole with what is printed, so every
// blank counts, even the one before the line end after "optional.". A doubled backslash here is a
// single one on the screen.
const char kUsage[] =
    "DRELLO      Version 14.0.416\n"
    "Function:   To convert drawings from a disk file into a group,user.\n"
    "Parameters: Items in square brackets [] are optional. \n"
    "            Items in parentheses () are the abbreviated form.\n"
    "Syntax:     DRELLO t=d:group,user ds=\\path\\filename [dw=pn,fn] [op=1/2]\n"
    "            [m=xxx.msg/n/f] [dm=#]\n"
    "TO(T)   =   Destination Drive:group,user.\n"
    "DOS(DS) =   Target Disk Filename(path can be used).\n"
    "[DWG(DW)=   Model name (PN,FN) of files to convert]\n"
    "            If not specified, default = *,*\n"
    "[OPT(OP)=   1/2]\n"
    "            1   Do not copy if duplicate Model exists.\n"
    "            2   Copy if duplicate Model exists.(Except RO/PW).\n"
    "            If not specified, default is 1\n"
    "[MSG(M) =   Message file name/N/F]\n"
    "            /N Create a Message File and display on screen.\n"
    "            /F Create a Message File only.\n"
    "            If not specified, default is /N.\n"
    "[DM     =   Space replacing character]\n"
    "            To access a model name that contains spaces, substitute an\n"
    "            otherwise unused character for all spaces in the model name,\n"
    "            then use DM= parameter to specify the replacement character.\n";

// The second line of each parameter error. Runs that fail later, at the group, its lock or the
// disk file, end without it, and AFailedImportLeavesTheGroupMadeAndUnlocked checks that.
const char kHelp[] = "Type DRELLO for HELP.\n";
// The first operand is made a std::string because two character arrays cannot be joined with +.
// These texts have the screen's bare LF line ends; tests that read a message file spell out the CR
// LF form themselves.
const std::string kMessageFileError = std::string("ERROR: INVALID MESSAGE FILE SPECIFIED.\n") + kHelp;
const std::string kOptionError = std::string("ERROR: INVALID OPTION SPECIFIED.\n") + kHelp;
const std::string kTargetError = std::string("ERROR: INVALID TARGET USER SPECIFIED.\n") + kHelp;
// This comes before the other complaints about a target: "T=C:G*,\xC3\x9C" has a wildcard in the
// group as well, yet this error is the one expected.
const std::string kNonAsciiTargetError =
    std::string("ERROR: TARGET GROUP OR USER HOLDS A CHARACTER THE STORE CANNOT KEEP.\n") + kHelp;
const std::string kDiskFileError = std::string("ERROR: INVALID DOS(DS)= PARAMETER SPECIFIED.\n") + kHelp;
const std::string kDmError = std::string("ERROR: INVALID DM= PARAMETER SPECIFIED.\n") + kHelp;

// gtest builds a new fixture object for each test, so no test sees the drives or home folder of
// another. Within one test they last, and a loop over cases has to allow for what earlier rounds
// left there.
class DrelloProgram : public ::testing::Test {
 protected:
  // Both home variables point into home_, so data looked up through them stays in the temporary
  // folder. Variables a test sets with ScopedEnv, such as TZ or ZARN_NETWORK_DRIVES, are not in
  // this list and must reach the program through the environment it inherits.
  ProgramRun run(const std::vector<std::string>& args) {
    return testing::run_program(ZARN_BUILD_DIR "/drello", args,
                                {{"HOME", home_.path()},
                                 {"XDG_DATA_HOME", home_.path() + "/data"},
                                 {"ZARNENV", std::nullopt},
                                 {"ZARNMSG", std::nullopt},
                                 {"ZARNHELP", std::nullopt}});
  }
  std::string message_file(const std::string& name) const { return messages_.path(name); }
  // The bytes are taken over one for one, without any change of line ends, so that a comparison
  // can tell CR LF from a bare LF.
  std::string message_text(const std::string& name) const {
    const std::vector<uint8_t> bytes = testing::read_host_file(message_file(name));
    return std::string(bytes.begin(), bytes.end());
  }

  // Derived fixtures write their disk file in SetUp, which gtest calls after construction, so the
  // drives already exist by then.
  TempDrive drive_{'C'};
  TempDrive messages_{'M'};
  TempDir home_;
};

TEST_F(DrelloProgram, NoParametersShowTheUsageOnTheScreen) {
  const ProgramRun r = run({});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");
}

// `out` is the whole expected screen output, not a part of it, so a second error line after the
// first would fail the case.
struct ErrorCase {
  std::vector<std::string> args;
  std::string out;
};

// The cases fix the order message file, option, target, disk file, DM=, whatever the order of the
// arguments. With DM=*, DS= and T=C:GROUP,U all wrong, only the target error appears; once the
// target is C:G,U the disk file error takes its place, and with DS=X the DM= error.
TEST_F(DrelloProgram, ParameterErrorsInTheOrderOfTheChecks) {
  // Several cases sit just past a length limit: GROUP has five characters where GRP1 is accepted
  // elsewhere in these tests, and USERNAM has seven where CHOSEN is accepted. Keep the other
  // parameters of a case valid, or wrong only in a later check, or another error will hide the one
  // meant.
  const ErrorCase cases[] = {
      {{"DS=parts.dat"}, kTargetError},
      {{"XYZ=1", "BARE", "ds=parts.dat"}, kTargetError},
      {{"M=", "T=C:G,U", "DS=X"}, kMessageFileError},
      {{"m=/f", "T=C:G,U", "DS=X"}, kMessageFileError},
      {{"M=M:\\no\\such\\run.msg/F", "OP=3"}, kMessageFileError},
      {{"M=" + std::string(80, 'a'), "T=C:G,U"}, kMessageFileError},
      {{"OP=3", "T=C:G,U", "DS=X"}, kOptionError},
      {{"OP=0", "T=C:G,U", "DS=X"}, kOptionError},
      {{"OP=12", "T=C:G,U", "DS=X"}, kOptionError},
      {{"OP=RO", "T=C:G,U", "DS=X"}, kOptionError},
      {{"OP=", "T=C:G,U", "DS=X"}, kOptionError},
      {{"T=C:GROUP,U", "OP=3"}, kOptionError},  // only the option error
      {{"DM=*", "DS=", "T=C:GROUP,U"}, kTargetError},
      {{"T=C:G,USERNAM", "DS=X"}, kTargetError},
      {{"T=C:,USR", "DS=X"}, kTargetError},
      {{"T=CG,USR", "DS=X"}, kTargetError},
      {{"OPT=2", "DS=X"}, kTargetError},
      // Characters beyond ASCII, in UTF-8 or as a code page byte, whatever
      // their length; the drive letter is no name.
      {{"T=C:GR\xC3\x9CN,SMITH", "DS=X"}, kNonAsciiTargetError},
      {{"T=C:G,M\xC3\xBC", "DS=X"}, kNonAsciiTargetError},
      {{"T=C:G\x8E,U", "DS=X"}, kNonAsciiTargetError},
      {{"T=C:G*,\xC3\x9C", "DS=X"}, kNonAsciiTargetError},
      {{"T=\xC3\x9C:G,U", "DS=X"}, kTargetError},
      {{"OP=3", "T=C:G,\xC3\x9C", "DS=X"}, kOptionError},
      {{"DM=*", "DS=", "T=C:G,U"}, kDiskFileError},
      {{"T=C:G,U", "DS=   "}, kDiskFileError},
      {{"T=C:G,U", "DS=" + std::string(80, 'p')}, kDiskFileError},
      {{"T=C:G,U"}, kDiskFileError},
      {{"T=C:G,U", "DS=X", "DM=*"}, kDmError},
      {{"T=C:G,U", "DS=X", "DM=?"}, kDmError},
      {{"T=C:G,U", "DS=X", "DM=AB"}, kDmError},
      {{"T=C:G,U", "DS=X", "DM="}, kDmError},
      // OP=2 passes the option check; a refused DW= is no error.
      {{"OP=2", "T=C:G,U", "DS=X", "DM=*"}, kDmError},
      {{"DW=A*B", "T=C:G,U", "DS=X", "DM=*"}, kDmError},
      {{"DW=" + std::string(27, 'A'), "T=C:G,U", "DS=X", "DM=?"}, kDmError},
  };
  for (const ErrorCase& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, c.out);
    // The drive is shared by all the cases, so looking after each one shows which of them wrote.
    // The DM= cases have a valid target and still leave the drive empty: the group is made only
    // after the last parameter check.
    EXPECT_TRUE(testing::list_host_dir(drive_.root()).empty()) << "nothing may be written to the store";
  }
}

// Group and user become part of paths on the drive, as in dravik/grp1, so dots, slashes, colons
// and wildcards must be refused before a path is built. T=X,C:AB has its comma ahead of the colon,
// and 1 and ? are no drive letters.
TEST_F(DrelloProgram, TargetsThatWouldLeaveTheStoreAreRefused) {
  for (const char* target : {"T=1:G,U", "T=?:G,U", "T=C:..,U", "T=C:G,..", "T=C:A/B,U", "T=C:A\\B,U", "T=C:G,A:B",
                             "T=C:G*,U", "T=X,C:AB", "TO=C:.,U"}) {
    SCOPED_TRACE(target);
    const ProgramRun r = run({target, "DS=parts.dat"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, kTargetError);
  }
  EXPECT_TRUE(testing::list_host_dir(drive_.root()).empty());
}

// The five-character group causes the error, but M= is dealt with first, so even a parameter error
// goes to the file alone under /F. The file is looked up as run.msg although the argument says
// Run.Msg.
TEST_F(DrelloProgram, FileModeWritesCrLfLinesAndNothingOnTheScreen) {
  const ProgramRun r = run({"M=M:\\Run.Msg/F", "T=C:GROUP,U", "DS=X"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(message_text("run.msg"), "ERROR: INVALID TARGET USER SPECIFIED.\r\nType DRELLO for HELP.\r\n");
}

// Comparing the whole file shows that the new lines replace the old text and are not appended to
// it. The option error also has to appear on the screen, since no /F is given.
TEST_F(DrelloProgram, MessageFileWithoutSuffixGoesToScreenAndFileAndIsMadeAfresh) {
  testing::write_host_file(message_file("RUN.MSG"), std::string("AN EARLIER RUN LEFT THIS LONGER LINE\r\n"));
  const ProgramRun r = run({"M=M:\\RUN.MSG", "OP=9", "T=C:G,U", "DS=X"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, kOptionError);
  // The name is lowered when the file is made; the host finds the earlier
  // file whatever its case.
  EXPECT_EQ(testing::list_host_dir(messages_.root()), std::vector<std::string>{"run.msg"});
  EXPECT_EQ(message_text("run.msg"), "ERROR: INVALID OPTION SPECIFIED.\r\nType DRELLO for HELP.\r\n");
}

// With /F the error would normally go to the file alone. Here the file itself is refused, which
// leaves the screen as the only place for the message.
TEST_F(DrelloProgram, AReadOnlyMessageFileIsKeptAndTheErrorShownOnTheScreen) {
  testing::write_host_file(message_file("keep.msg"), std::string("KEEP\r\n"));
  testing::set_host_file_mode(message_file("keep.msg"), 0444);
  const ProgramRun r = run({"M=M:\\keep.msg/F", "T=C:G,U", "DS=X"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, kMessageFileError);
  EXPECT_EQ(message_text("keep.msg"), "KEEP\r\n");
}

TEST_F(DrelloProgram, AMessageFileThatCannotBeHadIsRefusedAndKept) {
  struct Case {
    const char* what;
    // The lambdas in the table capture nothing, which is what lets them convert to a plain
    // function pointer.
    bool (*make)(const std::string& host_path);
    mode_t kind;
  };
  const Case cases[] = {
      {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, S_IFDIR},
      // Nobody reads it: the run neither waits for a reader nor replaces it.
      {"named pipe without a reader", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, S_IFIFO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases use this one path, so each round has to remove what it made, or the next make()
    // would fail because the name is taken. The argument says ODD.MSG while the host name is in
    // lower case.
    const std::string path = message_file("odd.msg");
    ASSERT_TRUE(c.make(path));
    // Opening a pipe for writing normally blocks until somebody reads it. This call is used in
    // place of run() for its shorter time limit, so that such a wait shows up as timed_out.
    const ProgramRun r = testing::run_program(ZARN_BUILD_DIR "/drello", {"M=M:\\ODD.MSG/F", "T=C:G,U", "DS=X"},
                                              {{"HOME", home_.path()}, {"XDG_DATA_HOME", home_.path() + "/data"}},
                                              "", 5000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, kMessageFileError);
    struct stat st;
    // The file type bits are compared with the kind that was made, so a regular file put in place
    // of the folder or pipe would be noticed.
    EXPECT_TRUE(::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == c.kind) << "left as it was";
    ::remove(path.c_str());
  }
}

// Only the drive letter and the group are filled in; the user is handed to ensure_group_user
// separately. snprintf ends the name with a zero and cuts one that is too long for the field.
StoreLocation group_of(const char* drive, const char* group) {
  StoreLocation l;
  l.drive[0] = drive[0];
  std::snprintf(l.group, sizeof l.group, "%s", group);
  return l;
}

// The sizes are compared first because they are unsigned: with a text shorter than `end` the
// subtraction would wrap to a huge position and compare() would throw.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The disk file named does not exist, so the run gets past the parameter checks and fails only
// after making the group. In the second round the group is already there from the first, and the
// same result is expected.
TEST_F(DrelloProgram, AFailedImportLeavesTheGroupMadeAndUnlocked) {
  // The run takes a real lock file on a local drive and on a network drive.
  for (bool network : {false, true}) {
    SCOPED_TRACE(network ? "network drive" : "local drive");
    ScopedEnv drives("ZARN_NETWORK_DRIVES", network ? std::optional<std::string>("C") : std::nullopt);
    const ProgramRun r = run({"t=c:grp1,smith", "ds=c:\\missing.dat", "m=m:\\run.msg"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(ends_with(r.out, "ERROR: CANNOT ACCESS GROUP,USER.\n")) << r.out;
    EXPECT_FALSE(ends_with(r.out, "Type DRELLO for HELP.\n"));
    EXPECT_TRUE(testing::host_file_exists(drive_.path("dravik/grp1/groupctl.xxx")));
    EXPECT_FALSE(testing::host_file_exists(drive_.path("dravik/grp1/lock.xxx")));
    EXPECT_TRUE(ends_with(message_text("run.msg"), "ERROR: CANNOT ACCESS GROUP,USER.\r\n"));
  }
}

// The test process holds the lock itself while drello runs as another process. Status 2 sets this
// ending apart from status 1 of the other failures.
TEST_F(DrelloProgram, AGroupHeldByAnotherProgramEndsWithStatusTwo) {
  const StoreLocation group = group_of("C", "GRP1");
  ASSERT_EQ(ensure_group_user(group, ""), Status::ok);
  for (bool network : {false, true}) {
    SCOPED_TRACE(network ? "network drive" : "local drive");
    ScopedEnv drives("ZARN_NETWORK_DRIVES", network ? std::optional<std::string>("C") : std::nullopt);
    LockHandle held;
    ASSERT_EQ(lock_group(group, &held, 0), Status::ok);
    // A status of ok is not taken as proof: without a lock really held, the run below would test
    // nothing.
    ASSERT_TRUE(held.held());

    const ProgramRun r = run({"T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\n\n");
    // The other program's lock is untouched.
    EXPECT_TRUE(testing::host_file_exists(drive_.path("dravik/grp1/lock.xxx")));
    // The lock has to be given back inside the loop, because the next round locks the same group
    // again under the other kind of drive.
    EXPECT_EQ(unlock_group(group, &held), Status::ok);
  }
}

// The name in the error line comes from NAME and not from the T= parameter: in the last case the
// target user is still SMITH, but nobody is named. An ESC byte in the name must come out as the
// four characters \x1b.
TEST_F(DrelloProgram, TheHolderOfTheLockIsToldOnTheErrorStream) {
  const StoreLocation group = group_of("C", "GRP1");
  ASSERT_EQ(ensure_group_user(group, ""), Status::ok);
  ScopedEnv tz("TZ", "UTC0");
  struct Case {
    std::optional<std::string> name;
    std::string err;
  };
  // A holder of the old library's form writes no side file.
  const std::string older = "; holder unknown (a lock without details: an older program?)\n";
  const Case cases[] = {
      {"SMITH", "drello: group C:GRP1 is locked by SMITH since 2026-12-22 09:10:04" + older},
      {"ESC\x1b[0m", "drello: group C:GRP1 is locked by ESC\\x1b[0m since 2026-12-22 09:10:04" + older},
      {"", "drello: group C:GRP1 is locked since 2026-12-22 09:10:04" + older},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.name);
    // Set before the holder starts, so that the holder takes its lock under this name.
    ScopedEnv name("NAME", c.name);
    testing::HeldInOtherProcess holder([&group] {
      // Static, so that the handle outlives the return of this lambda; the lock must last until
      // drello has run.
      static LockHandle handle;
      return lock_group(group, &handle, 0) == Status::ok;
    });
    ASSERT_TRUE(holder.started());
    // The time counts seconds since the epoch: 20,809 full days of 86,400 seconds, plus 33,004 for
    // 09:10:04 (9 × 3600 + 10 × 60 + 4). It can be set only once the lock file exists, and TZ=UTC0
    // keeps the printed hour the same on every machine.
    const struct timespec times[2] = {{1797930604, 0}, {1797930604, 0}};  // 2026-12-22 09:10:04 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, drive_.path("dravik/grp1/lock.xxx").c_str(), times, 0), 0);

    const ProgramRun r = run({"T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT", "M=M:\\RUN.MSG"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\n\n");
    EXPECT_EQ(r.err, c.err);
    // The file gets the lock message and its blank line, both with CR LF. The line about the
    // holder goes to the error stream only and must not turn up here.
    EXPECT_EQ(message_text("run.msg"), "CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\r\n\r\n");
  }
}

// A lock that no program holds and that still cannot be taken: DRELLO ends
// as for a held one (its line, the blank line, status 2) and says on the
// error stream what keeps the lock, so that nobody waits for a holder that
// is not there.
TEST_F(DrelloProgram, ALockThatCannotBeTakenIsToldByItsRealCause) {
  const StoreLocation group = group_of("C", "GRP1");
  ASSERT_EQ(ensure_group_user(group, ""), Status::ok);
  const std::string folder = drive_.path("dravik/grp1");
  std::string why_not;
  // Stays empty when no second user can be had, and why_not then holds the reason that is printed
  // for the skipped case.
  const std::optional<testing::OtherUser> other = testing::other_user(&why_not);
  struct Case {
    const char* what;
    bool as_other;  // run by the second user (a member of the folder's group)
    std::function<void()> set_up;
    std::string err;
  };
  // The set_up lambdas run later, inside the loop. That is why the second one may use other->gid:
  // the loop passes over that case before calling it when there is no second user.
  const Case cases[] = {
      {"a folder under the lock's name", false,
       [&] { std::filesystem::create_directories(folder + "/lock.xxx"); },
       "drello: cannot lock group C:GRP1: " + folder +
           "/lock.xxx is a folder, not a lock file; no program can lock the group until it is removed\n"},
      // Under umask 022 the group folder that one member made is one the
      // other members cannot write.
      {"a group folder the member may not write", true,
       [&] {
         ASSERT_EQ(::chown(folder.c_str(), 0, other->gid), 0);
         // Mode 02755 lets members of the group read and enter the folder but not write to it. As
         // the owner was just set to user 0, the second user is left with the group's rights.
         ASSERT_EQ(::chmod(folder.c_str(), 02755), 0);
       },
       "drello: cannot lock group C:GRP1: " + folder +
           ": Permission denied (this user may not make or remove files in the group folder)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_other && !other) {
      std::cout << "skipped \"" << c.what << "\": a second user is needed, " << why_not << "\n";
      // Only this case is left out; skipping the whole test would also throw away the result of
      // the case that needs no second user.
      continue;
    }
    c.set_up();
    if (c.as_other) {
      // The second user needs a way to both places: the group folder, to meet the refusal being
      // tested, and the home folder that the environment below names.
      testing::let_others_reach(folder);
      testing::let_others_reach(home_.path());
    }
    const ProgramRun r = testing::run_program(
        ZARN_BUILD_DIR "/drello", {"T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT"},
        {{"HOME", home_.path()}, {"XDG_DATA_HOME", home_.path() + "/data"}, {"ZARNENV", std::nullopt},
         {"ZARNMSG", std::nullopt}, {"ZARNHELP", std::nullopt}},
        "", 10000, [&] { return !c.as_other || testing::become(*other); });
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\n\n");
    EXPECT_EQ(r.err, c.err);
    // Clears the folder made by the first case, which would otherwise block the lock in the second
    // one too. When nothing has that name, remove_all does nothing.
    std::filesystem::remove_all(folder + "/lock.xxx");
  }
}

// No folder can be made below a plain file. The run ends with status 1 and without the help line,
// and the expected text has no blank after "ERROR:".
TEST_F(DrelloProgram, AGroupThatCannotBeMadeEndsTheRun) {
  // A file where the store root belongs keeps the group from being made.
  testing::write_host_file(drive_.path("dravik"), std::string("not a folder"));
  const ProgramRun r = run({"T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "ERROR:CANNOT CREATE TARGET GROUP,USER.\n");
}

// Counts without overlap, going on after the end of each match: "\r\n" in "a\r\nb\r\n" is found at
// 1 and 4, which gives 2. `part` must not be empty, since the search would then never move
// forward.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A disk file of two models on drive C.
class DrelloImport : public DrelloProgram {
 protected:
  // The two names differ in their first letter, which picks the key and also serves as the seed,
  // so the models do not share their data. It also lets a pattern such as bolt* select exactly one
  // of them.
  void SetUp() override {
    testing::TransferDesc file;
    file.kind = testing::TransferKind::headed;
    for (const char* name : {"BOLT-M6", "NUT-M6"}) {
      testing::ModelDesc m;
      m.name = testing::pad_name(name);
      m.key = name[0] == 'B' ? "990001" : "990002";
      m.seed = static_cast<uint8_t>(name[0]);
      m.text = std::string("MODEL ") + name;
      file.models.push_back(m);
    }
    testing::write_transfer_file(drive_.path("parts.dat"), file);
  }
};

TEST_F(DrelloImport, ARefusedDrawingPatternSelectsEveryModel) {
  const std::vector<std::string> refused = {"DW=A*B", "DW=" + std::string(27, 'B'), "DW=", "DW=,", "DW=B|LT"};
  for (size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(refused[i]);
    // Each pattern gets a user of its own. OP= is not given, and by default a model that already
    // exists is not copied, so a second import into the same user would not report two successes.
    const std::string target = "T=C:GRP1,USER" + std::to_string(i);
    const ProgramRun r = run({target, "DS=C:\\PARTS.DAT", refused[i]});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, " SUCCESS.\n"), 2u) << r.out;
  }
  // A pattern that is taken selects.
  const ProgramRun r = run({"T=C:GRP1,CHOSEN", "DS=C:\\PARTS.DAT", "DW=bolt*"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(count_of(r.out, " SUCCESS.\n"), 1u) << r.out;
}

TEST_F(DrelloImport, FileModeRunPutsItsLinesOnlyInTheFile) {
  const ProgramRun r = run({"M=M:\\RUN.MSG/F", "T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT", "OP=2"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "");
  const std::string file = message_text("run.msg");
  EXPECT_EQ(count_of(file, " SUCCESS.\r\n"), 2u) << file;
  // Every CR LF also counts as an LF, so the two numbers are equal only if no LF stands without a
  // CR before it.
  EXPECT_EQ(count_of(file, "\n"), count_of(file, "\r\n")) << "every line ends with CR LF";
}

// Names beyond ASCII and with a control character, in the active code page
// (437) as an unheaded disk file carries them.
class DrelloNames : public DrelloProgram {
 protected:
  // One name has the byte 0x8E, which is A with diaeresis in page 437, and the other an ESC byte.
  // The three tests below differ only in how these two bytes come out.
  void SetUp() override {
    testing::TransferDesc file;
    file.kind = testing::TransferKind::v1r5;
    for (const char* name : {"BOLT\x8E", "NUT\x1b[2J"}) {
      testing::ModelDesc m;
      m.name = testing::pad_name(name);
      m.owner = "SMITH";
      m.seed = static_cast<uint8_t>(name[0]);
      file.models.push_back(m);
    }
    testing::write_transfer_file(drive_.path("parts.dat"), file);
  }
  // LC_ALL takes precedence over LANG and the single LC_ variables, so the argument alone settles
  // the locale. The code page is fixed at 437 because the expected characters depend on it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment(const char* locale) const {
    return {{"HOME", home_.path()},          {"XDG_DATA_HOME", home_.path() + "/data"},
            {"ZARNENV", std::nullopt},       {"ZARNMSG", std::nullopt},
            {"ZARNHELP", std::nullopt},      {"ZARN_CODEPAGE", "437"},
            {"LC_ALL", locale},              {"LANG", std::nullopt}};
  }
};

// What the old program wrote, byte for byte.
const char kNameLinesAsWritten[] =
    "WRITING MODEL(S) TO: GRP1, SMITH \n"
    " BOLT\x8E           ,     SUCCESS.\n"
    " NUT\x1b[2J         ,     SUCCESS.\n";

// In UTF-8 the byte 0x8E becomes the two bytes C3 84 but is still one character on the screen, so
// the blanks after it stay as they were.
TEST_F(DrelloNames, ATerminalWithAUtf8LocaleShowsTheNamesReadableAndNoControlCharacter) {
  const testing::ProgramRun r = testing::run_program_on_terminal(
      ZARN_BUILD_DIR "/drello", {"T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT", "M=M:\\RUN.MSG"}, environment("C.UTF-8"));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out,
            "WRITING MODEL(S) TO: GRP1, SMITH \n"
            " BOLT\xC3\x84           ,     SUCCESS.\n"
            " NUT\\x1b[2J         ,     SUCCESS.\n");
  // The message file keeps the bytes, CR LF line ends.
  std::string file_lines;
  // The string_view stops before the zero that ends the array; a loop over the array itself would
  // add that zero to the expected text.
  for (const char c : std::string_view(kNameLinesAsWritten)) {
    if (c == '\n') file_lines += '\r';
    file_lines += c;
  }
  EXPECT_EQ(message_text("run.msg"), file_lines);
}

// Compared with the test above, only the locale differs: 0x8E now goes out unconverted, while ESC
// is still written as \x1b. Escaping therefore depends on the terminal and not on the locale.
TEST_F(DrelloNames, ATerminalWithAnotherLocaleGetsTheBytesButNoControlCharacter) {
  const testing::ProgramRun r = testing::run_program_on_terminal(
      ZARN_BUILD_DIR "/drello", {"T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT"}, environment("C"));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out,
            "WRITING MODEL(S) TO: GRP1, SMITH \n"
            " BOLT\x8E           ,     SUCCESS.\n"
            " NUT\\x1b[2J         ,     SUCCESS.\n");
}

// The locale is UTF-8 here, yet neither the conversion nor the escaping takes place, so a program
// or file that receives the output gets the names exactly as stored, ESC included.
TEST_F(DrelloNames, OutputThatIsNoTerminalKeepsTheBytesWhateverTheLocale) {
  const testing::ProgramRun r = testing::run_program(ZARN_BUILD_DIR "/drello", {"T=C:GRP1,SMITH", "DS=C:\\PARTS.DAT"},
                                                     environment("C.UTF-8"));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kNameLinesAsWritten);
}

}  // namespace
}  // namespace zarn
