// The listings in their machine forms (--json, --tsv), parsed back, and the
// names of the lines for a person under a UTF-8 locale and under C. The
// group ODD holds names with code page 437's A-umlaut (0x8E), an ESC, a tab
// and a backslash.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "drello_store.h"
#include "program_runs.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn::testing {
namespace {

using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

const Environment kUtf8 = {{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", std::nullopt}, {"LANG", std::nullopt},
                           {"ZARN_CODEPAGE", std::nullopt}};
const Environment kPlainC = {{"LC_ALL", "C"}, {"LC_CTYPE", std::nullopt}, {"LANG", "C.UTF-8"},
                             {"ZARN_CODEPAGE", std::nullopt}};

const std::vector<std::string> kOddNames = {"BOLT\x8E", "NUT\x1B", "TAB\tX", "BACK\\SL"};
const char kUmlautA[] = "\xC3\x84";

// The fields of one TSV line with their escapes undone; a field that holds
// an escape the format does not have gives "<bad escape>".
std::vector<std::string> tsv_fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c != '\\') {
      fields.back() += c;
    } else if (i + 1 < line.size() && std::string("\\tnr").find(line[i + 1]) != std::string::npos) {
      const char e = line[++i];
      fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : '\\';
    } else if (i + 3 < line.size() && line[i + 1] == 'x') {
      fields.back() += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      return {"<bad escape>"};
    }
  }
  return fields;
}

// Every line of a TSV text, the header first; raw tabs split fields, so a
// value's own tab or line end would show as a field or row too many.
Rows tsv_rows(const std::string& text) {
  Rows rows;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) return {{"<no line end>"}};
    rows.push_back(tsv_fields(text.substr(start, end - start)));
    start = end + 1;
  }
  return rows;
}

