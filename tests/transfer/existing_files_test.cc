// Files that exist are never written over by an import: a lost control or
// index file, or a model file that no entry lists, never lets a new user or
// a new model take the names of files that are there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "platform/testing/faulty_host.h"
#include "report/import_report.h"
#include "store/group_control.h"
#include "support/group_soundness.h"
#include "support/held_group.h"
#include "support/selectors.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"
#include "transfer/import_driver.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::ModelDesc;

// A headed model with one small revision file.
ModelDesc model_of(const std::string& name, uint8_t seed) {
  return testing::headed_model(name, seed, {{1, Bytes(12, seed)}});
}

// The result line of the model of that name (its name column first).
std::string line_of(const std::string& out, const std::string& name) {
  for (size_t at = 0; at < out.size();) {
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    if (line.rfind(" " + name + " ", 0) == 0) return line;
    at = end + 1;
  }
  return "";
}
bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

class ExistingFiles : public ::testing::Test {
 protected:
  ExistingFiles() : tree_(drive_) { faulty_.capture_console(true); }

  void put_transfer(const std::vector<ModelDesc>& models) {
    testing::TransferDesc desc;
    desc.models = models;
    testing::write_transfer_file(drive_.path("parts.dat"), desc);
  }
  std::string import(const char* user) {
    StoreLocation target;
    target.drive[0] = 'C';
    std::snprintf(target.group, sizeof target.group, "LK");
    std::snprintf(target.user, sizeof target.user, "%s", user);
    const SourceSelector every = testing::every_model_selector();
    const size_t before = faulty_.console_out().size();
    EXPECT_EQ(ensure_group_user(target, ""), Status::ok);
    Output out;
    ImportLines lines(out);
    EXPECT_EQ(testing::with_lock(resolve_target(target), [&](const GroupLock& lock) {
                return disk_file_import(lock, target, every, "c:\\parts.dat", SKIP_DUPLICATES, lines);
              }),
              Status::ok);
    return faulty_.console_out().substr(before);
  }
  // Every file of the group with its bytes.
  std::map<std::string, Bytes> files() const {
    std::map<std::string, Bytes> out;
    for (const std::string& n : testing::list_host_dir(tree_.group_dir("LK")))
      out[n] = testing::read_host_file(tree_.group_dir("LK") + "/" + n);
    return out;
  }

  testing::TempDrive drive_{'C'};
  testing::StoreTree tree_;
  FaultyHost faulty_{host()};
  ScopedHost use_{&faulty_};
};

// With the control file gone, a new control file is made for the next
// import; the new user must not take the number whose model files are there.
TEST_F(ExistingFiles, ANewUserNeverTakesANumberThatFilesOfTheGroupUse) {
  put_transfer({model_of("BOLT", 1), model_of("NUT", 2)});
  import("ALICE");
  const std::map<std::string, Bytes> alice = files();
  ASSERT_TRUE(alice.count("qv000001.xxx") && alice.count("qv000002.r01"));
  std::filesystem::remove(tree_.control_path("LK"));

  put_transfer({model_of("WASHER", 3), model_of("PIN", 4)});
  const std::string out = import("CAROL");
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  // ALICE's files are untouched; CAROL's models have keys of another number.
  const std::map<std::string, Bytes> now = files();
  for (const auto& [name, bytes] : alice) {
    if (name == "history.zh") {
      // Appended to: ALICE's lines stay as they were.
      EXPECT_EQ(Bytes(now.at(name).begin(), now.at(name).begin() + static_cast<std::ptrdiff_t>(bytes.size())), bytes);
    } else if (name != "groupctl.xxx") {
      EXPECT_EQ(now.at(name), bytes) << name;
    }
  }
  const testing::IndexHeaderDesc carol = testing::index_header_of(now.at("carol00.xxx"));
  EXPECT_NE(carol.user_number, 0);
  EXPECT_TRUE(now.count("qv" + testing::model_key(carol.user_number, 1) + ".xxx"));
}

