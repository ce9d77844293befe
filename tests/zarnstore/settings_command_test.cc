// zarnstore settings, end to end: the settings file in the current folder or
// in the system folder under ZARNENV, shown, read, checked and changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program_runs.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

// Converts no line ends, so the tests can look for the CR LF that the settings file holds.
std::string text_of(const std::string& host_path) {
  std::vector<uint8_t> bytes = read_host_file(host_path);
  return std::string(bytes.begin(), bytes.end());
}

// Every test has its own drive and its own current folder, so a settings file made by one test is
// not seen by another. The two possible places of the file are local_file() and system_file(), and
// the tests tell by their existence where a run wrote.
class SettingsCommand : public ::testing::Test {
 protected:
  // ZARNENV carries drive C, so the system folder lies on the temporary drive.
  Environment env() const { return {{"ZARNENV", "C:\\prod"}}; }
  // Puts "settings" before the given words, so run({"get", "upi"}) starts zarnstore settings get
  // upi in folder_. An empty list starts settings with no action at all.
  ProgramRun run(const std::vector<std::string>& args) {
    std::vector<std::string> full = {"settings"};
    full.insert(full.end(), args.begin(), args.end());
    return run_zarnstore(full, env(), folder_.path());
  }
  std::string local_file() const { return folder_.path() + "/zarn.ini"; }
  // The host's path of the file that the program itself calls C:\prod\sysDOS\zarn.ini.
  std::string system_file() const { return drive_.path("prod/sysDOS/zarn.ini"); }

  TempDrive drive_;
  TempDir folder_;  // the current folder of every run
};

TEST_F(SettingsCommand, WithoutAFileShowsTheDefaultsAndFindsNoKey) {
  ProgramRun shown = run({"show"});
  EXPECT_EQ(shown.exit_status, 0) << shown.err;
  // rfind with position 0 can match only at the very start, so a result of 0 means that the output
  // begins with this text.
  EXPECT_EQ(shown.out.rfind("NO SETTINGS FILE FOUND; DEFAULTS:\n\n[qv_defaults]\nupi=1.000000\nview_convention=3RD\n", 0),
            0u)
      << shown.out;
  // The line ends on both sides pin the whole line: a value such as -10 would not match.
  EXPECT_NE(shown.out.find("\nmax_model_size=-1\n"), std::string::npos);
  EXPECT_NE(shown.out.find("\ndrawing_id_fields=\"PN,16,FN, 4\"\n"), std::string::npos);
  EXPECT_NE(shown.out.find("\n[hoops]\n"), std::string::npos);
  // "mousebuttons=3" and its line end are 15 characters, so this compares the very end of the
  // output.
  EXPECT_EQ(shown.out.substr(shown.out.size() - 15), "mousebuttons=3\n");
  EXPECT_EQ(shown.out.find('\r'), std::string::npos);  // the file's CR LF become plain line ends

  // get gives what show gives, and says that it is a default.
  ProgramRun got = run({"get", "upi"});
  EXPECT_EQ(got.exit_status, 0);
  EXPECT_EQ(got.out, "1.000000\n");
  // The remark about the default goes to the error stream, so the standard output holds the value
  // alone.
  EXPECT_EQ(got.err, "zarnstore: no settings file found; UPI has its default value\n");
  EXPECT_EQ(run({"get", "max_model_size"}).out, "-1\n");
  // As get reads it from a file: the quotes that hold the commas together go.
  EXPECT_EQ(run({"get", "drawing_id_fields"}).out, "PN,16,FN, 4\n");
  // The key is named in upper case in the message, however it was typed. The status is 1 and not
  // 64, because the command line itself is well formed.
  ProgramRun unknown = run({"get", "colour"});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.err, "zarnstore: no settings file found, and COLOUR is no key of the settings file\n");
  // Looking writes nothing.
  EXPECT_FALSE(host_file_exists(local_file()));
  EXPECT_FALSE(host_file_exists(system_file()));
}

