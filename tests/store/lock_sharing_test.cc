// A change is refused on a file system whose clients keep their locks to
// themselves, before any lock file is made or anything played back; a read
// takes the lock there but mends nothing; an administrator's list of
// drives overrides; a file system that gives no locks at all says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/group_journal.h"
#include "store/group_lock.h"
#include "store/group_session.h"
#include "store/lock_sharing.h"
#include "support/client_host.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::ClientHost;
using testing::mount_of;

class SharedLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
  }
  std::string lock_file() const { return tree_.group_dir("GRP1") + "/lock.xxx"; }
  StoreTarget group() const { return resolve_group("C", "GRP1"); }

  testing::TempDrive drive_;
  testing::StoreTree tree_{drive_};
  ClientHost client_{host(), 0};
  ScopedHost on_{&client_};
};

// A GlusterFS client's account of itself (its graph and command line).
MountFacts glusterfs_client(const char* translator, const char* command) {
  MountFacts m = mount_of("fuse.glusterfs", "allow_other", "files:zv");
  m.client_graph = std::string("volume zv-client-0\n    type protocol/client\nend-volume\n") +
                   (translator ? std::string("volume zv-x\n    type performance/") + translator + "\nend-volume\n" : "");
  m.client_command = command;
  return m;
}

constexpr const char* kCoherentClient = "glusterfs --fopen-keep-cache=off --entry-timeout=0 --attribute-timeout=0 /mnt";

TEST_F(SharedLocks, AChangeIsRefusedWhereLocksAreNotSharedAndAReadIsNot) {
  struct Case {
    MountFacts mount;
    std::optional<std::string> listed;  // ZARN_SHARED_LOCK_DRIVES
    bool change_taken;
    bool warned;
    const char* reason;
  };
  const Case cases[] = {
      {mount_of("ext4", "rw", "/dev/sda1"), std::nullopt, true, false, ""},
      {mount_of("nfs4", "vers=4.1,local_lock=none"), std::nullopt, true, false, ""},
      {glusterfs_client(nullptr, kCoherentClient), std::nullopt, true, false, ""},
      // Locks shared, but the client shows other clients' changes stale.
      {glusterfs_client("quick-read", kCoherentClient), std::nullopt, false, false,
       "the quick-read translator): under the lock it may read another client's change stale"},
      {glusterfs_client(nullptr, "glusterfs --volfile-server=files /mnt"), std::nullopt, false, false,
       "Mount every client with --fopen-keep-cache=off"},
      {glusterfs_client("md-cache", kCoherentClient), std::string("C"), true, false, ""},
      // Its account unread: taken, with the warning.
      {mount_of("fuse.glusterfs", "allow_other"), std::nullopt, true, true, ""},
      {mount_of("fuse.ceph-fuse", "allow_other"), std::nullopt, true, false, ""},
      {mount_of("fuse.sshfs", "user_id=0", "cad@files:/store"), std::nullopt, false, false,
       "fuse.sshfs keeps each client's locks to itself (the mount of /mnt/store (fuse.sshfs from cad@files:/store))"},
      {mount_of("fuse.rclone"), std::nullopt, false, false, "fuse.rclone keeps"},
      {mount_of("fuse.s3fs"), std::nullopt, false, false, "fuse.s3fs keeps"},
      {mount_of("nfs", "vers=3,nolock"), std::nullopt, false, false, "with nolock"},
      {mount_of("nfs4", "local_lock=posix"), std::nullopt, false, false, "with local_lock=posix"},
      {mount_of("cifs", "nobrl"), std::nullopt, false, false, "with nobrl"},
      {mount_of("cifs", "vers=3.1.1,serverino"), std::nullopt, false, false, "without nolease"},
      {mount_of("cifs", "vers=3.1.1,serverino,nolease"), std::nullopt, true, false, ""},
      {mount_of("fuse.sshfs"), std::string("DC"), true, false, ""},
      {mount_of("fuse.sshfs"), std::string("D"), false, false, "ZARN_SHARED_LOCK_DRIVES=C"},
      {mount_of("fuse.mystery"), std::nullopt, true, true, ""},
      {mount_of("fuse.mystery"), std::string("c"), true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mount.type + " " + c.mount.options + " listed " + c.listed.value_or("-"));
    testing::ScopedEnv listed(kSharedLockDrivesVariable, c.listed);
    client_.set_mount(c.mount);
    GroupLock change;
    EXPECT_EQ(change.take(group()) == Status::ok, c.change_taken);
    EXPECT_EQ(change.held(), c.change_taken);
    EXPECT_EQ(!change.sharing_warning().empty(), c.warned) << change.sharing_warning();
    if (!c.change_taken) {
      EXPECT_EQ(change.refusal().cause, LockRefusalCause::unshared);
      EXPECT_NE(change.refusal().reason.find(c.reason), std::string::npos) << change.refusal().reason;
      EXPECT_NE(change.refusal().reason.find("ZARN_SHARED_LOCK_DRIVES=C"), std::string::npos);
      EXPECT_FALSE(fs::exists(lock_file()));  // refused before any lock file is made
      GroupLock read;
      EXPECT_EQ(read.take(group(), 0, LockUse::read), Status::ok);
      EXPECT_TRUE(read.held());
      EXPECT_FALSE(read.excludes_others());
    } else {
      EXPECT_TRUE(change.excludes_others());
    }
  }
}

