#include "platform/mounts.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host.h"
#include "platform/posix_mounts.h"
#include "support/child_process.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

TEST(MountTable, LinesAreReadFieldByFieldWithTheirEscapesUndone) {
  const std::optional<MountFacts> m = parse_mountinfo_line(
      "312 29 0:55 /export /mnt/cad\\040store rw,relatime shared:170 master:3 - nfs4 srv:/export\\040a "
      "rw,vers=4.1,rsize=1048576,local_lock=none,addr=10.0.0.1");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mount_id, 312u);
  EXPECT_EQ(m->mount_point, "/mnt/cad store");
  EXPECT_EQ(m->type, "nfs4");
  EXPECT_EQ(m->source, "srv:/export a");
  EXPECT_EQ(m->options, "rw,relatime,rw,vers=4.1,rsize=1048576,local_lock=none,addr=10.0.0.1");
  // No optional fields; a tab, a backslash and a line end in a mount point.
  const std::optional<MountFacts> n = parse_mountinfo_line("7 1 8:1 / /a\\011b\\134c\\012 rw - ext4 /dev/sda1 rw");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->mount_point, "/a\tb\\c\n");
  EXPECT_EQ(n->type, "ext4");
  for (const char* broken : {"", "x 1 8:1 / /a rw - ext4 /dev/sda1 rw", "7 1 8:1 / /a rw ext4 /dev/sda1 rw",
                             "7 1 8:1 / /a rw - ext4", "7 1 8:1 /"})
    EXPECT_FALSE(parse_mountinfo_line(broken)) << broken;
}

TEST(MountTable, AMountIsFoundByItsIdNotByItsPath) {
  // An overlay over the same mount point as the folder under it: only the
  // id tells them apart.
  const std::string table =
      "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "40 21 0:41 / /srv/store rw - fuse.sshfs cad@files:/store rw,user_id=0\n"
      "41 40 0:42 / /srv/store rw - overlay overlay rw,lowerdir=/a,upperdir=/b\n";
  ASSERT_TRUE(find_mount(table, 40));
  EXPECT_EQ(find_mount(table, 40)->type, "fuse.sshfs");
  EXPECT_EQ(find_mount(table, 41)->type, "overlay");
  EXPECT_FALSE(find_mount(table, 4));
}

TEST(MountTable, OptionsAreWholeWords) {
  EXPECT_EQ(mount_option("rw,nolock,vers=3", "nolock"), "");
  EXPECT_EQ(mount_option("rw,local_lock=posix", "local_lock"), "posix");
  EXPECT_FALSE(mount_option("rw,nolockx,xnolock", "nolock"));
  EXPECT_FALSE(mount_option("rw,local_locks=all", "local_lock"));
  EXPECT_FALSE(mount_option("", "nolock"));
}

TEST(MountVerdicts, EachTypeAndOptionGivesItsLockSharing) {
  struct Case {
    const char* type;
    const char* options;
    LockSharing want;
    bool server_inodes;
  };
  const Case cases[] = {
      {"ext4", "rw", LockSharing::shared, true},
      {"overlay", "rw,lowerdir=/a", LockSharing::shared, true},
      {"nfs4", "rw,vers=4.1,local_lock=none", LockSharing::shared, true},
      {"nfs4", "rw,vers=4.2,local_lock=flock", LockSharing::shared, true},
      {"nfs", "rw,vers=3,nolock,local_lock=all", LockSharing::not_shared, true},
      {"nfs", "rw,vers=3,local_lock=posix", LockSharing::not_shared, true},
      {"nfs4", "rw,local_lock=all", LockSharing::not_shared, true},
      // Under a lease a CIFS client keeps its locks to itself; its file
      // numbers are never the server's (it may stop using those at any time).
      {"cifs", "rw,vers=3.1.1,serverino,nolease", LockSharing::shared, false},
      {"cifs", "rw,vers=3.1.1,serverino", LockSharing::not_shared, false},
      {"cifs", "rw,vers=3.1.1,noserverino,nolease", LockSharing::shared, false},
      {"smb3", "rw,nobrl,nolease", LockSharing::not_shared, false},
      {"cifs", "rw,nobrl,noserverino", LockSharing::not_shared, false},
      {"fuse.sshfs", "rw,user_id=0", LockSharing::not_shared, false},
      {"fuse.rclone", "rw", LockSharing::not_shared, false},
      {"fuse.s3fs", "rw", LockSharing::not_shared, false},
      // Its client's caches are judged from its own account (below).
      {"fuse.glusterfs", "rw,allow_other", LockSharing::cannot_tell, true},
      {"fuse.ceph-fuse", "rw,allow_other", LockSharing::shared, true},
      {"ceph", "rw,name=admin", LockSharing::shared, true},
      {"fuseblk", "rw", LockSharing::shared, true},
      {"fuse.cephfs", "rw", LockSharing::cannot_tell, false},  // no such type: ceph-fuse reports fuse.ceph-fuse
      {"fuse.mystery", "rw", LockSharing::cannot_tell, false},
      {"fuse", "rw", LockSharing::cannot_tell, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.options);
    MountFacts m;
    m.type = c.type;
    m.options = c.options;
    const LockVerdict v = lock_verdict(m);
    EXPECT_EQ(v.sharing, c.want);
    EXPECT_FALSE(v.why.empty());
    EXPECT_EQ(inodes_from_server(m), c.server_inodes);
  }
}

