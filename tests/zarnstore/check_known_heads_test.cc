// The check of a group given the first bytes of files its caller wrote (a
// restore): a model file listed as a plain file under a known name is
// judged by those bytes, every other one is read from the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "drello_store.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "zarnstore/group_check.h"
#include "zarnstore/store_arguments.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

class Heads : public KnownFileHeads {
 public:
  std::map<std::string, std::pair<std::vector<uint8_t>, int64_t>> files;
  const std::vector<uint8_t>* head_of(std::string_view name, int64_t* length) const override {
    const auto it = files.find(std::string(name));
    if (it == files.end()) return nullptr;
    *length = it->second.second;
    return &it->second.first;
  }
};

const char kOwnerLine[] = "USER SMITH: MODEL WASHER: MODEL FILE qv000003.xxx NAMES OWNER JONES.";
const char kUnreadLine[] = "USER SMITH: MODEL WASHER: MODEL FILE qv000003.xxx CANNOT BE READ.";

struct Case {
  const char* what;
  // The model file on disk: true for WASHER as JONES's, false as it is.
  bool disk_names_jones;
  // What the caller holds of qv000003.xxx: a file naming JONES, or the
  // sound file; `kept` of its bytes (0: all of them), none when !known.
  bool known;
  bool known_names_jones;
  size_t kept;
  bool link_on_disk;  // the name is a link to the sound file outside
  const char* line;   // the line expected, or null for none of the two
};

TEST(CheckKnownHeads, AListedPlainFileIsJudgedByTheBytesHeldAndAnyOtherIsRead) {
  const std::vector<Case> cases = {
      {"disk and held alike", false, true, false, 0, false, nullptr},
      {"held bytes name JONES: the file is not read", false, true, true, 0, false, kOwnerLine},
      {"disk names JONES, held bytes are sound: the held bytes count", true, true, false, 0, false, nullptr},
      {"nothing held: the file is read", true, false, false, 0, false, kOwnerLine},
      {"too few bytes held of a longer file: it is read", true, true, false, 20, false, kOwnerLine},
      {"a link under the name is never judged by held bytes", false, true, false, 0, true, kUnreadLine},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDrive drive;
    StoreTree tree{drive};
    build_standard_group_files(tree);
    const std::string path = tree.model_path("GRP1", "000003");
    const Bytes sound = read_host_file(path);
    tree.put_model("GRP1", "000003", image_model("WASHER", "000003", "JONES"));
    const Bytes jones = read_host_file(path);
    write_host_file(path, k.disk_names_jones ? jones : sound);
    if (k.link_on_disk) {
      const std::string outside = drive.path("outside.xxx");
      write_host_file(outside, sound);
      fs::remove(path);
      fs::create_symlink(outside, path);
    }
    Heads heads;
    if (k.known) {
      const Bytes& held = k.known_names_jones ? jones : sound;
      const size_t n = k.kept == 0 ? held.size() : std::min(k.kept, held.size());
      heads.files["qv000003.xxx"] = {std::vector<uint8_t>(held.begin(), held.begin() + static_cast<long>(n)),
                                     static_cast<int64_t>(held.size())};
    }
    StoreLocation group;
    ASSERT_TRUE(parse_group_location("c:grp1", &group));
    std::vector<std::string> problems;
    check_group(group, DrawingIdLayout{}, &problems, &heads);
    const bool owner_told = std::find(problems.begin(), problems.end(), kOwnerLine) != problems.end();
    const bool unread_told = std::find(problems.begin(), problems.end(), kUnreadLine) != problems.end();
    EXPECT_EQ(owner_told, k.line == kOwnerLine);
    EXPECT_EQ(unread_told, k.line == kUnreadLine);
    if (!k.link_on_disk && k.line == nullptr) {
      EXPECT_TRUE(problems.empty()) << problems.front();
    }
  }
}

}  // namespace
}  // namespace zarn::testing