std::string hex_name(const std::string& name) {
  std::string padded = pad_name(name), hex;
  for (unsigned char c : padded) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

class ListingForms : public ::testing::Test {
 protected:
  void SetUp() override {
    build_standard_group_files(tree_);  // GRP1: a sound group
    tree_.put_control("ODD", control_file_with_users({"SMITH", "JONES"}));
    tree_.put_index("ODD", "SMITH", linked_index_bytes(0, kOddNames));  // no model files
    // JONES has no index file.
    TransferDesc file;
    file.models = {headed_model("BOLT\x8E", 1), headed_model("NUT\x1B", 2)};
    write_transfer_file(transfer_, file);
  }
  TempDrive drive_;
  TempDir folder_;
  StoreTree tree_{drive_};
  std::string transfer_ = folder_.path() + "/odd.dat";
};

TEST_F(ListingForms, ModelsAsJsonCarryEveryFieldWithUtf8NamesAndTheStoredBytes) {
  ProgramRun run = run_zarnstore({"models", "c:odd,smith", "--json"}, kPlainC);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const json doc = json::parse(run.out, nullptr, false);
  ASSERT_TRUE(doc.is_array()) << run.out;
  ASSERT_EQ(doc.size(), kOddNames.size());
  const std::vector<std::string> want_names = {std::string("BOLT") + kUmlautA, "NUT\x1B", "TAB\tX", "BACK\\SL"};
  for (size_t i = 0; i < doc.size(); ++i) {
    SCOPED_TRACE(i);
    const json& m = doc[i];
    EXPECT_EQ(m.value("name", ""), want_names[i]);
    EXPECT_EQ(m.value("name_hex", ""), hex_name(kOddNames[i]));
    EXPECT_EQ(m.value("key", ""), model_key(0, static_cast<int>(i + 1)));
    EXPECT_EQ(m.value("drive", ""), "C");
    EXPECT_EQ(m.value("group", ""), "ODD");
    EXPECT_EQ(m.value("user", ""), "SMITH");
    for (const char* number : {"p_flag", "o_flag", "access_level"}) {
      EXPECT_TRUE(m.contains(number) && m[number].is_number_integer()) << number;
    }
    EXPECT_EQ(m.value("access_level", -1), 1);
    EXPECT_EQ(m.value("p_flag", -1), 0);
    EXPECT_EQ(m.value("access", ""), "R/W");
  }
}

TEST_F(ListingForms, ModelsAndListAsTsvEscapeWhatWouldBreakARow) {
  ProgramRun models = run_zarnstore({"models", "c:odd,smith", "--tsv"}, kPlainC);
  ASSERT_EQ(models.exit_status, 0) << models.err;
  const Rows rows = tsv_rows(models.out);
  ASSERT_EQ(rows.size(), 1 + kOddNames.size()) << models.out;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"name", "name_hex", "key", "drive", "group", "user", "p_flag",
                                               "o_flag", "access_level", "access"}));
  const std::vector<std::string> want_names = {std::string("BOLT") + kUmlautA, "NUT\x1B", "TAB\tX", "BACK\\SL"};
  for (size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rows[i].size(), rows[0].size());
    EXPECT_EQ(rows[i][0], want_names[i - 1]);
    EXPECT_EQ(rows[i][1], hex_name(kOddNames[i - 1]));
    EXPECT_EQ(rows[i][6], "0");
    EXPECT_EQ(rows[i][8], "1");
  }
  // The escapes themselves, and no raw control byte anywhere.
  EXPECT_NE(models.out.find("NUT\\x1b\t"), std::string::npos);
  EXPECT_NE(models.out.find("TAB\\tX\t"), std::string::npos);
  EXPECT_NE(models.out.find("BACK\\\\SL\t"), std::string::npos);
  EXPECT_EQ(models.out.find('\x1B'), std::string::npos);

  ProgramRun list = run_zarnstore({"list", transfer_, "--tsv"}, kPlainC);
  ASSERT_EQ(list.exit_status, 0) << list.err;
  const Rows listed = tsv_rows(list.out);
  ASSERT_EQ(listed.size(), 3u) << list.out;
  EXPECT_EQ(listed[0][0], "format");
  EXPECT_EQ(listed[0][1], "name");
  EXPECT_EQ(listed[1], (std::vector<std::string>{"HEADED", std::string("BOLT") + kUmlautA, hex_name("BOLT\x8E"),
                                                 "000001", "C", "GRP1", "SMITH", "0", "0", "1", "R/W"}));
  EXPECT_EQ(listed[2][1], "NUT\x1B");
}

// groups, users and check in both forms: the JSON document and the TSV rows
// that each run must give.
TEST_F(ListingForms, GroupsUsersAndCheckInBothForms) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* json_doc;
    Rows tsv;
  };
  const Case kCases[] = {
      {{"groups", "c:"}, 0, R"([{"group": "GRP1"}, {"group": "ODD"}])", {{"group"}, {"GRP1"}, {"ODD"}}},
      {{"users", "c:grp1"},
       0,
       R"([{"user": "JONES", "number": 1, "models": 1}, {"user": "SMITH", "number": 0, "models": 3}])",
       {{"user", "number", "models"}, {"JONES", "1", "1"}, {"SMITH", "0", "3"}}},
      {{"users", "c:odd"},
       1,
       R"([{"user": "JONES", "number": null, "models": null}, {"user": "SMITH", "number": 0, "models": 4}])",
       {{"user", "number", "models"}, {"JONES", "", ""}, {"SMITH", "0", "4"}}},
      {{"check", "c:grp1"}, 0, "[]", {{"drive", "group", "problem"}}},
  };
  for (const Case& c : kCases) {
    for (const char* form : {"--json", "--tsv"}) {
      std::vector<std::string> args = c.args;
      args.push_back(form);
      SCOPED_TRACE(::testing::PrintToString(args));
      ProgramRun run = run_zarnstore(args, kUtf8);
      EXPECT_EQ(run.exit_status, c.status) << run.err;
      if (std::string(form) == "--json") {
        EXPECT_EQ(json::parse(run.out, nullptr, false), json::parse(c.json_doc)) << run.out;
      } else {
        EXPECT_EQ(tsv_rows(run.out), c.tsv) << run.out;
      }
    }
  }

  // A damaged group: one row per problem, the names in them as UTF-8.
  ProgramRun check = run_zarnstore({"check", "c:odd", "--json"}, kPlainC);
  EXPECT_EQ(check.exit_status, 1);
  const json problems = json::parse(check.out, nullptr, false);
  ASSERT_TRUE(problems.is_array()) << check.out;
  std::vector<std::string> texts;
  for (const json& p : problems) {
    EXPECT_EQ(p.value("drive", ""), "C");
    EXPECT_EQ(p.value("group", ""), "ODD");
    texts.push_back(p.value("problem", ""));
  }
  EXPECT_EQ(texts.front(), "USER JONES: INDEX FILE jones00.xxx CANNOT BE READ.");
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      std::string("USER SMITH: MODEL BOLT") + kUmlautA + ": MODEL FILE qv000001.xxx MISSING."),
            texts.end())
      << check.out;

  for (const char* sub : {"groups", "users", "models", "check", "list"}) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(run_zarnstore({sub, "c:odd,smith", "--json", "--tsv"}).exit_status, 64);
  }
}

