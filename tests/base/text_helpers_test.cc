#include "base/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

TEST(TextHelpers, BlankTestsLookOnlyAtTheFirstCharactersBeforeTheTerminator) {
  EXPECT_EQ(has_nonblank("", 20), 0);
  EXPECT_EQ(has_nonblank("    ", 20), 0);
  EXPECT_EQ(has_nonblank("   x", 3), 0);  // the x lies beyond n
  EXPECT_EQ(has_nonblank("   x", 4), 1);
  EXPECT_EQ(has_no_blank("abc", 3), 1);
  EXPECT_EQ(has_no_blank("abc d", 3), 1);
  EXPECT_EQ(has_no_blank("ab d", 3), 0);
  EXPECT_EQ(has_no_blank("", 5), 1);
}

struct TextCase {
  const char* text;
  int16_t want;
  const char* after;
};

TEST(TextHelpers, CutAtBlankEndsTheTextAtItsFirstBlank) {
  const TextCase cases[] = {
      {"USR   ", 0, "USR"},
      {"A B C", 0, "A"},
      {" X", 0, ""},
      {"NOBLANK", 1, "NOBLANK"},
      {"", 1, ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    EXPECT_EQ(cut_at_blank(text.data()), c.want);
    EXPECT_STREQ(text.c_str(), c.after);
  }
}

TEST(TextHelpers, TrimTrailingBlanksKeepsAllBlankAndEmptyTexts) {
  const TextCase cases[] = {
      {"NAME  ", 0, "NAME"},
      {"A B ", 0, "A B"},
      {"NAME", 1, "NAME"},
      {"   ", 1, "   "},
      {"", 1, ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    EXPECT_EQ(trim_trailing_blanks(text.data()), c.want);
    EXPECT_STREQ(text.c_str(), c.after);
  }
}

TEST(TextHelpers, CaseChangesTouchOnlyAsciiLetters) {
  std::string text = "aZ_9\xE4q";
  upper_case_text(text.data());
  EXPECT_EQ(text, "AZ_9\xE4Q");
  lower_case_text(text.data());
  EXPECT_EQ(text, "az_9\xE4q");
}

}  // namespace
}  // namespace zarn