TEST_F(SettingsCommand, SetMakesTheFileWhereEveryRunFindsIt) {
  ProgramRun set = run({"set", "max_model_size", "1000"});
  ASSERT_EQ(set.exit_status, 0) << set.err;
  // The path is given twice: as the drive path the program uses and, in brackets, as the host's
  // path.
  EXPECT_EQ(set.out, "SETTINGS FILE WRITTEN: C:\\prod\\sysDOS\\zarn.ini (" + drive_.path("prod/sysDOS/zarn.ini") + ")\n");
  EXPECT_FALSE(host_file_exists(local_file()));
  EXPECT_NE(text_of(system_file()).find("\r\nmax_model_size=1000\r\n"), std::string::npos);
  // A run from another folder reads it.
  TempDir elsewhere;
  // Calls run_zarnstore directly because run() always starts in folder_.
  ProgramRun got = run_zarnstore({"settings", "get", "max_model_size"}, env(), elsewhere.path());
  EXPECT_EQ(got.out, "1000\n");
  // An empty error stream means no remark about a default, so the 1000 was read from the file.
  EXPECT_EQ(got.err, "");
}

TEST_F(SettingsCommand, SetHereMakesTheFileInTheCurrentFolderAndGetReadsItBack) {
  ProgramRun set = run({"set", "--here", "max_model_size", "1000"});
  ASSERT_EQ(set.exit_status, 0) << set.err;
  EXPECT_FALSE(host_file_exists(system_file()));
  EXPECT_EQ(set.out, "SETTINGS FILE WRITTEN: zarn.ini\n");
  const std::string file = text_of(local_file());
  // The file starts with an empty line before its first section. Setting one key writes the other
  // keys too, here upi with its default.
  EXPECT_EQ(file.rfind("\r\n[qv_defaults]\r\nupi=1.000000\r\n", 0), 0u);
  EXPECT_NE(file.find("\r\nmax_model_size=1000\r\n"), std::string::npos);
  EXPECT_NE(file.find("\r\ngrid_spacing=0.393700\r\n"), std::string::npos);  // the rest keeps its defaults

  // The file holds the key in lower case, so finding it by this spelling shows that the lookup
  // ignores case.
  ProgramRun got = run({"get", "MAX_MODEL_SIZE"});
  EXPECT_EQ(got.exit_status, 0);
  EXPECT_EQ(got.out, "1000\n");
  ProgramRun shown = run({"show"});
  // The file in the current folder is named without a path, unlike the one in the system folder.
  EXPECT_EQ(shown.out.rfind("SETTINGS FILE: zarn.ini\n", 0), 0u);
  EXPECT_NE(shown.out.find("\nmax_model_size=1000\n"), std::string::npos);

  // Once a file exists, the message for an unknown key speaks of that file and no longer of a
  // missing one.
  ProgramRun missing = run({"get", "no_such_key"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.err, "zarnstore: no key NO_SUCH_KEY in the settings file\n");
}

TEST_F(SettingsCommand, ARefusedValueIsNotWritten) {
  ProgramRun refused = run({"set", "curve_quality", "2"});
  EXPECT_EQ(refused.exit_status, 1);
  // The reason for a refused value goes to the standard output, as check prints it too.
  EXPECT_EQ(refused.out, "CURVE_QUALITY: value 2 must be > 4. and < 1024\n");
  EXPECT_FALSE(host_file_exists(local_file()));

  // Makes a file with an accepted value, so that the next refusal has something it could damage.
  // 64 is stored with six decimals, as 64.000000.
  ASSERT_EQ(run({"set", "--here", "curve_quality", "64"}).exit_status, 0);
  const std::string before = text_of(local_file());
  EXPECT_NE(before.find("\r\ncurve_quality=64.000000\r\n"), std::string::npos);
  EXPECT_EQ(run({"set", "upi", "x"}).exit_status, 1);
  // The whole text is compared, so a refused set may not even rewrite the other lines in another
  // form.
  EXPECT_EQ(text_of(local_file()), before);
}

TEST_F(SettingsCommand, CheckPrintsTheCheckersText) {
  struct Case {
    const char* key;
    const char* value;
    int status;
    const char* out;
  };
  // Many rows lie in pairs on both sides of a limit. The field list alternates names and widths,
  // and the widths may total 20: seven of 1 and one of 13 give 20 and pass, 16 and 5 give 21 and
  // fail. Nine fields of width 1 total only 9 but exceed the limit of eight fields. The port texts
  // have 31 and 32 characters, the groups 7 and 8, the users 15 and 16. FN is in the default field
  // list, XY is not.
  const Case cases[] = {
      {"curve_quality", "2", 1, "CURVE_QUALITY: value 2 must be > 4. and < 1024\n"},
      {"CURVE_QUALITY", "32", 0, "OK\n"},
      {"dim_length_precision", "9", 1, "DIM_LENGTH_PRECISION: value 9 must be >= 0 and <= 8\n"},
      {"balloon_flag", "on", 0, "OK\n"},
      {"colour", "red", 1, "field COLOUR not supported\n"},
      // The field list as DRELLO's reader takes it, with the reason it would not.
      {"drawing_id_fields", "PN,16,FN,4", 0, "OK\n"},
      {"drawing_id_fields", "A,1,B,1,C,1,D,1,E,1,F,1,G,1,H,13", 0, "OK\n"},
      {"drawing_id_fields", "garbage!!", 1,
       "DRAWING_ID_FIELDS: value garbage!! has the field name GARBAGE!!; a name has 1 or 2 characters\n"},
      {"drawing_id_fields", "PN,-3", 1, "DRAWING_ID_FIELDS: value PN,-3 gives field PN the negative width -3\n"},
      {"drawing_id_fields", "PN,16,FN", 1, "DRAWING_ID_FIELDS: value PN,16,FN gives field FN no width\n"},
      {"drawing_id_fields", "PN,x4", 1, "DRAWING_ID_FIELDS: value PN,x4 gives field PN the width X4, which is not a number\n"},
      {"drawing_id_fields", "PN,0", 1, "DRAWING_ID_FIELDS: value PN,0 gives field PN the width 0; a width is 1 to 20\n"},
      {"drawing_id_fields", "PN,16,FN,5", 1,
       "DRAWING_ID_FIELDS: value PN,16,FN,5 is 21 characters wide; the drawing identifier has 20\n"},
      {"drawing_id_fields", "A,1,B,1,C,1,D,1,E,1,F,1,G,1,H,1,I,1", 1,
       "DRAWING_ID_FIELDS: value A,1,B,1,C,1,D,1,E,1,F,1,G,1,H,1,I,1 has 9 fields; at most 8 are read\n"},
      {"drawing_id_fields", ",", 1, "DRAWING_ID_FIELDS: value , holds no field\n"},
      {"drawing_id_set_field", "FN", 0, "OK\n"},
      {"drawing_id_set_field", "XY", 1, "DRAWING_ID_SET_FIELD: value XY names no drawing id field\n"},
      // Texts up to their room in the record, never cut.
      {"pointer_port", "p234567890123456789012345678901", 0, "OK\n"},
      {"pointer_port", "p2345678901234567890123456789012", 1,
       "POINTER_PORT: value p2345678901234567890123456789012 is 32 characters long; the settings hold at most 31\n"},
      {"plot_format_group_user", "C,plotgrp,plotuser1234567", 0, "OK\n"},
      {"plot_format_group_user", "C,plotgrp8,u", 1,
       "PLOT_FORMAT_GROUP_USER: value C,plotgrp8,u gives the group plotgrp8 of 8 characters; the settings hold at "
       "most 7\n"},
      {"plot_format_group_user", "C,g,plotuser12345678", 1,
       "PLOT_FORMAT_GROUP_USER: value C,g,plotuser12345678 gives the user plotuser12345678 of 16 characters; the "
       "settings hold at most 15\n"},
      // -1, the default, is no limit; negative values need no "--".
      {"max_model_size", "-1", 0, "OK\n"},
      {"max_model_size", "-2", 1, "MAX_MODEL_SIZE: value -2 must be >= 1000 and <= 65535\n"},
      {"plot_shift_x", "-5", 0, "OK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The test writes no settings file beforehand, so these checks work without one.
    ProgramRun r = run({"check", c.key, c.value});
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(SettingsCommand, TheSystemFolderFileIsReadRewrittenAndUpdatedInPlace) {
  // The folder is made first because the file below is written directly on the host and not by
  // zarnstore.
  std::filesystem::create_directories(drive_.path("prod/sysDOS"));
  // Three kinds of line: a comment, a key the program knows, and a key of the user's own.
  write_host_file(system_file(), std::string("; kept by hand\r\n[qv_defaults]\r\nupi=25.4\r\nmy_own_key=1\r\n"));

  ProgramRun got = run({"get", "upi"});
  EXPECT_EQ(got.exit_status, 0) << got.err;
  // get returns the text as it stands in the file, 25.4, while show below prints the number it was
  // read as, 25.400000.
  EXPECT_EQ(got.out, "25.4\n");
  ProgramRun own = run({"get", "my_own_key"});
  // get looks the key up in the file, so a key that is not among the program's own settings is
  // found as well.
  EXPECT_EQ(own.out, "1\n");
  ProgramRun shown = run({"show"});
  EXPECT_EQ(shown.out.rfind("SETTINGS FILE: C:\\prod\\sysDOS\\zarn.ini\n\n[qv_defaults]\nupi=25.400000\n", 0), 0u)
      << shown.out;

  // Without --here the existing system file is updated. The value 1st is stored as 1ST, and upi is
  // rewritten as 25.400000 although only the other key was set.
  ProgramRun set = run({"set", "view_convention", "1st"});
  ASSERT_EQ(set.exit_status, 0) << set.err;
  EXPECT_EQ(set.out, "SETTINGS FILE WRITTEN: C:\\prod\\sysDOS\\zarn.ini (" + drive_.path("prod/sysDOS/zarn.ini") + ")\n");
  EXPECT_FALSE(host_file_exists(local_file()));
  std::string file = text_of(system_file());
  EXPECT_NE(file.find("\r\nupi=25.400000\r\n"), std::string::npos);
  EXPECT_NE(file.find("\r\nview_convention=1ST\r\n"), std::string::npos);

  // write: the whole file afresh; the hand-made lines are gone.
  write_host_file(system_file(), std::string("; kept by hand\r\n[qv_defaults]\r\nupi=mm\r\nmy_own_key=1\r\n"));
  ProgramRun written = run({"write"});
  ASSERT_EQ(written.exit_status, 0) << written.err;
  file = text_of(system_file());
  EXPECT_EQ(file.find("kept by hand"), std::string::npos);
  EXPECT_EQ(file.find("my_own_key"), std::string::npos);
  // The old file said upi=mm, so write read it before replacing it and turned the word into a
  // number: 25.4 millimetres to the inch.
  EXPECT_NE(file.find("\r\nupi=25.400000\r\n"), std::string::npos);
}

TEST_F(SettingsCommand, MalformedActionsAreUsageErrors) {
  // In order: no action, get without a key, set and check without a value, show with a word too
  // many, and an unknown action. The first element spells out its type because bare braces would
  // leave the loop nothing to deduce the element type from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"get"}, {"set", "upi"}, {"check", "upi"}, {"show", "x"}, {"frob"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProgramRun r = run(args);
    EXPECT_EQ(r.exit_status, 64);
    EXPECT_EQ(r.out, "");
    // Only the closing hint is compared, which all the cases share.
    EXPECT_NE(r.err.find("Try 'zarnstore settings --help'."), std::string::npos);
  }
}

}  // namespace
}  // namespace zarn::testing
