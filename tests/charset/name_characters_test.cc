#include "charset/name_characters.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "code_page_host.h"

namespace zarn {
namespace {

// Names are checked in the store set, so the active code page matters.
class NameCharactersTest : public testing::CodePageTest {};

struct NameCase {
  const char* text;
  NameCheck want;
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
      {"PART-1 A", NameCheck::allowed},
      {"\x8E\x42", NameCheck::allowed},         // A with diaeresis, B
      {"", NameCheck::allowed},
      {" !z09", NameCheck::allowed},
      {"\x80\x9A\xA0\xA8", NameCheck::allowed},  // letters at the ends of the store's letter runs
      {"A{B", NameCheck::refused},              // the brace becomes 0x08 in the store set
      {"A~", NameCheck::refused},
      {"|", NameCheck::refused},
      {"}", NameCheck::refused},
      {"A\tB", NameCheck::refused},
      {"\x7F", NameCheck::refused},
      {"\x9B", NameCheck::refused},             // cent sign
      {"\xA9", NameCheck::refused},
      {"\xB3", NameCheck::refused},             // box drawing
      {"\xE1", NameCheck::refused},             // sharp s of 437 is not in a store name
      {"\xFF", NameCheck::refused},
  });
}

TEST_F(NameCharactersTest, NamesUnder850) {
  host_.set_code_page(850);
  expect_cases({
      {"PART-1 A", NameCheck::allowed},
      {"\x8E\x42", NameCheck::allowed},
      {"\x9B", NameCheck::allowed},  // o with stroke is a store letter (0xD6)
      {"\xB5", NameCheck::allowed},  // A with acute (0xBC)
      {"\xD4", NameCheck::allowed},  // E with grave (0xC1)
      {"\xE1", NameCheck::refused},  // sharp s stays 0xE1, outside the letter runs
      {"\xB3", NameCheck::allowed},  // box drawing has no counterpart and becomes e
      {"{", NameCheck::refused},
      {"~", NameCheck::refused},
      {"|", NameCheck::refused},
      {"\t", NameCheck::refused},
  });
}

TEST_F(NameCharactersTest, NoMemoryForTheCopy) {
  host_.set_code_page(437);
  host_.fail_allocations(true);
  EXPECT_EQ(check_name_characters("PART-1 A"), NameCheck::no_memory);
  EXPECT_EQ(check_name_characters("{"), NameCheck::no_memory);
}

// The text given is checked through a copy and left as it was.
TEST_F(NameCharactersTest, NameTextIsNotChanged) {
  host_.set_code_page(850);
  const char text[] = "{\x9B";
  EXPECT_EQ(check_name_characters(text), NameCheck::refused);
  EXPECT_STREQ(text, "{\x9B");
}

}  // namespace
}  // namespace zarn
