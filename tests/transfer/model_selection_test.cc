/*
 * Checks which entries a selection copies from one record table to another, for a name pattern, a
 * text in the name or a text in the model file, and checks the pattern comparison on its own. A
 * test first fills the source table, which also sets the count of entries to examine, then runs
 * the selection and compares the names read back from the destination table. Only the search in
 * model text needs files on a drive, so that test alone makes a store folder.
 */
#include "transfer/model_selection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "store/record_table.h"
#include "store/store_target.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn {
namespace {

// The lengths 2, 5, 6 and 7 take in the closing NUL, so key must have six characters. The name is
// copied as exactly 20 bytes, blank-padded, without a NUL of its own.
ModelEntry entry(const std::string& name, const char* key = "000001") {
  ModelEntry e;
  std::memcpy(e.location.drive, "C", 2);
  std::memcpy(e.location.group, "GRP1", 5);
  std::memcpy(e.location.user, "SMITH", 6);
  std::string padded = testing::pad_name(name);
  std::memcpy(e.name, padded.data(), 20);
  std::memcpy(e.key, key, 7);
  return e;
}

TEST(MatchNamePattern, ComparesAllTwentyPositions) {
  struct Case {
    const char* name;
    const char* pattern;
    bool want;
  };
  const Case cases[] = {
      {"BOLT-12             ", "????????????????????", true},
      {"BOLT-12             ", "BOLT????????????????", true},
      {"BOLT-12             ", "BOLT-1?             ", true},
      {"BOLT-123            ", "BOLT-1?             ", false},  // a blank matches only a blank
      {"bolt-12             ", "BOLT????????????????", false},  // case counts
      {"BOLT-12            X", "BOLT-12             ", false},  // the last position counts too
      {"NUT\0                ", "NUT?????????????????", true},
      {"NUT\0                ", "NUT                 ", false},  // a NUL is compared like any byte
  };
  for (const Case& c : cases) {
    // The length 20 is given because two of the names hold a NUL at index 3, which would cut the
    // trace to "NUT".
    SCOPED_TRACE(std::string(c.name, 20) + " / " + c.pattern);
    EXPECT_EQ(is_name_pattern_match(c.name, c.pattern), c.want);
  }
}

class SelectModels : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(source_.make(8), Status::ok);
    ASSERT_EQ(destination_.make(8), Status::ok);
  }
  // Rows are filled from 0, and count_ bounds what a selection examines, so rows left by a longer
  // earlier fill do not count.
  void fill(const std::vector<ModelEntry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) source_.put(static_cast<uint32_t>(i), entries[i]);
    count_ = static_cast<uint32_t>(entries.size());
  }
  std::vector<std::string> select(const char* pattern, int16_t mode) {
    // A start value other than 0, so that a selection which never sets its count cannot pass for
    // an empty one.
    uint32_t selected = 99;
    select_models(source_, count_, pattern, mode, destination_, &selected);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < selected; ++i) {
      std::string n = destination_.get(i).name;
      // Cuts the padding: in "BOLT-2" and 14 blanks the last other character is at index 5, so 6
      // are kept. An all-blank name gives npos + 1, which is 0, and so an empty string.
      names.push_back(n.substr(0, n.find_last_not_of(' ') + 1));
    }
    return names;
  }

  RecordTable source_;
  RecordTable destination_;
  uint32_t count_ = 0;
};

TEST_F(SelectModels, NamePatternKeepsTheSourceOrder) {
  fill({entry("BOLT-2"), entry("NUT-1"), entry("BOLT-1"), entry("BOLTS")});
  using V = std::vector<std::string>;
  // BOLTS drops out at its fifth character, an S where the pattern has a hyphen.
  EXPECT_EQ(select("BOLT-???????????????", MATCH_NAME_PATTERN), (V{"BOLT-2", "BOLT-1"}));
  EXPECT_EQ(select("????????????????????", MATCH_NAME_PATTERN), (V{"BOLT-2", "NUT-1", "BOLT-1", "BOLTS"}));
  EXPECT_EQ(select("WASHER??????????????", MATCH_NAME_PATTERN), V{});
}

TEST_F(SelectModels, EntriesMoveByteForByte) {
  ModelEntry e = entry("BOLT");
  // Values beyond name and key, so that a copy of only those two would fail the comparison.
  e.p_flag = 1;
  e.access = 3;
  e.spare = 'x';
  fill({e});
  ASSERT_EQ(select("????????????????????", MATCH_NAME_PATTERN).size(), 1u);
  uint8_t in[kModelEntrySize], out[kModelEntrySize];
  source_.get_bytes(0, in);
  destination_.get_bytes(0, out);
  EXPECT_EQ(std::memcmp(in, out, kModelEntrySize), 0);
}

TEST_F(SelectModels, NameTextSearchTakesQuestionMarksLiterally) {
  fill({entry("A?B"), entry("AXB"), entry("XXA?BXX")});
  using V = std::vector<std::string>;
  // The text may stand anywhere in the name and needs no padding; AXB would be selected if the
  // question mark stood for any character.
  EXPECT_EQ(select("A?B", MATCH_NAME_TEXT), (V{"A?B", "XXA?BXX"}));
  EXPECT_EQ(select("", MATCH_NAME_TEXT), (V{"A?B", "AXB", "XXA?BXX"}));
}

TEST_F(SelectModels, NothingToExamineSelectsNothing) {
  fill({});
  EXPECT_TRUE(select("????????????????????", MATCH_NAME_PATTERN).empty());
}

TEST_F(SelectModels, ModelTextComesFromTheStoredModelFile) {
  // The letter must be the drive that entry() puts in each location, or the model files would not
  // be found.
  testing::TempDrive drive('C');
  ASSERT_EQ(host().make_dir("C:\\DRAVIK"), HostError::ok);
  ASSERT_EQ(host().make_dir("C:\\DRAVIK\\GRP1"), HostError::ok);
  auto store = [&](const ModelEntry& e, const std::string& text) {
    testing::ModelDesc m;
    m.name = e.name;
    m.text = text;
    std::string path;
    ASSERT_EQ(host().host_path(resolve_target(e.location).model_file(e.key), &path), HostError::ok);
    testing::write_host_file(path, testing::make_model_image(m));
  };
  ModelEntry shaft = entry("SHAFT", "000001");
  ModelEntry gear = entry("GEAR", "000002");
  ModelEntry missing = entry("GEARBOX", "000003");  // no model file: its text is empty
  store(shaft, "steel shaft, hardened");
  store(gear, "brass gear");
  fill({shaft, gear, missing});
  using V = std::vector<std::string>;
  // The text is upper-cased when read.
  EXPECT_EQ(select("SHAFT,", MATCH_MODEL_TEXT), V{"SHAFT"});
  // GEARBOX has GEAR only in its name, so this mode passes it over and the next one takes it.
  EXPECT_EQ(select("GEAR", MATCH_MODEL_TEXT), V{"GEAR"});
  EXPECT_EQ(select("GEAR", MATCH_NAME_OR_TEXT), (V{"GEAR", "GEARBOX"}));
  EXPECT_EQ(select("BRASS", MATCH_NAME_OR_TEXT), V{"GEAR"});
}

}  // namespace
}  // namespace zarn
