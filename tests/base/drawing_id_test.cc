/*
 * Tests how typed text becomes a 20-position name pattern, how a name is edited field by field,
 * and how names are shown with commas or opened with wildcards. The functions take the field table
 * from layout_, which is new for each test and which use_fields replaces. pattern_of and edited
 * check the status of a refused call and give the word "rejected", so one table of cases can hold
 * good and bad input side by side.
 */
#include "base/drawing_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>


namespace zarn {
namespace {

const std::string kBlanks(20, ' ');
const std::string kAnything(20, '?');

// The default field table (PN 16, FN 4) for each test; a test may lay its own.
class DrawingIdTest : public ::testing::Test {
 protected:
  // Clears the whole table first, so that no field of a longer earlier table is left behind the
  // new ones. The set field is not touched.
  void use_fields(std::initializer_list<std::pair<const char*, int>> fields) {
    std::memset(layout_.fields, 0, sizeof layout_.fields);
    int i = 0;
    for (const auto& [name, width] : fields) {
      std::strcpy(layout_.fields[i].name, name);
      layout_.fields[i].width = static_cast<uint8_t>(width);
      ++i;
    }
  }

  // The pattern made of `input`, or "rejected".
  std::string pattern_of(const char* input) const {
    // The buffer is larger than the input limit, so a text that is too long reaches the parser
    // whole and is not cut to a valid length here. The zero fill keeps it terminated.
    char text[kDrawingIdInputLimit + 8] = {};
    std::strncpy(text, input, sizeof text - 1);
    char pattern[kDrawingIdLength + 1];
    // The filling makes any write by a refused call visible. On success the parser has to write
    // the terminator itself, since none is left in the buffer.
    std::memset(pattern, 'x', sizeof pattern);
    const Status s = parse_drawing_id_pattern(layout_, text, pattern);
    if (s == Status::ok) return std::string(pattern);
    EXPECT_EQ(s, Status::bad_name_pattern);
    EXPECT_EQ(pattern[0], 'x') << "a refused text must leave the pattern alone";
    return "rejected";
  }

  // The edit works in place: `text` goes in as the typed input and comes out as the full name made
  // from it and `base`.
  std::string edited(const char* base, const char* input) const {
    char text[64] = {};
    std::strncpy(text, input, sizeof text - 1);
    const Status s = apply_drawing_id_edit(layout_, base, text);
    if (s == Status::ok) return std::string(text);
    EXPECT_EQ(s, Status::bad_name_input);
    return "rejected";
  }

