/*
 * Tests convert_code_page, which rewrites a text in place, and ActiveCodePage, which remembers the
 * host's answer about its code page. The fixture's host gives the answer a test has set and counts
 * the queries, so the tests can check how often it was asked as well as what came out. A
 * conversion that is done returns the buffer it was given; an unsupported pair or an empty text
 * returns null, and the status tells which of the two it was.
 */
#include "charset/code_page.h"

#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "charset/code_page_tables.h"
#include "code_page_host.h"

namespace zarn {
namespace {

// A value no conversion gives: the status must be set by the call.
constexpr CodeConversion kUnset = static_cast<CodeConversion>(7);

using testing::CodePageTest;

struct IdPair {
  int16_t from;
  int16_t to;
};

TEST_F(CodePageTest, EqualIdsLeaveTheTextAndNeverAskTheHost) {
  host_.set_code_page(850);
  // The ids 1 and 9 show that equal ids are accepted before anything asks whether the id is a
  // known one.
  const IdPair pairs[] = {{CP_ACTIVE, CP_ACTIVE}, {CP_STORE, CP_STORE}, {CP_437, CP_437},
                          {CP_850, CP_850},       {1, 1},               {9, 9}};
  for (const IdPair& p : pairs) {
    SCOPED_TRACE(std::to_string(p.from) + " -> " + std::to_string(p.to));
    char text[] = "{\x9B\xB3";
    CodeConversion status = kUnset;
    EXPECT_EQ(convert_code_page(active_, p.from, p.to, text, 0, &status), text);
    EXPECT_EQ(status, CodeConversion::done);
    EXPECT_STREQ(text, "{\x9B\xB3");
  }
  EXPECT_EQ(host_.queries, 0);
  // Even CP_ACTIVE to itself needs no answer from the host, so the active page is still unknown
  // afterwards.
  EXPECT_EQ(active_.known(), std::nullopt);
}

TEST_F(CodePageTest, Under850TheOWithStrokeGoesToStoreAndBack) {
  host_.set_code_page(850);
  char text[] = "\x9B";
  CodeConversion status = kUnset;
  EXPECT_EQ(convert_code_page(active_, working_code_page, CP_STORE, text, 0, &status), text);
  EXPECT_EQ(status, CodeConversion::done);
  EXPECT_STREQ(text, "\xD6");
  EXPECT_EQ(convert_code_page(active_, CP_STORE, working_code_page, text, 0, &status), text);
  EXPECT_EQ(status, CodeConversion::done);
  EXPECT_STREQ(text, "\x9B");
  EXPECT_EQ(active_.known(), CP_850);
  // Two conversions, but one query: the second uses the answer kept by active_.
  EXPECT_EQ(host_.queries, 1);
}

TEST_F(CodePageTest, Under437TheBraceComesBackButBoxDrawingDoesNot) {
  host_.set_code_page(437);
  char text[] = "{\xB3";
  CodeConversion status = kUnset;
  EXPECT_EQ(convert_code_page(active_, CP_ACTIVE, CP_STORE, text, 0, &status), text);
  // The brace becomes 08, which stands for it in the store's code and turns back into it below. B3
  // passes unchanged on the way in but comes back as '#', so this direction loses it.
  EXPECT_STREQ(text, "\x08\xB3");
  EXPECT_EQ(convert_code_page(active_, CP_STORE, CP_ACTIVE, text, 0, &status), text);
  EXPECT_EQ(status, CodeConversion::done);
  EXPECT_STREQ(text, "{#");
  EXPECT_EQ(host_.queries, 1);
}

TEST_F(CodePageTest, EveryCodePageBut850CountsAs437) {
  // The last entry, with no value, makes the host's query fail; that counts as 437 too.
  const std::optional<int> answers[] = {437, 865, 852, 0, std::nullopt};
  for (const std::optional<int>& answer : answers) {
    SCOPED_TRACE(answer ? std::to_string(*answer) : "query fails");
    // Each answer needs a new object, because the fixture's would keep the first one for the whole
    // loop.
    ActiveCodePage active;
    host_.set_code_page(answer);
    // Under 850 the brace would stay as it is.
    char text[] = "{";
    CodeConversion status = kUnset;
    convert_code_page(active, CP_ACTIVE, CP_STORE, text, 0, &status);
    EXPECT_EQ(status, CodeConversion::done);
    EXPECT_STREQ(text, "\x08");
    EXPECT_EQ(active.known(), CP_437);
  }
}

TEST_F(CodePageTest, HostIsAskedOncePerRun) {
  host_.set_code_page(850);
  // The first resolve() asks the host and keeps 850. The conversions and the second resolve() use
  // that value, so the host's later 437 goes unnoticed.
  EXPECT_EQ(active_.resolve(), CP_850);
  char text[] = "\x9B";
  CodeConversion status = kUnset;
  convert_code_page(active_, CP_ACTIVE, CP_STORE, text, 0, &status);
  convert_code_page(active_, CP_STORE, CP_ACTIVE, text, 0, &status);
  host_.set_code_page(437);  // a later change is not seen during the run
  EXPECT_EQ(active_.resolve(), CP_850);
  EXPECT_EQ(host_.queries, 1);
}

TEST_F(CodePageTest, ActiveSetAgainstItsOwnNumberChangesNothing) {
  host_.set_code_page(850);
  char text[] = "\x9B";
  CodeConversion status = kUnset;
  EXPECT_EQ(convert_code_page(active_, CP_ACTIVE, CP_850, text, 0, &status), text);
  EXPECT_EQ(status, CodeConversion::done);
  EXPECT_STREQ(text, "\x9B");
  // The ids differ here, so the host must be asked before the two sides turn out to be the same
  // page. Equal ids are settled without a query.
  EXPECT_EQ(host_.queries, 1);
}

TEST_F(CodePageTest, UnsupportedPairsLeaveTheText) {
  host_.set_code_page(850);
  // There is no direct way between 437 and 850. CP_ACTIVE to CP_437 fails for the same reason,
  // since the active page is 850 in this test.
  const IdPair pairs[] = {{CP_437, CP_850}, {CP_850, CP_437}, {CP_ACTIVE, CP_437}, {1, CP_STORE},
                          {CP_STORE, 1},    {CP_STORE, 6},    {-1, CP_ANSI},       {CP_ACTIVE, 1}};
  for (const IdPair& p : pairs) {
    SCOPED_TRACE(std::to_string(p.from) + " -> " + std::to_string(p.to));
    char text[] = "{\x9B\xB3";
    CodeConversion status = kUnset;
    EXPECT_EQ(convert_code_page(active_, p.from, p.to, text, 0, &status), nullptr);
    EXPECT_EQ(status, CodeConversion::unsupported);
    EXPECT_STREQ(text, "{\x9B\xB3");
  }
}

TEST_F(CodePageTest, EmptyTextIsReportedBeforeThePairIsLookedAt) {
  // The second pair is unsupported, yet an empty text gives `empty` for it as for the first.
  const IdPair pairs[] = {{CP_STORE, CP_ANSI}, {CP_437, CP_850}};
  for (const IdPair& p : pairs) {
    SCOPED_TRACE(std::to_string(p.from) + " -> " + std::to_string(p.to));
    char text[] = "";
    CodeConversion status = kUnset;
    EXPECT_EQ(convert_code_page(active_, p.from, p.to, text, 0, &status), nullptr);
    EXPECT_EQ(status, CodeConversion::empty);
  }
}

TEST_F(CodePageTest, GivenLengthIsConvertedPastTheTerminator) {
  char text[] = {'{', 'A', '\0', '{', '{', '{', '{', '{', '{', '\0'};
  CodeConversion status = kUnset;
  // Of the ten bytes the first eight are converted: the zero at index 2 stays a zero and doesn't
  // stop the run, and the brace at index 8 is left alone.
  EXPECT_EQ(convert_code_page(active_, CP_437, CP_STORE, text, 8, &status), text);
  EXPECT_EQ(status, CodeConversion::done);
  const char want[] = {'\x08', 'A', '\0', '\x08', '\x08', '\x08', '\x08', '\x08', '{', '\0'};
  // Compares by size, since a string comparison would end at the zero in the middle.
  EXPECT_EQ(std::string(text, sizeof text), std::string(want, sizeof want));
}

TEST_F(CodePageTest, LengthZeroStopsAtTheTerminator) {
  char text[] = {'{', 'A', '\0', '{', '\0'};
  CodeConversion status = kUnset;
  EXPECT_EQ(convert_code_page(active_, CP_437, CP_STORE, text, 0, &status), text);
  // The brace behind the terminator is unchanged, which shows that length 0 means up to the
  // terminator and not the whole array.
  const char want[] = {'\x08', 'A', '\0', '{', '\0'};
  EXPECT_EQ(std::string(text, sizeof text), std::string(want, sizeof want));
}

TEST_F(CodePageTest, ShorterLengthLeavesTheRest) {
  char text[] = "{{{";
  CodeConversion status = kUnset;
  EXPECT_EQ(convert_code_page(active_, CP_437, CP_STORE, text, 2, &status), text);
  EXPECT_STREQ(text, "\x08\x08{");
}

// Each supported pair goes through its own converter, over every byte.
TEST_F(CodePageTest, EachPairUsesItsConverter) {
  // Ties a pair of ids to the byte function that must give the same result for it.
  struct Route {
    int16_t from;
    int16_t to;
    uint8_t (*convert)(uint8_t);
  };
  const Route routes[] = {
      {CP_STORE, CP_ANSI, store_to_ansi},  {CP_STORE, CP_437, store_to_pc437}, {CP_STORE, CP_850, store_to_pc850},
      {CP_ANSI, CP_STORE, ansi_to_store},  {CP_ANSI, CP_437, ansi_to_pc437},   {CP_ANSI, CP_850, ansi_to_pc850},
      {CP_437, CP_STORE, pc437_to_store},  {CP_437, CP_ANSI, pc437_to_ansi},   {CP_850, CP_STORE, pc850_to_store},
      {CP_850, CP_ANSI, pc850_to_ansi},
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(std::to_string(r.from) + " -> " + std::to_string(r.to));
    char text[256];
    std::string want;
    // Byte 0 comes first in the buffer, so the length 256 has to be given: with 0 the text would
    // count as empty.
    for (int c = 0; c < 256; ++c) {
      text[c] = static_cast<char>(c);
      want += static_cast<char>(r.convert(static_cast<uint8_t>(c)));
    }
    CodeConversion status = kUnset;
    EXPECT_EQ(convert_code_page(active_, r.from, r.to, text, 256, &status), text);
    EXPECT_EQ(status, CodeConversion::done);
    EXPECT_EQ(std::string(text, sizeof text), want);
  }
  // No route names CP_ACTIVE, so the host has nothing to answer.
  EXPECT_EQ(host_.queries, 0);
}

// Left open by the rules, decided here: a negative length converts nothing,
// a null buffer counts as an empty text, and the status may be left out.
TEST_F(CodePageTest, NegativeLengthConvertsNothing) {
  char text[] = "{";
  CodeConversion status = kUnset;
  // Unlike an empty text, this returns the buffer and reports `done`, though no byte was changed.
  EXPECT_EQ(convert_code_page(active_, CP_437, CP_STORE, text, -1, &status), text);
  EXPECT_EQ(status, CodeConversion::done);
  EXPECT_STREQ(text, "{");
}

TEST_F(CodePageTest, NullBufferIsAnEmptyText) {
  // The null buffer is reported as empty with a given length too, so the length can't lead to a
  // read through it.
  for (int16_t length : {int16_t{0}, int16_t{8}}) {
    CodeConversion status = kUnset;
    EXPECT_EQ(convert_code_page(active_, CP_437, CP_STORE, nullptr, length, &status), nullptr);
    EXPECT_EQ(status, CodeConversion::empty);
  }
}

TEST_F(CodePageTest, StatusMayBeLeftOut) {
  char text[] = "{";
  EXPECT_EQ(convert_code_page(active_, CP_437, CP_STORE, text, 0, nullptr), text);
  EXPECT_STREQ(text, "\x08");
  // With no status to read, the null result alone tells that the pair was refused.
  EXPECT_EQ(convert_code_page(active_, CP_437, CP_850, text, 0, nullptr), nullptr);
}

}  // namespace
}  // namespace zarn
