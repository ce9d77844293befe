#include "settings/ini_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_test_env.h"

namespace zarn {
namespace {

using testing::SettingsTestEnv;
using testing::write_host_file;

struct Scanned {
  int16_t kind;
  std::string raw;
  std::string upper;
  double number;
  int line;
};

// Every token of `text` up to and including TOK_EOF.
std::vector<Scanned> scan_all(SettingsTestEnv& env, const std::string& text) {
  write_host_file(env.current_ini(), text);
  std::vector<Scanned> out;
  IniScanner scanner;
  EXPECT_TRUE(scanner.open("zarn.ini"));
  for (;;) {
    char upper[INI_TOKEN_SIZE];
    char raw[INI_TOKEN_SIZE];
    int16_t length = -1;
    double number = -1;
    IniPosition pos;
    int16_t kind = scanner.next(&pos, upper, raw, &length, &number);
    EXPECT_EQ(static_cast<size_t>(length), std::string(raw).size());
    out.push_back({kind, raw, upper, number, pos.line});
    if (kind == TOK_EOF || out.size() > 100) break;
  }
  return out;
}

std::string describe(const std::vector<Scanned>& tokens) {
  std::string s;
  for (const Scanned& t : tokens) {
    s += t.kind == TOK_EOF ? std::string("EOF") : std::to_string(t.kind) + ":" + t.raw;
    s += "|";
  }
  return s;
}

TEST(IniScanner, TokenKindsAndTexts) {
  SettingsTestEnv env;
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"upi=25.4\n", "1:upi|2:25.4|EOF|"},
      // Blanks inside a word belong to it; before a word they are passed over.
      {"UPI = 25.4\n", "1:UPI |2:25.4|EOF|"},
      {"a;b,c\n", "2:a|3:b|2:c|EOF|"},
      {",,x\n", "3:|3:|2:x|EOF|"},
      // A TAB ends a word like a line end; what follows is a token of its own.
      {"key\t=value\tmore\n", "2:key|2:value|2:more|EOF|"},
      // Characters that start no token are passed over.
      {"  _*key=1\n", "1:key|2:1|EOF|"},
      // The last token is cut off by the end of the file: not delivered.
      {"a=b", "1:a|EOF|"},
      {"", "EOF|"},
      {"a=b\r\nc=d\r\n", "1:a|2:b|1:c|2:d|EOF|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(scan_all(env, c.text)), c.want);
  }
}

TEST(IniScanner, QuotedAndBracketedTokens) {
  SettingsTestEnv env;
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"k=\"AA,4,BB\"\n", "1:k|2:AA,4,BB|EOF|"},
      {"[qv_defaults]\n", "2:[qv_defaults]|EOF|"},
      // Escapes: a backslash before a quote or bracket stands for it alone,
      // before anything else it stays.
      {"k=\"a\\\"b\\[c\\]d\\ne\"\n", "1:k|2:a\"b[c]d\\ne|EOF|"},
      {"[a\\]b]\n", "2:[a]b]|EOF|"},
      // After the closing quote the rest up to the terminator is passed over.
      {"k=\"v\" junk;x\n", "1:k|2:v|2:x|EOF|"},
      {"k=\"v\",x\n", "1:k|3:v|2:x|EOF|"},
      // A quoted text runs across line ends.
      {"k=\"one\ntwo\"\n", "1:k|2:one\ntwo|EOF|"},
      {"k=\"one\r\ntwo\"\r\n", "1:k|2:one\ntwo|EOF|"},
      // An unclosed quote runs to the end of the file: not delivered.
      {"k=\"open\n", "1:k|EOF|"},
      // A quoted value that ends with a backslash escapes its closing quote.
      {"k=\"C:\\DRAVIK\\\"\nx=1\n", "1:k|EOF|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(scan_all(env, c.text)), c.want);
  }
}

TEST(IniScanner, CommentLinesAreSkippedWhole) {
  SettingsTestEnv env;
  EXPECT_EQ(describe(scan_all(env, "; a=b\n#c=d\nx=1\n  ;y=2\n")), "1:x|2:1|1:y|2:2|EOF|");
}

TEST(IniScanner, UpperCaseNumberAndLine) {
  SettingsTestEnv env;
  std::vector<Scanned> t = scan_all(env, "\n\nmm=-1.5e2x\n\"12\"\n");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].upper, "MM");
  EXPECT_EQ(t[0].line, 3);
  EXPECT_EQ(t[1].raw, "-1.5e2x");
  EXPECT_EQ(t[1].upper, "-1.5E2X");
  EXPECT_EQ(t[1].number, -150.0);
  EXPECT_EQ(t[0].number, 0.0);
  // A quoted token carries no number.
  EXPECT_EQ(t[2].raw, "12");
  EXPECT_EQ(t[2].number, 0.0);
  EXPECT_EQ(t[2].line, 4);
  EXPECT_EQ(t[3].kind, TOK_EOF);
  EXPECT_EQ(t[3].raw, "");
}

TEST(IniScanner, LongLinesAndTokensStayInTheirBuffers) {
  SettingsTestEnv env;
  // A line of 300 characters is read in pieces of 255; the word runs on
  // and is cut to 255 characters.
  std::string word(300, 'w');
  std::vector<Scanned> t = scan_all(env, word + "=" + std::string(600, 'v') + "\nk=1\n");
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0].raw, std::string(255, 'w'));
  EXPECT_EQ(t[0].kind, TOK_ASSIGN);
  EXPECT_EQ(t[1].raw, std::string(255, 'v'));
  EXPECT_EQ(t[2].raw, "k");
  EXPECT_EQ(t[2].line, 5);  // 901 characters and the line end: four pieces, then line 5
  // A piece that begins with ";" counts as a comment line.
  t = scan_all(env, std::string(255, ' ') + ";a=1\nb=2\n");
  EXPECT_EQ(describe(t), "1:b|2:2|EOF|");
}

TEST(IniScanner, RewindStartsAgainAndCloseEnds) {
  SettingsTestEnv env;
  write_host_file(env.current_ini(), std::string("a=1\n"));
  IniScanner scanner;
  ASSERT_TRUE(scanner.open("zarn.ini"));
  char raw[INI_TOKEN_SIZE];
  IniPosition pos;
  EXPECT_EQ(scanner.next(&pos, nullptr, raw, nullptr, nullptr), TOK_ASSIGN);
  EXPECT_EQ(scanner.next(&pos, nullptr, raw, nullptr, nullptr), TOK_END);
  EXPECT_EQ(scanner.next(&pos, nullptr, raw, nullptr, nullptr), TOK_EOF);
  EXPECT_TRUE(scanner.rewind());
  EXPECT_EQ(scanner.next(&pos, nullptr, raw, nullptr, nullptr), TOK_ASSIGN);
  EXPECT_STREQ(raw, "a");
  EXPECT_EQ(pos.line, 1);
  scanner.close();
  EXPECT_FALSE(scanner.rewind());
  EXPECT_EQ(scanner.next(&pos, nullptr, raw, nullptr, nullptr), TOK_EOF);
  EXPECT_FALSE(scanner.open("missing.ini"));
}

TEST(IniScanner, OpenFailsWithoutItsLineBuffer) {
  SettingsTestEnv env;
  write_host_file(env.current_ini(), std::string("a=1\n"));
  env.faulty().fail_allocations(true);
  IniScanner scanner;
  EXPECT_FALSE(scanner.open("zarn.ini"));
  env.faulty().fail_allocations(false);
  EXPECT_EQ(scanner.next(nullptr, nullptr, nullptr, nullptr, nullptr), TOK_EOF);
}

}  // namespace
}  // namespace zarn