// A user whose index file is lost gets no model written: the model files of
// its number stay as they are.
TEST_F(ExistingFiles, ALostIndexFileLeavesTheUsersModelFilesAlone) {
  put_transfer({model_of("BOLT", 1), model_of("NUT", 2)});
  import("ALICE");
  std::filesystem::remove(tree_.index_path("LK", "ALICE"));
  const std::map<std::string, Bytes> before = files();

  put_transfer({model_of("WASHER", 3), model_of("PIN", 4)});
  const std::string out = import("ALICE");
  EXPECT_NE(out.find("ERROR WHILE TRYING TO UPDATE TARGET USER INDEX."), std::string::npos) << out;
  EXPECT_EQ(files(), before);
}

// A model file or revision file that no entry lists is not ours: the model
// that would take its name is not written, and the file stays.
TEST_F(ExistingFiles, AFileNoEntryListsIsNeverWrittenOver) {
  struct Case {
    const char* file;
    const char* line_end;
  };
  const Case cases[] = {{"qv000001.xxx", " CANNOT CREATE MODEL DISKFILE.\n"},
                        {"qv000001.r01", " ERROR WHILE WRITING MODEL.\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::remove_all(tree_.root());
    tree_.make_group("LK");
    tree_.put_control("LK", testing::control_file_with_users({"ALICE"}));
    tree_.put_index("LK", "ALICE", testing::linked_index_bytes(0, {}));
    testing::write_host_file(tree_.group_dir("LK") + "/" + c.file, std::string("not yours"));
    put_transfer({model_of("BOLT", 1)});
    const std::string out = import("ALICE");
    EXPECT_NE(out.find(c.line_end), std::string::npos) << out;
    EXPECT_EQ(testing::read_host_file(tree_.group_dir("LK") + "/" + c.file), Bytes({'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'}));
    EXPECT_EQ(testing::list_host_dir(tree_.group_dir("LK")),
              (std::vector<std::string>{"alice00.xxx", "groupctl.xxx", c.file}));
  }
}

// A model that is refused after its entry was planned leaves the index as
// it was: the next model of the same import is listed with its own entry
// alone, and no entry of the refused one reaches the file with it.
TEST_F(ExistingFiles, AModelNotWrittenLeavesTheIndexAsItWasForTheNext) {
  ModelDesc same_number = model_of("NUT", 2);
  same_number.revisions = {{1, Bytes(5, 'a')}, {1, Bytes(7, 'b')}};
  struct Case {
    const char* what;
    ModelDesc refused;
    const char* stray;  // a file that no entry lists, or none
  };
  const Case cases[] = {
      {"a file under the model's name", model_of("NUT", 2), "qv000002.xxx"},
      {"a file under its revision file's name", model_of("NUT", 2), "qv000002.r01"},
      {"two revision blocks of one number", same_number, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tree_.root());
    tree_.make_group("LK");
    tree_.put_control("LK", testing::control_file_with_users({"ALICE"}));
    tree_.put_index("LK", "ALICE", testing::linked_index_bytes(0, {}));
    if (c.stray) testing::write_host_file(tree_.group_dir("LK") + "/" + c.stray, std::string("not yours"));
    put_transfer({model_of("BOLT", 1), c.refused, model_of("WASHER", 3)});
    const std::string out = import("ALICE");
    const std::string nut = line_of(out, "NUT");
    EXPECT_TRUE(ends_with(nut, " CANNOT CREATE MODEL DISKFILE.") || ends_with(nut, " ERROR WHILE WRITING MODEL.")) << out;
    if (c.stray) std::filesystem::remove(tree_.group_dir("LK") + "/" + c.stray);
    std::vector<testing::GroupEntry> entries;
    EXPECT_EQ(testing::check_group(drive_, "LK", &entries), "") << out;
    // Every model reported stored is listed, and only those.
    std::vector<std::string> listed, stored;
    for (const testing::GroupEntry& e : entries) listed.push_back(e.name.substr(0, e.name.find(' ')));
    for (const char* name : {"BOLT", "NUT", "WASHER"})
      if (ends_with(line_of(out, name), " SUCCESS.")) stored.push_back(name);
    EXPECT_EQ(listed, stored) << out;
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.front(), "BOLT");
  }
}

}  // namespace
}  // namespace zarn
