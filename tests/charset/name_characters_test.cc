#include "charset/name_characters.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "code_page_host.h"
#include "store/status.h"

namespace zarn {
namespace {

// Names are checked in the store set, so the active code page matters.
class NameCharactersTest : public testing::CodePageTest {};

struct NameCase {
  const char* text;
  int16_t want;
};

void expect_cases(std::initializer_list<NameCase> cases) {
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(check_name_characters(c.text), c.want);
  }
}

TEST_F(NameCharactersTest, NamesUnder437) {
  host_.set_code_page(437);
  expect_cases({
      {"PART-1 A", 0},
      {"\x8E\x42", 0},         // A with diaeresis, B
      {"", 0},
      {" !z09", 0},
      {"\x80\x9A\xA0\xA8", 0},  // letters at the ends of the store's letter runs
      {"A{B", 1},              // the brace becomes 0x08 in the store set
      {"A~", 1},
      {"|", 1},
      {"}", 1},
      {"A\tB", 1},
      {"\x7F", 1},
      {"\x9B", 1},             // cent sign
      {"\xA9", 1},
      {"\xB3", 1},             // box drawing
      {"\xE1", 1},             // sharp s of 437 is not in a store name
      {"\xFF", 1},
  });
}

TEST_F(NameCharactersTest, NamesUnder850) {
  host_.set_code_page(850);
  expect_cases({
      {"PART-1 A", 0},
      {"\x8E\x42", 0},
      {"\x9B", 0},  // o with stroke is a store letter (0xD6)
      {"\xB5", 0},  // A with acute (0xBC)
      {"\xD4", 0},  // E with grave (0xC1)
      {"\xE1", 1},  // sharp s stays 0xE1, outside the letter runs
      {"\xB3", 0},  // box drawing has no counterpart and becomes e
      {"{", 1},
      {"~", 1},
      {"|", 1},
      {"\t", 1},
  });
}

TEST_F(NameCharactersTest, NoMemoryForTheCopy) {
  host_.set_code_page(437);
  host_.fail_allocations(true);
  EXPECT_EQ(check_name_characters("PART-1 A"), STATUS_NO_MEMORY);
  EXPECT_EQ(check_name_characters("{"), STATUS_NO_MEMORY);
}

// The text given is checked through a copy and left as it was.
TEST_F(NameCharactersTest, NameTextIsNotChanged) {
  host_.set_code_page(850);
  const char text[] = "{\x9B";
  EXPECT_EQ(check_name_characters(text), 1);
  EXPECT_STREQ(text, "{\x9B");
}

}  // namespace
}  // namespace zarn