// Under a lock that excludes nobody elsewhere, a journal may be another
// client's live change: a reading session neither plays nor removes it.
TEST_F(SharedLocks, AReadWhereLocksAreNotSharedMendsNothing) {
  client_.set_mount(mount_of("fuse.sshfs"));
  JournalRecord record;
  record.made("qv000001.xxx");
  const std::vector<uint8_t> bytes = record.encode(1);
  testing::write_host_file(tree_.group_dir("GRP1") + "/" + kJournalName, std::string(bytes.begin(), bytes.end()));
  testing::write_host_file(tree_.group_dir("GRP1") + "/qv000001.xxx", std::string("being written"));
  GroupLock read;
  ASSERT_EQ(read.take(group(), 0, LockUse::read), Status::ok);
  GroupSession session;
  EXPECT_EQ(session.open(read, group()), Status::open_failed);
  EXPECT_NE(session.journal_refused().find("not shared"), std::string::npos) << session.journal_refused();
  EXPECT_TRUE(fs::exists(tree_.group_dir("GRP1") + "/" + kJournalName));
  EXPECT_TRUE(fs::exists(tree_.group_dir("GRP1") + "/qv000001.xxx"));
  // Without anything left to mend, the read goes on.
  fs::remove(tree_.group_dir("GRP1") + "/" + kJournalName);
  GroupSession clean;
  EXPECT_EQ(clean.open(read, group()), Status::ok);
}

// A host whose lock file's lock gives ENOLCK (NFSv3 without rpc.statd). On
// such a mount the guarded removal of a stale lock file takes a lock too and
// fails the same way (`removal_fails`), so the attempts after the first meet
// the file the first one made.
class NoLocksHost : public HostWrapper {
 public:
  explicit NoLocksHost(bool removal_fails) : HostWrapper(host()), removal_fails_(removal_fails) {}
  HostError open(std::string_view path, unsigned flags, File* out) override {
    if (!(flags & kOpenDenyReadWrite)) return HostWrapper::open(path, flags, out);
    File made;
    const HostError e = HostWrapper::open(path, flags & ~static_cast<unsigned>(kOpenDenyReadWrite), &made);
    return e == HostError::ok ? HostError::no_locks : e;
  }
  HostError remove_lock_file(std::string_view path) override {
    FileInfo info;
    if (removal_fails_ && HostWrapper::stat(path, &info) == HostError::ok) return HostError::no_locks;
    return HostWrapper::remove_lock_file(path);
  }

 private:
  bool removal_fails_;
};

TEST_F(SharedLocks, AFileSystemThatGivesNoLocksIsToldAsSuch) {
  for (const bool removal_fails : {false, true}) {
    SCOPED_TRACE(removal_fails ? "the stale lock file cannot be removed either" : "the lock file is removed");
    NoLocksHost no_locks(removal_fails);
    ScopedHost on(&no_locks);
    GroupLock lock;
    EXPECT_EQ(lock.take(group()), Status::failed);
    EXPECT_EQ(lock.refusal().cause, LockRefusalCause::unshared);
    EXPECT_NE(lock.refusal().reason.find("No locks available"), std::string::npos) << lock.refusal().reason;
    if (!removal_fails) {
      EXPECT_FALSE(fs::exists(lock_file()));
    }
  }
}

}  // namespace
}  // namespace zarn