  DrawingIdLayout layout_;
};

struct PatternCase {
  const char* input;
  std::string want;
};

// With widths 16 and 4, "ABC,12" puts 3 characters and 13 blanks in the first field, then 2 and 2
// in the second. A field not typed is left blank, but a final asterisk also opens the fields after
// it, so "ABC*" gives 17 question marks.
TEST_F(DrawingIdTest, PatternsOfTheDefaultTable) {
  const PatternCase cases[] = {
      {"ABC,12", "ABC" + std::string(13, ' ') + "12  "},
      {"abc,12", "ABC" + std::string(13, ' ') + "12  "},
      {"ABC", "ABC" + std::string(17, ' ')},
      {"ABC*", "ABC" + std::string(17, '?')},
      {"*", kAnything},
      {"*,*", kAnything},
      {"ABC,*", "ABC" + std::string(13, ' ') + "????"},
      {"*,12", std::string(16, '?') + "12  "},
      {",12", std::string(16, ' ') + "12  "},
      {"A?C,1?", "A?C" + std::string(13, ' ') + "1?  "},
      {",", kBlanks},
      {"ABCDEFGHIJKLMNOP,WXYZ", "ABCDEFGHIJKLMNOPWXYZ"},
      {"PART-1 A", "PART-1 A" + std::string(12, ' ')},
      // An asterisk must end its field; a field holds at most its width; no
      // field follows the last; forbidden characters.
      {"A*B", "rejected"},
      {"**", "rejected"},
      {"ABC,12,X", "rejected"},
      {"ABC,12,", "rejected"},
      {"ABCDEFGHIJKLMNOPQ", "rejected"},
      {"ABCDEFGHIJKLMNOP*", "rejected"},
      {"ABC,12345", "rejected"},
      {"AB{C", "rejected"},
      {"A|B", "rejected"},
      {"A\tB", "rejected"},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(pattern_of(c.input), c.want);
  }
}

// Calls the parser directly because pattern_of works on a copy and would hide that the caller's
// text is rewritten.
TEST_F(DrawingIdTest, EmptyTextBecomesTheAllFieldsPatternInPlace) {
  char text[kDrawingIdInputLimit + 1] = "";
  char pattern[kDrawingIdLength + 1];
  ASSERT_EQ(parse_drawing_id_pattern(layout_, text, pattern), Status::ok);
  EXPECT_STREQ(text, "*,*");
  EXPECT_EQ(std::string(pattern), kAnything);
}

TEST_F(DrawingIdTest, TextLengthLimitIsTwentySixCharacters) {
  // Eight fields let a text that fits the 20 positions run to 27 characters.
  use_fields({{"A", 3}, {"B", 3}, {"C", 3}, {"D", 3}, {"E", 2}, {"F", 2}, {"G", 2}, {"H", 2}});
  // 19 characters and 7 commas make 26. One more H would fill the 20 positions exactly, yet the
  // text is then 27 long and refused.
  EXPECT_EQ(pattern_of("AAA,BBB,CCC,DDD,EE,FF,GG,H"), "AAABBBCCCDDDEEFFGGH ");
  EXPECT_EQ(pattern_of("AAA,BBB,CCC,DDD,EE,FF,GG,HH"), "rejected");
  // A 27-character text is refused with the default table as well.
  EXPECT_EQ(pattern_of("ABCDEFGHIJKLMNOP,1234567890"), "rejected");
}

TEST_F(DrawingIdTest, TablesThatDoNotAddUpToTwenty) {
  // The widths add up to 14, which leaves 6 positions after the last field.
  use_fields({{"PN", 10}, {"FN", 4}});
  // A final asterisk opens the positions after the last field too.
  EXPECT_EQ(pattern_of("X*"), std::string("X").append(19, '?'));
  // The ten question marks are the 4 of the second field and the 6 positions after it.
  EXPECT_EQ(pattern_of("X,*"), std::string("X").append(9, ' ').append(10, '?'));
  EXPECT_EQ(pattern_of("X*,1"), std::string("X").append(9, '?').append("1").append(9, ' '));
  EXPECT_EQ(pattern_of("X,1"), std::string("X").append(9, ' ').append("1").append(9, ' '));

  // Widths beyond 20 stop at position 20: nothing may be written past it.
  use_fields({{"PN", 16}, {"FN", 8}, {"RV", 2}});
  // The second field is 8 wide, but only 4 positions are left after the first 16. Five characters
  // are therefore refused, and so is any text for the third field, which would start past the end.
  EXPECT_EQ(pattern_of("A,1234"), "A" + std::string(15, ' ') + "1234");
  EXPECT_EQ(pattern_of("A,12345"), "rejected");
  EXPECT_EQ(pattern_of("A,1,X"), "rejected");
  EXPECT_EQ(pattern_of("A,*"), "A" + std::string(15, ' ') + "????");
}

TEST_F(DrawingIdTest, EditsChangeOnlyTheFieldsGiven) {
  const char* base = "PART-A          0001";
  // An empty field before a comma keeps the old value, while an empty last field after a comma is
  // blanked: "NEWPART" keeps 0001 and "NEWPART," clears it. An asterisk is an ordinary character
  // here, unlike in a pattern.
  const PatternCase cases[] = {
      {",0002", "PART-A          0002"},
      {"NEWPART", "NEWPART         0001"},
      {"newpart   ", "NEWPART         0001"},
      {"NEWPART,", "NEWPART             "},
      {",", "PART-A              "},
      {"A*B,1", "A*B             1   "},
      {",,", "rejected"},
      {"X,1,2", "rejected"},
      {"ABCDEFGHIJKLMNOPQ", "rejected"},
      {",00001", "rejected"},
      {"A~B", "rejected"},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(edited(base, c.input), c.want);
  }
  // A name left all blank is refused.
  EXPECT_EQ(edited("                0001", ","), "rejected");
}

TEST_F(DrawingIdTest, FormatPutsACommaBetweenFields) {
  char out[kDrawingIdTextRoom];
  format_drawing_id(layout_, "ABC             0001", out);
  EXPECT_STREQ(out, "ABC             ,0001");

  use_fields({{"A", 5}, {"B", 5}, {"C", 10}});
  format_drawing_id(layout_, "11111222223333333333", out);
  EXPECT_STREQ(out, "11111,22222,3333333333");
}

TEST_F(DrawingIdTest, WildcardOtherFieldsKeepsTheSetField) {
  char name[] = "PART            0001";
  wildcard_other_fields(layout_, name);
  EXPECT_STREQ(name, "PART            ????");

  // Naming the second field as the set field turns the result round: its 4 positions stay and the
  // 16 before them are opened.
  std::strcpy(layout_.set_field, "FN");
  char other[] = "PART            0001";
  wildcard_other_fields(layout_, other);
  EXPECT_STREQ(other, "????????????????0001");
}

TEST_F(DrawingIdTest, AllFieldsPatternAndStripCommas) {
  char out[kDrawingIdTextRoom];
  all_fields_pattern(layout_, out);
  EXPECT_STREQ(out, "*,*");
  use_fields({{"A", 5}, {"B", 5}, {"C", 10}});
  all_fields_pattern(layout_, out);
  EXPECT_STREQ(out, "*,*,*");

  char stripped[16];
  // The result 6 is the length before the commas were taken out; 3 characters remain.
  EXPECT_EQ(strip_commas("A,B,,C", stripped), 6);
  EXPECT_STREQ(stripped, "ABC");
}

}  // namespace
}  // namespace zarn