// A GlusterFS client shares its locks, but with its caching translators or
// the kernel's caches on it shows a change another client made a moment
// ago as it was before (the next holder of a lock then writes over it).
TEST(LockVerdict, AGlusterFsClientThatAnswersFromItsCachesIsRefused) {
  const std::string bare_graph =
      "volume zv-client-0\n    type protocol/client\nend-volume\n"
      "volume zv-dht\n    type cluster/distribute\n    subvolumes zv-client-0\nend-volume\n";
  const std::string coherent =
      R"({ "Cmdlinestr": "glusterfs --fopen-keep-cache=off --entry-timeout=0 --attribute-timeout=0 /mnt/g" })";
  struct Case {
    const char* what;
    std::string graph;
    std::string command;
    LockSharing want;
    const char* named;  // a word the reason must hold
  };
  const Case cases[] = {
      {"coherent", bare_graph, coherent, LockSharing::shared, "no caches"},
      {"quick-read", bare_graph + "volume zv-quick-read\n    type performance/quick-read\nend-volume\n", coherent,
       LockSharing::not_shared, "quick-read"},
      {"md-cache", bare_graph + "volume zv-md-cache\n    type performance/md-cache\nend-volume\n", coherent,
       LockSharing::not_shared, "md-cache"},
      {"default mount", bare_graph, R"({ "Cmdlinestr": "glusterfs --volfile-server=s /mnt/g" })",
       LockSharing::not_shared, "fopen-keep-cache"},
      {"keep-cache on", bare_graph,
       R"({ "Cmdlinestr": "glusterfs --fopen-keep-cache=on --entry-timeout=0 --attribute-timeout=0 /mnt/g" })",
       LockSharing::not_shared, "fopen-keep-cache"},
      {"names cached", bare_graph,
       R"({ "Cmdlinestr": "glusterfs --fopen-keep-cache=false --entry-timeout=1 --attribute-timeout=0.0 /mnt/g" })",
       LockSharing::not_shared, "entry-timeout"},
      {"missing names cached", bare_graph,
       R"({ "Cmdlinestr": "glusterfs --fopen-keep-cache=off --entry-timeout=0 --attribute-timeout=0 --negative-timeout=2 /mnt/g" })",
       LockSharing::not_shared, "negative-timeout 2"},
      {"no account", "", "", LockSharing::cannot_tell, "cannot be told"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MountFacts m;
    m.type = "fuse.glusterfs";
    m.options = "rw,allow_other";
    m.client_graph = c.graph;
    m.client_command = c.command;
    const LockVerdict v = lock_verdict(m);
    EXPECT_EQ(v.sharing, c.want);
    EXPECT_EQ(v.stale_caches, c.want == LockSharing::not_shared);
    EXPECT_NE(v.why.find(c.named), std::string::npos) << v.why;
  }
}

TEST(MountOfAFolder, IsTheMountOfItsOwnDescriptor) {
  testing::TempDrive drive;
  Folder folder;
  ASSERT_EQ(host().open_folder("C:\\", &folder), HostError::ok);
  MountFacts m;
  ASSERT_EQ(folder.mount_facts(&m), HostError::ok);
  EXPECT_NE(m.mount_id, 0u);
  EXPECT_FALSE(m.type.empty());
  // The mount point holds the folder.
  EXPECT_EQ(drive.root().compare(0, m.mount_point.size(), m.mount_point), 0) << m.mount_point << " " << drive.root();
}

// A drive's root named through a link into a mount of its own (a file
// system mounted in a private user and mount namespace, in a child): its
// mount is the one the link leads to, whatever the path's text matches.
// Skipped where the host allows no such namespace.
TEST(MountOfAFolder, ADrivesRootThroughALinkIsOnTheMountTheLinkLeadsTo) {
  testing::TempDir dir;
  const std::string outer = mount_type_of_folder(dir.path());
  ASSERT_FALSE(outer.empty());
  const char* inner = outer == "tmpfs" ? "ramfs" : "tmpfs";
  const int status = testing::in_child([&] {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 2;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 2;
    const std::string mounted = dir.path() + "/m", link = dir.path() + "/drive";
    if (::mkdir(mounted.c_str(), 0700) != 0 || ::symlink("m", link.c_str()) != 0) return 3;
    if (::mount("none", mounted.c_str(), inner, 0, nullptr) != 0) return 2;
    if (mount_type_of_folder(link) != inner) return 4;
    if (mount_type_of_folder(dir.path()) != outer) return 5;
    return 0;
  });
  if (status == 2) GTEST_SKIP() << "no user and mount namespace for this user";
  EXPECT_EQ(status, 0) << "the link's mount was not found (3: no link made, 4: wrong type, 5: the folder's)";
}

TEST(NoReplaceRename, ItsFailureNamesTheCallsAndWhatTheFileSystemLacks) {
  const std::string text = no_replace_rename_text(EINVAL, EIO);
  EXPECT_EQ(text,
            "the file system has no rename that keeps an existing name (renameat2 with RENAME_NOREPLACE: Invalid "
            "argument) and no hard links to stand in for it (linkat: Input/output error)");
}

}  // namespace
}  // namespace zarn
