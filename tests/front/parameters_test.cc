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
  Args(std::initializer_list<std::string> args) : Args(std::vector<std::string>(args)) {}
  explicit Args(const std::vector<std::string>& args) {
    texts_.push_back("c:\\zarn\\drello.exe");
    texts_.insert(texts_.end(), args.begin(), args.end());
    for (std::string& t : texts_) pointers_.push_back(t.data());
  }
  int16_t count() const { return static_cast<int16_t>(pointers_.size()); }
  char** list() { return pointers_.data(); }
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

struct LocationCase {
  std::vector<std::string> args;
  int16_t want = 1;
  const char* drive = "";
  const char* group = "";
  const char* user = "";
};

TEST_F(ParametersTest, Target) {
  const LocationCase cases[] = {
      {{"t=c:grp,usr"}, 0, "C", "GRP", "USR"},
      {{"TO=D:ABCD,SIXCHR"}, 0, "D", "ABCD", "SIXCHR"},
      {{"T=C:G,"}, 0, "C", "G", ""},
      {{"T=C:G,U V"}, 0, "C", "G", "U"},
      {{"OPT=2", "T=C:G,U"}, 0, "C", "G", "U"},
      {{"T=C:FIRS,ONE", "T=D:SECO,TWO"}, 0, "C", "FIRS", "ONE"},
      {{"DS=X", "XTO=E:G,U"}, 0, "E", "G", "U"},  // TO= may stand anywhere
      {{"T=C:GROUP,U"}, 1},
      {{"T=C:G,USERNAM"}, 1},
      {{"T=C:,USR"}, 1},
      {{"T=CG,USR"}, 1},
      {{"T=C:G"}, 1},
      {{"T=:G,U"}, 0, "=", "G", "U"},  // the drive is not checked here
      {{"OPT=2"}, 1},                   // T= counts only at the start
      {{"DS=A:\\T=C:G,U"}, 1},
      {{}, 1},
  };
  for (const LocationCase& c : cases) {
    Args args(c.args);
    SCOPED_TRACE(args.count() > 1 ? args[1] : "(none)");
    StoreLocation target;
    ASSERT_EQ(parse_target(args.count(), args.list(), &target), c.want);
    if (c.want != 0) continue;
    EXPECT_STREQ(target.drive, c.drive);
    EXPECT_STREQ(target.group, c.group);
    EXPECT_STREQ(target.user, c.user);
  }
}

TEST_F(ParametersTest, SourceTakesAnEmptyGroupAndFAnywhere) {
  const LocationCase cases[] = {
      {{"F=C:,USR"}, 0, "C", "", "USR"},
      {{"FROM=D:GRP,U"}, 0, "D", "GRP", "U"},
      {{"XF=C:G,U"}, 0, "C", "G", "U"},
      {{"F=C:GROUP,U"}, 1},
      {{"F=CG,U"}, 1},
  };
  for (const LocationCase& c : cases) {
    Args args(c.args);
    SCOPED_TRACE(args[1]);
    StoreLocation source;
    ASSERT_EQ(parse_source(args.count(), args.list(), &source), c.want);
    if (c.want != 0) continue;
    EXPECT_STREQ(source.drive, c.drive);
    EXPECT_STREQ(source.group, c.group);
    EXPECT_STREQ(source.user, c.user);
  }
}

