/*
 * Feeds small command lines to the keyword parsers and checks three things: whether a value was
 * taken, what was written to the caller's buffers, and how the arguments themselves were changed.
 * The parsers write into the argument text, raising letters and in one case cutting it short, so
 * each table row builds a fresh Args. Some parsers depend on others: a space replacement works on
 * a pattern that parse_drawing_pattern() has already filled. Refusals matter as much as successes,
 * since some leave the output untouched and others overwrite it.
 */
#include "front/parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>


namespace zarn {
namespace {

// A changeable argument list; argument 0 is the program's path.
class Args {
 public:
  // Braces around strings reach this constructor; a vector from a case table goes to the explicit
  // one, in parentheses.
  Args(std::initializer_list<std::string> args) : Args(std::vector<std::string>(args)) {}
  // Pointers are taken only after the last insertion, because a growing vector moves its strings
  // and would leave earlier pointers dangling. A copied Args would still point into the texts of
  // its source.
  explicit Args(const std::vector<std::string>& args) {
    texts_.push_back("c:\\zarn\\drello.exe");
    texts_.insert(texts_.end(), args.begin(), args.end());
    for (std::string& t : texts_) pointers_.push_back(t.data());
  }
  // The program path is counted too, as in argc, so one argument gives 2.
  int16_t count() const { return static_cast<int16_t>(pointers_.size()); }
  char** list() { return pointers_.data(); }
  // Reads through the pointer up to the first null, so a test sees an argument as a parser left
  // it, including one that was cut short.
  std::string operator[](size_t i) const { return std::string(pointers_[i]); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// The patterns are made with the default field table (PN 16, FN 4).
class ParametersTest : public ::testing::Test {
 protected:
  const DrawingIdLayout layout_;
};

// The three names are compared only when taken is true, so rows that expect a refusal leave them
// out.
struct LocationCase {
  std::vector<std::string> args;
  bool taken = false;
  const char* drive = "";
  const char* group = "";
  const char* user = "";
};

TEST_F(ParametersTest, Target) {
  // A group may have four characters and a user six: ABCD and SIXCHR pass, GROUP and USERNAM do
  // not. The user ends at a blank, so "U V" gives U, and the comma is required even when no user
  // follows it. With two T= arguments the first one wins. In ":G,U" the drive is the character
  // before the colon, which there is the equals sign.
  const LocationCase cases[] = {
      {{"t=c:grp,usr"}, true, "C", "GRP", "USR"},
      {{"TO=D:ABCD,SIXCHR"}, true, "D", "ABCD", "SIXCHR"},
      {{"T=C:G,"}, true, "C", "G", ""},
      {{"T=C:G,U V"}, true, "C", "G", "U"},
      {{"OPT=2", "T=C:G,U"}, true, "C", "G", "U"},
      {{"T=C:FIRS,ONE", "T=D:SECO,TWO"}, true, "C", "FIRS", "ONE"},
      {{"DS=X", "XTO=E:G,U"}, true, "E", "G", "U"},  // TO= may stand anywhere
      {{"T=C:GROUP,U"}, false},
      {{"T=C:G,USERNAM"}, false},
      {{"T=C:,USR"}, false},
      {{"T=CG,USR"}, false},
      {{"T=C:G"}, false},
      {{"T=:G,U"}, true, "=", "G", "U"},  // the drive is not checked here
      {{"OPT=2"}, false},                   // T= counts only at the start
      {{"DS=A:\\T=C:G,U"}, false},
      {{}, false},
  };
  for (const LocationCase& c : cases) {
    Args args(c.args);
    // The row without arguments has only the program path, so args[1] would read past the end of
    // the list.
    SCOPED_TRACE(args.count() > 1 ? args[1] : "(none)");
    StoreLocation target;
    ASSERT_EQ(parse_target(args.count(), args.list(), &target), c.taken);
    if (!c.taken) continue;
    EXPECT_STREQ(target.drive, c.drive);
    EXPECT_STREQ(target.group, c.group);
    EXPECT_STREQ(target.user, c.user);
  }
}

TEST_F(ParametersTest, SourceTakesAnEmptyGroupAndFAnywhere) {
  // Unlike a target, a source may have an empty group, and F= is found inside an argument too, as
  // in XF=. The four-character limit on the group and the need for a colon are the same.
  const LocationCase cases[] = {
      {{"F=C:,USR"}, true, "C", "", "USR"},
      {{"FROM=D:GRP,U"}, true, "D", "GRP", "U"},
      {{"XF=C:G,U"}, true, "C", "G", "U"},
      {{"F=C:GROUP,U"}, false},
      {{"F=CG,U"}, false},
  };
  for (const LocationCase& c : cases) {
    Args args(c.args);
    SCOPED_TRACE(args[1]);
    StoreLocation source;
    ASSERT_EQ(parse_source(args.count(), args.list(), &source), c.taken);
    if (!c.taken) continue;
    EXPECT_STREQ(source.drive, c.drive);
    EXPECT_STREQ(source.group, c.group);
    EXPECT_STREQ(source.user, c.user);
  }
}

TEST_F(ParametersTest, Option) {
  struct Case {
    const char* arg;
    bool taken;
    int16_t option;
  };
  // A single digit is the option itself and any other single character gives 0, except S and R,
  // which like RO and RW give negative codes. A value that is too long is refused but still sets
  // the option to 0, while an argument without the keyword leaves the starting 99 in place.
  const Case cases[] = {
      {"OP=1", true, 1},  {"op=2", true, 2},   {"OPT=2", true, 2},  {"OP=7", true, 7},   {"OP=X", true, 0},
      {"OP=", true, 0},   {"OP=RO", true, -1}, {"OP=rw", true, -2}, {"OP=S", true, -3},  {"OP=R", true, -4},
      {"OP=77", false, 0}, {"OP=12", false, 0},  {"OP=RWX", false, 0}, {"XYZ=1", false, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    int16_t option = 99;
    EXPECT_EQ(parse_option(args.count(), args.list(), &option), c.taken);
    EXPECT_EQ(option, c.option);
  }
}

TEST_F(ParametersTest, MessageFile) {
  struct Case {
    std::string arg;
    bool taken;
    const char* name;
    char mode;
  };
  // A name followed by a slash and a letter comes back in lower case, while one without keeps the
  // raised letters. A letter other than F counts as N. The longest value has 79 characters; one
  // more is refused with an empty name and mode N, whereas a keyword that is not found leaves both
  // outputs as they were. DM= and NM= must not be mistaken for M=.
  const Case cases[] = {
      {"M=LOG.TXT", true, "LOG.TXT", 'N'},
      {"m=log.txt/f", true, "log.txt", 'F'},
      {"M=RUN.MSG/N", true, "run.msg", 'N'},
      {"M=RUN.MSG/X", true, "run.msg", 'N'},
      {"MSG=C:\\LOGS\\A.MSG/F", true, "c:\\logs\\a.msg", 'F'},
      {"M=/N", true, "", 'N'},
      {"M=/F", true, "", 'F'},
      {"M=" + std::string(79, 'A'), true, nullptr, 'N'},
      // Too long a value is refused; the mode letter tells it was found.
      {"M=" + std::string(80, 'A'), false, "", 'N'},
      {"DM=#", false, "untouched", '-'},
      {"NM=X", false, "untouched", '-'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    char name[kMessageNameRoom] = "untouched";
    char mode = '-';
    EXPECT_EQ(parse_message_file(args.count(), args.list(), name, &mode), c.taken);
    // The row with 79 characters gives no name to compare, so only its result and mode are
    // checked.
    if (c.name != nullptr) {
      EXPECT_STREQ(name, c.name);
    }
    EXPECT_EQ(mode, c.mode);
  }
}

TEST_F(ParametersTest, DrawingAndNamePatterns) {
  struct Case {
    std::string arg;
    bool taken = false;
    std::string pattern = "";
  };
  // A pattern has 20 columns, 16 for the first field and 4 for the second. "abc,12" becomes ABC
  // with 13 blanks, then 12 with 2 blanks. A closing star fills the columns left in its field, or
  // in the whole pattern when no comma was given: ABC* is ABC and 17 question marks. A star
  // followed by more text is refused.
  const Case cases[] = {
      {"DW=ABC*", true, "ABC" + std::string(17, '?')},
      {"dwg=abc,12", true, "ABC" + std::string(13, ' ') + "12  "},
      {"DW=*", true, std::string(20, '?')},
      {"DW=", false},
      {"DW=,", false},  // all blank
      {"DW=A{B", false},
      {"DW=A*B", false},
      {"DW=ABCDEFGHIJKLMNOP,1234567890", false},  // 27 characters
      {"DWX=ABC", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    char pattern[kPatternRoom] = "untouched";
    EXPECT_EQ(parse_drawing_pattern(layout_, args.count(), args.list(), pattern), c.taken);
    if (c.taken) {
      EXPECT_EQ(std::string(pattern), c.pattern);
    }
  }
  Args names{"NAME=X*"};
  char pattern[kPatternRoom];
  ASSERT_TRUE(parse_name_pattern(layout_, names.count(), names.list(), pattern));
  EXPECT_EQ(std::string(pattern), "X" + std::string(19, '?'));
  // NM= contains M= and stands first, so the parser has to pass over it to reach the real message
  // file.
  Args not_a_message_file{"NM=AB", "M=X.MSG"};
  char name[kMessageNameRoom];
  char mode = 0;
  ASSERT_TRUE(parse_message_file(not_a_message_file.count(), not_a_message_file.list(), name, &mode));
  EXPECT_STREQ(name, "X.MSG");
}

TEST_F(ParametersTest, SpaceReplacement) {
  struct Case {
    const char* dw;
    const char* dm;  // null: no DM= argument
    bool taken = false;
    std::string pattern = "";
  };
  // Each column holding the DM= character becomes a blank, and the length stays 20: MY_PART,*
  // gives 7 + 9 + 4 columns. Without DM= the pattern is accepted unchanged. The character must be
  // a single one and not a wildcard, and a pattern that would turn out all blank, such as ___, is
  // refused.
  const Case cases[] = {
      {"DW=MY_PART,*", "DM=_", true, "MY PART" + std::string(9, ' ') + "????"},
      {"DW=A#B#C", "dm=#", true, "A B C" + std::string(15, ' ')},
      {"DW=MY_PART", nullptr, true, "MY_PART" + std::string(13, ' ')},
      {"DW=___", "DM=_", false, ""},
      {"DW=ABC", "DM=*", false, ""},
      {"DW=ABC", "DM=?", false, ""},
      {"DW=ABC", "DM=AB", false, ""},
      {"DW=ABC", "DM=", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dw) + " " + (c.dm ? c.dm : "-"));
    Args args = c.dm ? Args{c.dw, c.dm} : Args{c.dw};
    char pattern[kPatternRoom];
    // This call must succeed first, since it fills the pattern that the replacement then edits.
    ASSERT_TRUE(parse_drawing_pattern(layout_, args.count(), args.list(), pattern));
    EXPECT_EQ(parse_space_replacement(args.count(), args.list(), pattern), c.taken);
    if (c.taken) {
      EXPECT_EQ(std::string(pattern), c.pattern);
    }
  }
}

TEST_F(ParametersTest, DiskFile) {
  struct Case {
    std::string arg;
    bool taken = false;
    std::string path = "";
  };
  const Case cases[] = {
      {"DS=A:\\Parts.DAT", true, "a:\\parts.dat"},
      {"dos=/Tmp/X.Dat", true, "/tmp/x.dat"},
      {"DS=" + std::string(79, 'P'), true, std::string(79, 'p')},
      {"DS=" + std::string(80, 'P'), false},  // no room left for the terminator
      {"DS=   ", false},
      {"DS=", false},
      {"T=C:G,U", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    char path[kTransferPathRoom + 1];
    // The buffer starts full of x so that the nulls looked for below can only have come from the
    // parser.
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(parse_disk_file(args.count(), args.list(), path), c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(std::string(path), c.path);
    // The rest of the path field must be null as well, not just the byte after the text. For
    // a:\parts.dat the check starts at index 12.
    for (size_t i = c.path.size(); i < kTransferPathRoom; ++i) ASSERT_EQ(path[i], '\0') << i;
  }
}

TEST_F(ParametersTest, ScanRaisesTheArgumentsItExaminesAndStopsAtTheFirstMatch) {
  Args args{"t=c:g,u", "op=2", "ds=x"};
  StoreLocation target;
  ASSERT_TRUE(parse_target(args.count(), args.list(), &target));
  // The scan begins at argument 0, so even the program path is raised.
  EXPECT_EQ(args[0], "C:\\ZARN\\DRELLO.EXE");
  EXPECT_EQ(args[1], "T=C:G,U");
  EXPECT_EQ(args[2], "op=2");  // not examined
  // This search passes over op=2 on its way to ds=x, which is why that argument is raised now. The
  // result points to the start of the whole argument, not to its value.
  EXPECT_EQ(find_keyword_argument(args.count(), args.list(), "DOS=", "DS="), args.list()[3]);
  EXPECT_EQ(args[2], "OP=2");
}

TEST_F(ParametersTest, ShortValuesOfTheOtherKeywords) {
  struct Case {
    const char* arg;
    bool taken;
    const char* value;
  };
  // Up to three characters are taken, and none at all is allowed. A longer value is refused before
  // the buffer is written.
  const Case by_cases[] = {{"BY=ABC", true, "ABC"}, {"B=", true, ""}, {"B=ABCD", false, "untouched"}};
  for (const Case& c : by_cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    char value[16] = "untouched";
    EXPECT_EQ(parse_by(args.count(), args.list(), value), c.taken);
    EXPECT_STREQ(value, c.value);
  }
  // Up to eight characters are taken, in upper case. A blank or empty password is refused, and a
  // null value here means that the buffer is not compared in that case.
  const Case password_cases[] = {
      {"PW=secret", true, "SECRET"}, {"PW=EIGHTCHR", true, "EIGHTCHR"}, {"PW=NINECHARS", false, "untouched"}, {"PW=  ", false, nullptr},
      {"PW=", false, nullptr}};
  for (const Case& c : password_cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    char value[16] = "untouched";
    EXPECT_EQ(parse_password(args.count(), args.list(), value), c.taken);
    if (c.value) {
      EXPECT_STREQ(value, c.value);
    }
  }
  // The drive ends at the colon and whatever follows is ignored. CD is refused because a second
  // character comes without a colon, yet the buffer still receives the C.
  const Case drive_cases[] = {{"F=C", true, "C"}, {"F=C:", true, "C"}, {"FROM=d:anything", true, "D"}, {"F=", true, ""},
                              {"F=CD", false, "C"}};
  for (const Case& c : drive_cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    char value[kSourceDriveRoom];
    EXPECT_EQ(parse_source_drive(args.count(), args.list(), value), c.taken);
    EXPECT_STREQ(value, c.value);
  }
  // After this call the group can no longer be read from the same argument, because F=C has no
  // colon left. A caller that needs both has to read the group first.
  Args cut{"F=C:GRP"};
  char drive[kSourceDriveRoom];
  ASSERT_TRUE(parse_source_drive(cut.count(), cut.list(), drive));
  EXPECT_EQ(cut[1], "F=C");  // the argument itself ends at the colon

  Args list{"ls=a,b,c"};
  // Room for five characters and the terminator: A,B,C just fits, and the six letters of ABCDEF do
  // not.
  char value[6];
  EXPECT_TRUE(parse_list(list.count(), list.list(), value, sizeof value));
  EXPECT_STREQ(value, "A,B,C");
  Args long_list{"LIST=ABCDEF"};
  EXPECT_FALSE(parse_list(long_list.count(), long_list.list(), value, sizeof value));
}

TEST_F(ParametersTest, GroupKeywords) {
  // The group ends at the comma and the user is not looked at, so the user column is never
  // compared. The length is counted before a blank ends the name, so AB CD is five characters and
  // too long.
  const LocationCase source_cases[] = {
      {{"F=C:GRP,USR"}, true, "C", "GRP", ""},
      {{"F=C:"}, true, "C", "", ""},
      {{"FROM=D:AB CD"}, false},  // five characters after the colon
      {{"F=C:GROUP"}, false},
      {{"F=C"}, false},
  };
  for (const LocationCase& c : source_cases) {
    Args args(c.args);
    SCOPED_TRACE(args[1]);
    StoreLocation source;
    ASSERT_EQ(parse_source_group(args.count(), args.list(), &source), c.taken);
    if (!c.taken) continue;
    EXPECT_STREQ(source.drive, c.drive);
    EXPECT_STREQ(source.group, c.group);
  }
  // A target group must not be empty, though a source group may be. A B fits within four
  // characters and then ends at the blank, leaving A. OPT= is refused because T= has to start the
  // argument.
  const LocationCase target_cases[] = {
      {{"T=C:GRP,X"}, true, "C", "GRP", ""},
      {{"T=C:A B"}, true, "C", "A", ""},
      {{"T=C:"}, false},
      {{"OPT=C:G"}, false},
  };
  for (const LocationCase& c : target_cases) {
    Args args(c.args);
    SCOPED_TRACE(args[1]);
    StoreLocation target;
    ASSERT_EQ(parse_target_group(args.count(), args.list(), &target), c.taken);
    if (!c.taken) continue;
    EXPECT_STREQ(target.drive, c.drive);
    EXPECT_STREQ(target.group, c.group);
  }
}

}  // namespace
}  // namespace zarn
