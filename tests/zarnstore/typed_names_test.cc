// Every name the listings show can be typed back: a group whose names hold
// letters of code page 437 (u-umlaut, sharp s, e-acute), control bytes (ESC,
// DEL), backslashes (one that the shown form must double), and plain names. Each name is taken
// as `models` shows it under a UTF-8 locale and given to models, export and
// delete, which must each find exactly that model; a character the code
// page cannot hold is refused, bytes that are no UTF-8 are taken as they
// are, the columns stay in line, and the rebuild shows a terminal no raw
// escape.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "drello_store.h"
#include "program_runs.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/terminal_run.h"
#include "support/transfer_builder.h"

namespace zarn::testing {
namespace {

using nlohmann::json;

const Environment kUtf8 = {{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", std::nullopt}, {"LANG", std::nullopt},
                           {"ZARN_CODEPAGE", std::nullopt}};

// The 20 bytes of each name as the index holds them (the store's set, which
// agrees with code page 437 at these letters), PN of 16 and FN of 4.
const std::vector<std::string> kNames = {
    "B\x81LT-M6",                  // u-umlaut
    "W\xE1SHER-6        2",        // sharp s, and a second field
    "CAF\x82",                     // e-acute
    "B\x1BLT-M8",                  // ESC
    "DEL\x7F",                     // DEL
    "PLAIN",
    "A\\\x1B\\",                  // a backslash before an ESC, and one at the end
    "BACK\\SL",
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Characters of a UTF-8 text (its bytes that begin a character).
size_t characters(const std::string& text) {
  size_t n = 0;
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string hex_of(const std::string& bytes) {
  std::string hex;
  for (const unsigned char c : pad_name(bytes)) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// A model line's name as a person types it from the line: the name column
// (after flags, drive, group and user; before the key), each field without
// its padding, empty last fields left out.
struct ShownModel {
  std::string name;
  std::string key;
};
ShownModel shown_model(const std::string& line) {
  constexpr size_t kNameColumn = 23;  // "    R/W C  CP   U1     "
  const size_t key_at = line.rfind(" QV");
  if (line.size() < kNameColumn || key_at == std::string::npos || key_at < kNameColumn) return {};
  const std::string column = line.substr(kNameColumn, key_at - kNameColumn);
  std::vector<std::string> fields(1);
  for (const char c : column) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  for (std::string& f : fields) {
    while (!f.empty() && f.back() == ' ') f.pop_back();
  }
  while (!fields.empty() && fields.back().empty()) fields.pop_back();
  std::string name;
  for (size_t i = 0; i < fields.size(); ++i) name += (i ? "," : "") + fields[i];
  return {name, line.substr(key_at + 3)};
}

class TypedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.put_control("CP", control_file_with_users({"U1"}));
    tree_.put_index("CP", "U1", linked_index_bytes(0, kNames));
    for (size_t i = 0; i < kNames.size(); ++i) {
      const std::string key = model_key(0, static_cast<int>(i + 1));
      tree_.put_model("CP", key, image_model(kNames[i], key, "U1"));
    }
  }

  // The models of C:CP,U1 as `models` shows them under a UTF-8 locale.
  std::vector<ShownModel> shown_models() {
    const ProgramRun run = run_zarnstore({"models", "c:cp,u1"}, kUtf8);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::vector<ShownModel> shown;
    for (const std::string& line : lines_of(run.out)) shown.push_back(shown_model(line));
    return shown;
  }

  // The keys of the user's models, from --json.
  std::vector<std::string> keys_left() {
    const ProgramRun run = run_zarnstore({"models", "c:cp,u1", "--json"}, kUtf8);
    std::vector<std::string> keys;
    const json doc = json::parse(run.out, nullptr, false);
    if (!doc.is_array()) return keys;
    for (const json& m : doc) keys.push_back(m.value("key", ""));
    return keys;
  }

  TempDrive drive_;
  TempDir folder_;
  StoreTree tree_{drive_};
};

TEST_F(TypedNames, EveryNameShownFindsExactlyItsModelInModelsExportAndDelete) {
  const std::vector<ShownModel> shown = shown_models();
  ASSERT_EQ(shown.size(), kNames.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].key, model_key(0, static_cast<int>(i + 1)));
    EXPECT_FALSE(shown[i].name.empty());
  }
  // What is shown is readable: converted letters, escaped control bytes.
  EXPECT_EQ(shown[0].name, "B\xC3\xBCLT-M6");
  EXPECT_EQ(shown[1].name, "W\xC3\x9FSHER-6,2");
  EXPECT_EQ(shown[3].name, "B\\x1bLT-M8");
  EXPECT_EQ(shown[4].name, "DEL\\x7f");
  EXPECT_EQ(shown[6].name, "A\\\\\\x1b\\");

  for (size_t i = 0; i < shown.size(); ++i) {
    const ShownModel& m = shown[i];
    SCOPED_TRACE(::testing::PrintToString(m.name));
    const ProgramRun models = run_zarnstore({"models", "c:cp,u1", m.name}, kUtf8);
    EXPECT_EQ(models.exit_status, 0) << models.err;
    const std::vector<std::string> lines = lines_of(models.out);
    ASSERT_EQ(lines.size(), 1u) << models.out;
    EXPECT_EQ(shown_model(lines[0]).key, m.key);

    const std::string file = folder_.path() + "/one" + std::to_string(i) + ".dat";
    const ProgramRun exported = run_zarnstore({"export", "c:cp,u1", file, m.name}, kUtf8);
    EXPECT_EQ(exported.exit_status, 0) << exported.err;
    EXPECT_EQ(lines_of(exported.out).size(), 1u) << exported.out;
    const ProgramRun listed = run_zarnstore({"list", file, "--json"}, kUtf8);
    const json doc = json::parse(listed.out, nullptr, false);
    ASSERT_TRUE(doc.is_array() && doc.size() == 1) << listed.out;
    EXPECT_EQ(doc[0].value("name_hex", ""), hex_of(kNames[i]));
  }

  std::vector<std::string> left;
  for (const ShownModel& m : shown) left.push_back(m.key);
  for (const ShownModel& m : shown) {
    SCOPED_TRACE(::testing::PrintToString(m.name));
    const ProgramRun deleted = run_zarnstore({"delete", "c:cp,u1", m.name}, kUtf8);
    EXPECT_EQ(deleted.exit_status, 0) << deleted.err;
    EXPECT_NE(deleted.out.find("DELETE SUCCESSFUL."), std::string::npos) << deleted.out;
    left.erase(left.begin());
    if (!left.empty()) {
      EXPECT_EQ(keys_left(), left);
    }
  }
}

// Other spellings of the same names: lower case, a pattern, the bytes of the
// code page given as they are (no UTF-8), an escape for a byte; and what is
// refused.
TEST_F(TypedNames, PatternsInTheLocaleAndAsBytes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> keys;  // of the lines of models
    std::string err;                // a part of the error stream
  };
  const Case kCases[] = {
      {{"models", "c:cp,u1", "b\xC3\xBC*"}, 0, {"000001"}, ""},
      {{"models", "c:cp,u1", "w\xC3\x9F*"}, 0, {"000002"}, ""},
      {{"models", "c:cp,u1", "W\xE1*"}, 0, {"000002"}, ""},           // no UTF-8: the byte as it is
      {{"models", "c:cp,u1", "\\xe1*"}, 1, {}, "no model of C:CP,U1 matches"},
      {{"models", "c:cp,u1", "w\\xe1*"}, 0, {"000002"}, ""},           // the byte as an escape
      {{"models", "c:cp,u1", "b\\x1b*"}, 0, {"000004"}, ""},
      {{"models", "c:cp,u1", "a\\*"}, 0, {"000007"}, ""},  // a backslash that stands for itself
      {{"models", "c:cp,u1", "a\\\\\\x1b*"}, 0, {"000007"}, ""},
      {{"models", "c:cp,u1", "B\xE2\x82\xAC*"}, 64, {}, "'\xE2\x82\xAC' (U+20AC)"},
      {{"export", "c:cp,u1", "x.dat", "\xC3\xB8"}, 64, {}, "(U+00F8) in '\xC3\xB8' is no character of code page 437"},
      {{"delete", "c:cp,u1", "caf\xE2\x82\xAC"}, 64, {}, "(U+20AC)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProgramRun run = run_zarnstore(c.args, kUtf8);
    std::vector<std::string> keys;
    for (const std::string& line : lines_of(run.out)) keys.push_back(shown_model(line).key);
    if (!c.err.empty()) {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
      EXPECT_EQ(run.exit_status, c.status);
      continue;
    }
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    EXPECT_EQ(keys, c.keys) << run.out;
  }
  // delete takes patterns too, typed as models takes them: a dry run names
  // the one model that matches and deletes nothing.
  const ProgramRun rehearsed = run_zarnstore({"delete", "c:cp,u1", "caf\xC3\xA9*", "--dry-run"}, kUtf8);
  EXPECT_EQ(rehearsed.exit_status, 0) << rehearsed.err;
  EXPECT_NE(rehearsed.out.find("1 model (dry run, nothing was deleted): 1 would be deleted, 0 would fail"),
            std::string::npos)
      << rehearsed.out;
  // Off a terminal the delete's lines keep the code page's bytes: é is 0x82.
  EXPECT_NE(rehearsed.out.find("CAF\x82 "), std::string::npos) << rehearsed.out;
  // Deleted by the bytes of the code page, which a name typed in another locale gives.
  const ProgramRun deleted = run_zarnstore({"delete", "c:cp,u1", "W\xE1SHER-6,2"}, kUtf8);
  EXPECT_EQ(deleted.exit_status, 0) << deleted.err;
  EXPECT_EQ(keys_left(), (std::vector<std::string>{"000001", "000003", "000004", "000005", "000006", "000007",
                                                    "000008"}));
}

// import's pattern is read the same way; its lines show the names as
// models does.
TEST_F(TypedNames, ImportSelectsByANameTypedInTheLocale) {
  TransferDesc desc;
  desc.models = {headed_model("W\xE1SHER", 1), headed_model("WASHER", 2), headed_model("B\x1BLT", 3)};
  const std::string file = folder_.path() + "/parts.dat";
  write_transfer_file(file, desc);
  const ProgramRun sharp = run_zarnstore({"import", "c:cp,u2", file, "w\xC3\x9F*"}, kUtf8);
  EXPECT_EQ(sharp.exit_status, 0) << sharp.err;
  EXPECT_EQ(sharp.out, "W\xC3\x9FSHER: written\n1 model: 1 written, 0 replaced, 0 failed\n");
  const ProgramRun escaped = run_zarnstore({"import", "c:cp,u2", file, "B\\x1bLT"}, kUtf8);
  EXPECT_EQ(escaped.exit_status, 0) << escaped.err;
  EXPECT_EQ(escaped.out, "B\\x1bLT: written\n1 model: 1 written, 0 replaced, 0 failed\n");
}

TEST_F(TypedNames, TheColumnsOfModelsStayInLineWithEscapedNames) {
  const ProgramRun run = run_zarnstore({"models", "c:cp,u1"}, kUtf8);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), kNames.size());
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // The second field and the key start at the same character on every line.
    EXPECT_EQ(characters(line.substr(0, line.find(','))), 23u + 16u);
    EXPECT_EQ(characters(line.substr(0, line.rfind(" QV"))), 23u + 21u);
    EXPECT_EQ(characters(line), characters(lines[0]));
  }
}

// The rebuild's lines show a terminal every name and header field as names
// are shown, the six bytes at offset 150 of a model file among them.
TEST_F(TypedNames, TheRebuildShowsATerminalNoRawEscape) {
  Bytes image = make_model_image(image_model(kNames[3], "000004", "U1"));
  const std::string field150 = "\x0E\x1B(5B";
  std::copy(field150.begin(), field150.end(), image.begin() + 150);
  write_host_file(tree_.model_path("CP", "000004"), image);

  const ProgramRun run = run_program_on_terminal(ZARN_BUILD_DIR "/zarnstore", {"rebuild", "c:cp"}, kUtf8);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.out.find('\x1B'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x7F'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("B\\x1bLT-M8"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" QV000004 \\x0e\\x1b(5B"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("B\xC3\xBCLT-M6"), std::string::npos) << run.out;

  // Off a terminal the rebuild's report keeps the bytes the files hold.
  const ProgramRun plain = run_zarnstore({"rebuild", "c:cp"}, kUtf8);
  EXPECT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_NE(plain.out.find("B\x1BLT-M8"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("B\x81LT-M6"), std::string::npos) << plain.out;
}

}  // namespace
}  // namespace zarn::testing