TEST_F(ParametersTest, Option) {
  struct Case {
    const char* arg;
    int16_t want;
    int16_t option;
  };
  const Case cases[] = {
      {"OP=1", 0, 1},  {"op=2", 0, 2},   {"OPT=2", 0, 2},  {"OP=7", 0, 7},   {"OP=X", 0, 0},
      {"OP=", 0, 0},   {"OP=RO", 0, -1}, {"OP=rw", 0, -2}, {"OP=S", 0, -3},  {"OP=R", 0, -4},
      {"OP=77", 1, 0}, {"OP=12", 1, 0},  {"OP=RWX", 1, 0}, {"XYZ=1", 1, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    int16_t option = 99;
    EXPECT_EQ(parse_option(args.count(), args.list(), &option), c.want);
    EXPECT_EQ(option, c.option);
  }
}

TEST_F(ParametersTest, MessageFile) {
  struct Case {
    std::string arg;
    int16_t want;
    const char* name;
    char mode;
  };
  const Case cases[] = {
      {"M=LOG.TXT", 0, "LOG.TXT", 'N'},
      {"m=log.txt/f", 0, "log.txt", 'F'},
      {"M=RUN.MSG/N", 0, "run.msg", 'N'},
      {"M=RUN.MSG/X", 0, "run.msg", 'N'},
      {"MSG=C:\\LOGS\\A.MSG/F", 0, "c:\\logs\\a.msg", 'F'},
      {"M=/N", 0, "", 'N'},
      {"M=/F", 0, "", 'F'},
      {"M=" + std::string(79, 'A'), 0, nullptr, 'N'},
      // Too long a value is refused; the mode letter tells it was found.
      {"M=" + std::string(80, 'A'), 1, "", 'N'},
      {"DM=#", 1, "untouched", '-'},
      {"NM=X", 1, "untouched", '-'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    char name[kMessageNameRoom] = "untouched";
    char mode = '-';
    EXPECT_EQ(parse_message_file(args.count(), args.list(), name, &mode), c.want);
    if (c.name != nullptr) {
      EXPECT_STREQ(name, c.name);
    }
    EXPECT_EQ(mode, c.mode);
  }
}

TEST_F(ParametersTest, DrawingAndNamePatterns) {
  struct Case {
    std::string arg;
    int16_t want = 1;
    std::string pattern = "";
  };
  const Case cases[] = {
      {"DW=ABC*", 0, "ABC" + std::string(17, '?')},
      {"dwg=abc,12", 0, "ABC" + std::string(13, ' ') + "12  "},
      {"DW=*", 0, std::string(20, '?')},
      {"DW=", 1},
      {"DW=,", 1},  // all blank
      {"DW=A{B", 1},
      {"DW=A*B", 1},
      {"DW=ABCDEFGHIJKLMNOP,1234567890", 1},  // 27 characters
      {"DWX=ABC", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    char pattern[kPatternRoom] = "untouched";
    EXPECT_EQ(parse_drawing_pattern(layout_, args.count(), args.list(), pattern), c.want);
    if (c.want == 0) {
      EXPECT_EQ(std::string(pattern), c.pattern);
    }
  }
  Args names{"NAME=X*"};
  char pattern[kPatternRoom];
  ASSERT_EQ(parse_name_pattern(layout_, names.count(), names.list(), pattern), 0);
  EXPECT_EQ(std::string(pattern), "X" + std::string(19, '?'));
  Args not_a_message_file{"NM=AB", "M=X.MSG"};
  char name[kMessageNameRoom];
  char mode = 0;
  ASSERT_EQ(parse_message_file(not_a_message_file.count(), not_a_message_file.list(), name, &mode), 0);
  EXPECT_STREQ(name, "X.MSG");
}

TEST_F(ParametersTest, SpaceReplacement) {
  struct Case {
    const char* dw;
    const char* dm;  // null: no DM= argument
    int16_t want = 1;
    std::string pattern = "";
  };
  const Case cases[] = {
      {"DW=MY_PART,*", "DM=_", 0, "MY PART" + std::string(9, ' ') + "????"},
      {"DW=A#B#C", "dm=#", 0, "A B C" + std::string(15, ' ')},
      {"DW=MY_PART", nullptr, 0, "MY_PART" + std::string(13, ' ')},
      {"DW=___", "DM=_", 1, ""},
      {"DW=ABC", "DM=*", 1, ""},
      {"DW=ABC", "DM=?", 1, ""},
      {"DW=ABC", "DM=AB", 1, ""},
      {"DW=ABC", "DM=", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dw) + " " + (c.dm ? c.dm : "-"));
    Args args = c.dm ? Args{c.dw, c.dm} : Args{c.dw};
    char pattern[kPatternRoom];
    ASSERT_EQ(parse_drawing_pattern(layout_, args.count(), args.list(), pattern), 0);
    EXPECT_EQ(parse_space_replacement(args.count(), args.list(), pattern), c.want);
    if (c.want == 0) {
      EXPECT_EQ(std::string(pattern), c.pattern);
    }
  }
}

TEST_F(ParametersTest, DiskFile) {
  struct Case {
    std::string arg;
    int16_t want = 1;
    std::string path = "";
  };
  const Case cases[] = {
      {"DS=A:\\Parts.DAT", 0, "a:\\parts.dat"},
      {"dos=/Tmp/X.Dat", 0, "/tmp/x.dat"},
      {"DS=" + std::string(79, 'P'), 0, std::string(79, 'p')},
      {"DS=" + std::string(80, 'P'), 1},  // no room left for the terminator
      {"DS=   ", 1},
      {"DS=", 1},
      {"T=C:G,U", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    char path[kDiskPathRoom + 1];
    std::memset(path, 'x', sizeof path);
    EXPECT_EQ(parse_disk_file(args.count(), args.list(), path), c.want);
    if (c.want != 0) continue;
    EXPECT_EQ(std::string(path), c.path);
    for (size_t i = c.path.size(); i < kDiskPathRoom; ++i) ASSERT_EQ(path[i], '\0') << i;
  }
}

TEST_F(ParametersTest, ScanRaisesTheArgumentsItExaminesAndStopsAtTheFirstMatch) {
  Args args{"t=c:g,u", "op=2", "ds=x"};
  StoreLocation target;
  ASSERT_EQ(parse_target(args.count(), args.list(), &target), 0);
  EXPECT_EQ(args[0], "C:\\ZARN\\DRELLO.EXE");
  EXPECT_EQ(args[1], "T=C:G,U");
  EXPECT_EQ(args[2], "op=2");  // not examined
  EXPECT_EQ(find_keyword_argument(args.count(), args.list(), "DOS=", "DS="), args.list()[3]);
  EXPECT_EQ(args[2], "OP=2");
}

TEST_F(ParametersTest, ShortValuesOfTheOtherKeywords) {
  struct Case {
    const char* arg;
    int16_t want;
    const char* value;
  };
  const Case by_cases[] = {{"BY=ABC", 0, "ABC"}, {"B=", 0, ""}, {"B=ABCD", 1, "untouched"}};
  for (const Case& c : by_cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    char value[16] = "untouched";
    EXPECT_EQ(parse_by(args.count(), args.list(), value), c.want);
    EXPECT_STREQ(value, c.value);
  }
  const Case password_cases[] = {
      {"PW=secret", 0, "SECRET"}, {"PW=EIGHTCHR", 0, "EIGHTCHR"}, {"PW=NINECHARS", 1, "untouched"}, {"PW=  ", 1, nullptr},
      {"PW=", 1, nullptr}};
  for (const Case& c : password_cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    char value[16] = "untouched";
    EXPECT_EQ(parse_password(args.count(), args.list(), value), c.want);
    if (c.value) {
      EXPECT_STREQ(value, c.value);
    }
  }
  const Case drive_cases[] = {{"F=C", 0, "C"}, {"F=C:", 0, "C"}, {"FROM=d:anything", 0, "D"}, {"F=", 0, ""},
                              {"F=CD", 1, "C"}};
  for (const Case& c : drive_cases) {
    SCOPED_TRACE(c.arg);
    Args args{c.arg};
    char value[kSourceDriveRoom];
    EXPECT_EQ(parse_source_drive(args.count(), args.list(), value), c.want);
    EXPECT_STREQ(value, c.value);
  }
  Args cut{"F=C:GRP"};
  char drive[kSourceDriveRoom];
  ASSERT_EQ(parse_source_drive(cut.count(), cut.list(), drive), 0);
  EXPECT_EQ(cut[1], "F=C");  // the argument itself ends at the colon

  Args list{"ls=a,b,c"};
  char value[6];
  EXPECT_EQ(parse_list(list.count(), list.list(), value, sizeof value), 0);
  EXPECT_STREQ(value, "A,B,C");
  Args long_list{"LIST=ABCDEF"};
  EXPECT_EQ(parse_list(long_list.count(), long_list.list(), value, sizeof value), 1);
}

TEST_F(ParametersTest, GroupKeywords) {
  const LocationCase source_cases[] = {
      {{"F=C:GRP,USR"}, 0, "C", "GRP", ""},
      {{"F=C:"}, 0, "C", "", ""},
      {{"FROM=D:AB CD"}, 1},  // five characters after the colon
      {{"F=C:GROUP"}, 1},
      {{"F=C"}, 1},
  };
  for (const LocationCase& c : source_cases) {
    Args args(c.args);
    SCOPED_TRACE(args[1]);
    StoreLocation source;
    ASSERT_EQ(parse_source_group(args.count(), args.list(), &source), c.want);
    if (c.want != 0) continue;
    EXPECT_STREQ(source.drive, c.drive);
    EXPECT_STREQ(source.group, c.group);
  }
  const LocationCase target_cases[] = {
      {{"T=C:GRP,X"}, 0, "C", "GRP", ""},
      {{"T=C:A B"}, 0, "C", "A", ""},
      {{"T=C:"}, 1},
      {{"OPT=C:G"}, 1},
  };
  for (const LocationCase& c : target_cases) {
    Args args(c.args);
    SCOPED_TRACE(args[1]);
    StoreLocation target;
    ASSERT_EQ(parse_target_group(args.count(), args.list(), &target), c.want);
    if (c.want != 0) continue;
    EXPECT_STREQ(target.drive, c.drive);
    EXPECT_STREQ(target.group, c.group);
  }
}

}  // namespace
}  // namespace zarn