// The lines for a person: names converted under a UTF-8 locale, bytes kept
// under C, control bytes escaped under both, and the escape taking its room
// from the name's padding, so that the columns after it stay in line.
TEST_F(ListingForms, LinesShowNamesInTheLocalesCharacterSet) {
  struct Case {
    const char* locale;
    const Environment* env;
    std::vector<std::string> args;
    std::string want;
  };
  const Case kCases[] = {
      {"UTF-8", &kUtf8, {"models", "c:odd,smith", "b*"},
       std::string("    R/W C  ODD  SMITH  BOLT") + kUmlautA + "           ,     QV000001\n"
       "    R/W C  ODD  SMITH  BACK\\SL         ,     QV000004\n"},
      {"C", &kPlainC, {"models", "c:odd,smith", "b*"},
       "    R/W C  ODD  SMITH  BOLT\x8E           ,     QV000001\n"
       "    R/W C  ODD  SMITH  BACK\\SL         ,     QV000004\n"},
      {"UTF-8", &kUtf8, {"models", "c:odd,smith", "n*"}, "    R/W C  ODD  SMITH  NUT\\x1b         ,     QV000002\n"},
      {"C", &kPlainC, {"models", "c:odd,smith", "t*"}, "    R/W C  ODD  SMITH  TAB\\x09X        ,     QV000003\n"},
      {"UTF-8", &kUtf8, {"list", "@"},
       std::string("DISK FILE FORMAT: HEADED\n    R/W C  GRP1 SMITH  BOLT") + kUmlautA +
           "           ,     QV000001\n    R/W C  GRP1 SMITH  NUT\\x1b         ,     QV000001\n"
           "2 MODEL(S) IN DISK FILE.\n"},
      {"C", &kPlainC, {"list", "@"},
       "DISK FILE FORMAT: HEADED\n    R/W C  GRP1 SMITH  BOLT\x8E           ,     QV000001\n"
       "    R/W C  GRP1 SMITH  NUT\\x1b         ,     QV000001\n2 MODEL(S) IN DISK FILE.\n"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    if (args[1] == "@") args[1] = transfer_;
    SCOPED_TRACE(std::string(c.locale) + " " + ::testing::PrintToString(args));
    ProgramRun run = run_zarnstore(args, *c.env);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, c.want);
  }
  ProgramRun check = run_zarnstore({"check", "c:odd"}, kUtf8);
  EXPECT_NE(check.out.find("USER SMITH: MODEL NUT\\x1b: MODEL FILE qv000002.xxx MISSING.\n"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find(std::string("USER SMITH: MODEL BOLT") + kUmlautA + ": MODEL"), std::string::npos);
}

}  // namespace
}  // namespace zarn::testing
