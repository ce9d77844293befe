/*
 * Checks that a model's revision files are found by key and extension, and that copying, counting,
 * measuring and removing them leaves other files alone. Each test puts small files into one group
 * folder, calls the function with the group's target and a key, and then compares the folder's
 * listing, contents or totals.
 */
#include "store/revision_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/revision_group.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::model_with_key;
using testing::write_host_file;

class RevisionFiles : public testing::RevisionGroup {
 protected:
  // The target stands for the group, not for the model: the tests use it with other keys as well.
  const StoreTarget grp1_ = resolve_target(model_with_key("000001").location);
};

TEST_F(RevisionFiles, NumberComesFromTheExtension) {
  EXPECT_EQ(revision_number_of("qv000001.r07"), 7);
  EXPECT_EQ(revision_number_of("QV000001.R12"), 12);
  // 0 is the answer for a name without a revision number, whether the digits or the whole
  // extension are missing.
  EXPECT_EQ(revision_number_of("qv000001.r"), 0);
  EXPECT_EQ(revision_number_of("qv000001"), 0);
}

TEST_F(RevisionFiles, CopiedUnderAnotherKeyWithTheSameNumber) {
  put_revision("qv000001.r07", "seven");
  put_revision("qv000001.r01", "one");
  put_revision("qv000002.r03", "other model");
  write_host_file(drive_.path("dravik/grp1/qv000001.xxx"), std::string("main"));

  // Source and target are the same folder, so the listing shows that neither the main file nor the
  // other model's r03 was copied.
  ASSERT_EQ(copy_revision_files(grp1_, "000001", grp1_, "010005"), Status::ok);
  EXPECT_EQ(testing::list_host_dir(drive_.path("dravik/grp1")),
            (std::vector<std::string>{"qv000001.r01", "qv000001.r07", "qv000001.xxx", "qv000002.r03",
                                      "qv010005.r01", "qv010005.r07"}));
  EXPECT_EQ(content("qv010005.r07"), "seven");
  EXPECT_EQ(attributes("qv010005.r07"), kAttrHidden | kAttrArchive);

  // An existing target is replaced.
  put_revision("qv020000.r07", "old");
  ASSERT_EQ(copy_revision_files(grp1_, "000001", grp1_, "020000"), Status::ok);
  EXPECT_EQ(content("qv020000.r07"), "seven");
}

TEST_F(RevisionFiles, CountSizeAndRemoveTouchOnlyTheModelsOwnFiles) {
  put_revision("qv000001.r01", "12345");
  put_revision("qv000001.r02", "123");
  // This key differs from 000001 in one digit, so a loose match on names would show in the count,
  // the size and the removal.
  put_revision("qv000011.r01", "not mine");
  put_revision("qv000001.xxx", "main file");

  // Starts at -1 so that a count never written cannot pass for a result.
  int16_t count = -1;
  uint32_t total = 0;
  ASSERT_EQ(count_revision_files(grp1_, "000001", &count), Status::ok);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(revision_files_size(grp1_, "000001", &total), Status::ok);
  // 5 + 3 bytes; the main file would add 9 and the other model's revision 8.
  EXPECT_EQ(total, 8u);

  EXPECT_EQ(remove_revision_files(grp1_, "000001"), Status::ok);
  EXPECT_EQ(testing::list_host_dir(drive_.path("dravik/grp1")),
            (std::vector<std::string>{"qv000001.xxx", "qv000011.r01"}));
  ASSERT_EQ(count_revision_files(grp1_, "000001", &count), Status::ok);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(remove_revision_files(grp1_, "000001"), Status::ok);  // none is no failure
}

}  // namespace
}  // namespace zarn
