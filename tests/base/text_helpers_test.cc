/*
 * Checks the blank tests, the in-place cuts and the case changes on short texts, mostly from
 * tables that also hold texts to be left alone.
 */
#include "base/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn {
namespace {

TEST(TextHelpers, BlankTestsLookOnlyAtTheFirstCharactersBeforeTheTerminator) {
  EXPECT_FALSE(has_nonblank("", 20));
  EXPECT_FALSE(has_nonblank("    ", 20));
  EXPECT_FALSE(has_nonblank("   x", 3));  // the x lies beyond n
  EXPECT_TRUE(has_nonblank("   x", 4));
  EXPECT_FALSE(has_blank("abc", 3));
  // The blank is at index 3, just past the three characters looked at; in "ab d" it is at index 2.
  EXPECT_FALSE(has_blank("abc d", 3));
  EXPECT_TRUE(has_blank("ab d", 3));
  EXPECT_FALSE(has_blank("", 5));
}

struct TextCase {
  const char* text;
  bool want;  // whether the text was changed
  const char* after;
};

TEST(TextHelpers, CutAtBlankEndsTheTextAtItsFirstBlank) {
  const TextCase cases[] = {
      {"USR   ", true, "USR"},
      {"A B C", true, "A"},
      {" X", true, ""},
      {"NOBLANK", false, "NOBLANK"},
      {"", false, ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The helper writes into its buffer, so it gets a copy. A terminator written inside doesn't
    // change the string's size, hence the comparison through c_str().
    std::string text = c.text;
    EXPECT_EQ(cut_at_blank(text.data()), c.want);
    EXPECT_STREQ(text.c_str(), c.after);
  }
}

TEST(TextHelpers, TrimTrailingBlanksKeepsAllBlankAndEmptyTexts) {
  const TextCase cases[] = {
      {"NAME  ", true, "NAME"},
      {"A B ", true, "A B"},
      {"NAME", false, "NAME"},
      {"   ", false, "   "},
      {"", false, ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    EXPECT_EQ(trim_trailing_blanks(text.data()), c.want);
    EXPECT_STREQ(text.c_str(), c.after);
  }
}

TEST(TextHelpers, CaseChangesTouchOnlyAsciiLetters) {
  // The byte E4 is no ASCII letter and must come through both changes as it is.
  std::string text = "aZ_9\xE4q";
  upper_case_text(text.data());
  EXPECT_EQ(text, "AZ_9\xE4Q");
  lower_case_text(text.data());
  EXPECT_EQ(text, "az_9\xE4q");
  EXPECT_EQ(upper_case("aZ_9\xE4q"), "AZ_9\xE4Q");
}

}  // namespace
}  // namespace zarn
