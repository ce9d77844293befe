// A store that two users share through a Unix group, set up as the README's
// "Sharing a store safely" says: setgid folders its group may write. Under
// umask 022 what one member makes the other can still change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "drello_store.h"
#include "program_runs.h"
#include "support/other_user.h"
#include "support/skips.h"
#include "support/temp_drive.h"

namespace zarn::testing {
namespace {

TEST(SharedStore, WhatOneMemberMadeAnotherMemberCanChange) {
  std::string why_not;
  const std::optional<OtherUser> other = other_user(&why_not);
  if (!other) {
    // Root can always make one: there the want of it is a missing part.
    if (::geteuid() == 0) ZARN_SKIP_MISSING("a second user is needed: " + why_not);
    GTEST_SKIP() << "a second user is needed: " << why_not;
  }
  ScopedUmask mask(022);
  TempDrive drive;
  TempDir folder, home;
  ASSERT_EQ(::chown(drive.root().c_str(), 0, other->gid), 0);
  ASSERT_EQ(::chmod(drive.root().c_str(), 02775), 0);
  for (const std::string& p : {drive.root(), folder.path(), home.path()}) let_others_reach(p);
  // DRELLO finds the transfer file's name without regard to case: by reading
  // its folder.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const Environment env = {{"HOME", home.path()}, {"ZARNENV", std::nullopt}};

  // The first member (root here) makes the group and SMITH's models.
  TransferDesc smith;
  smith.models = {headed_model("BOLT", 1, {RevisionDesc{1, Bytes(40, 0x5A)}}), headed_model("NUT", 2)};
  ASSERT_EQ(import_with_drello(folder.path(), "c:grp1,smith", smith, env).exit_status, 0);
  // Folders and files belong to the group and its members may write them;
  // the files carry hidden and archive and not the system attribute (g+x).
  struct Made {
    const char* path;
    int mode;
  };
  const Made made[] = {
      {"dravik", 02775},          {"dravik/grp1", 02775},           {"dravik/grp1/groupctl.xxx", 0765},
      {"dravik/grp1/smith00.xxx", 0765}, {"dravik/grp1/qv000001.xxx", 0765}, {"dravik/grp1/qv000001.r01", 0765},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.path);
    struct stat st;
    ASSERT_EQ(::stat(drive.path(m.path).c_str(), &st), 0);
    EXPECT_EQ(static_cast<int>(st.st_mode & 07777), m.mode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_gid, other->gid);
  }

  // The other member adds to SMITH's index, adds a user to the control file
  // and deletes a model that the first one made.
  auto as_other = [&](const std::string& program, const std::vector<std::string>& args) {
    return run_program(std::string(ZARN_BUILD_DIR) + "/" + program, args, env, "", 20000,
                       [&] { return become(*other); });
  };
  struct Import {
    const char* target;
    const char* model;
  };
  for (const Import& i : {Import{"c:grp1,smith", "WASHER"}, Import{"c:grp1,jones", "PLATE"}}) {
    SCOPED_TRACE(i.target);
    TransferDesc desc;
    desc.models = {headed_model(i.model, 3)};
    const std::string path = folder.path() + "/" + i.model + ".dat";
    write_transfer_file(path, desc);
    const ProgramRun r = as_other("drello", {std::string("t=") + i.target, "ds=" + path});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  }
  const ProgramRun deleted = as_other("zarnstore", {"delete", "c:grp1,smith", "nut"});
  EXPECT_EQ(deleted.exit_status, 0) << deleted.out << deleted.err;
  const ProgramRun checked = run_zarnstore({"check", "c:grp1"}, env);
  EXPECT_EQ(checked.out, "OK\n") << checked.err;
  const ProgramRun models = run_zarnstore({"models", "c:grp1,smith"}, env);
  EXPECT_NE(models.out.find("WASHER"), std::string::npos) << models.out;
  EXPECT_EQ(models.out.find("NUT"), std::string::npos) << models.out;
}

}  // namespace
}  // namespace zarn::testing
