#include "platform/posix_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "platform/host.h"
#include "platform/posix_error.h"
#include "platform/posix_file.h"
#include "platform/testing/faulty_host.h"
#include "support/child_process.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::TempDrive;

File open_or_die(std::string_view path, unsigned flags) {
  File f;
  EXPECT_EQ(host().open(path, flags, &f), HostError::ok) << path;
  return f;
}

TEST(PosixHost, DrivePathsMapIntoTheDriveRootCaseInsensitively) {
  TempDrive drive('C');
  std::filesystem::create_directories(drive.path("DRAVIK/Grp1"));
  testing::write_host_file(drive.path("DRAVIK/Grp1/GROUPCTL.XXX"), std::string("abc"));

  FileInfo info;
  ASSERT_EQ(host().stat("c:\\dravik\\grp1\\groupctl.xxx", &info), HostError::ok);
  EXPECT_EQ(info.size, 3);
  std::string resolved;
  ASSERT_EQ(host().host_path("C:/dravik/GRP1/groupctl.xxx", &resolved), HostError::ok);
  EXPECT_EQ(resolved, drive.path("DRAVIK/Grp1/GROUPCTL.XXX"));

  // A new name is created exactly as given, inside the existing folders.
  File f = open_or_die("c:\\dravik\\grp1\\smith00.xxx", kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive);
  f.close();
  EXPECT_TRUE(testing::host_file_exists(drive.path("DRAVIK/Grp1/smith00.xxx")));
  // An exclusive create meets the existing file whatever its case.
  File again;
  EXPECT_EQ(host().open("C:\\DRAVIK\\GRP1\\SMITH00.XXX", kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &again),
            HostError::exists);
}

TEST(PosixHost, AnOpenForPlainFilesOnlyRefusesEverythingElseWithoutWaiting) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("plain.dat"), std::string("abc"));
  std::filesystem::create_directories(drive.path("folder.dat"));
  ASSERT_EQ(::mkfifo(drive.path("pipe.dat").c_str(), 0600), 0);
  Folder root;
  ASSERT_EQ(host().open_folder("c:\\", &root), HostError::ok);
  struct Case {
    const char* path;  // through the host; the folder is given its last name
    HostError answer;
  };
  const Case cases[] = {
      {"c:\\plain.dat", HostError::ok},
      {"c:\\folder.dat", HostError::is_directory},
      {"c:\\pipe.dat", HostError::not_regular},
      {"c:\\PIPE.DAT", HostError::not_regular},  // found without regard to case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A wait in an open would hang the child, which the alarm then ends.
    const int child = testing::in_child([&] {
      ::alarm(2);
      File f;
      const HostError by_path = host().open(c.path, kOpenRead | kOpenRegularOnly, &f);
      f.close();
      const std::string name = std::string(c.path).substr(3);
      const HostError in_folder = name == "PIPE.DAT" ? c.answer : root.open(name, kOpenRead | kOpenRegularOnly, &f);
      return (by_path == c.answer ? 0 : 1) | (in_folder == c.answer ? 0 : 2);
    });
    EXPECT_EQ(child, 0) << "1: the host's open, 2: the folder's, 99: it waited";
  }
}

TEST(PosixHost, AnOpenWithoutWaitFailsOnAPipeThatNobodyReads) {
  TempDrive drive('C');
  const std::string pipe = drive.path("pipe.msg");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int child = testing::in_child([] {
    ::alarm(2);
    File f;
    return host().open("c:\\pipe.msg", kOpenWrite | kOpenNoWait, &f) == HostError::ok ? 1 : 0;
  });
  EXPECT_EQ(child, 0) << "1: opened without a reader, 99: it waited";

  // With a reader it opens, and its writes wait for the reader as usual:
  // more than the pipe holds goes through whole.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  File f;
  ASSERT_EQ(host().open("c:\\pipe.msg", kOpenWrite | kOpenNoWait, &f), HostError::ok);
  const std::string bytes(256 * 1024, 'm');
  size_t received = 0;
  std::thread drain([&] {
    ::usleep(50 * 1000);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(reader, buffer, sizeof buffer);
      if (n > 0) received += static_cast<size_t>(n);
      else if (n == 0) break;
      else ::usleep(1000);
    }
  });
  EXPECT_EQ(f.write(bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
  f.close();
  drain.join();
  ::close(reader);
  EXPECT_EQ(received, bytes.size());
}

TEST(PosixHost, AFailedWriteSaysWhy) {
  TempDrive drive('C');
  File fresh = open_or_die("c:\\fresh.dat", kOpenWrite | kOpenCreate);
  EXPECT_EQ(fresh.write("ok", 2), 2);
  EXPECT_EQ(fresh.write_error_text(), "");
  File read_only = open_or_die("c:\\fresh.dat", kOpenRead);
  EXPECT_EQ(read_only.write("no", 2), -1);
  EXPECT_EQ(read_only.write_error_text(), std::strerror(EBADF));
}

// A close gives what the system's close answers: file systems that write
// back at close (NFS, SMB) report there what they could not write, and a
// file is written only once its close took it. A local disk refuses only a
// descriptor that is not open, which stands in for them here.
TEST(PosixHost, ACloseThatTheSystemRefusesFails) {
  const long limit = ::sysconf(_SC_OPEN_MAX);  // every open descriptor is below it
  ASSERT_GT(limit, 0);
  File file(std::make_unique<PosixFile>(static_cast<int>(limit)));
  EXPECT_NE(file.checkpoint(), HostError::ok);
  EXPECT_NE(file.close(), HostError::ok);
  EXPECT_EQ(file.close(), HostError::ok);  // closed once: nothing is left to close
}

TEST(PosixHost, AttributesUseTheSambaMapping) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("f.xxx"), std::string("x"));
  testing::set_host_file_mode(drive.path("f.xxx"), 0674);
  ASSERT_EQ(host().set_attributes("C:\\f.xxx", kAttrHidden | kAttrArchive), HostError::ok);
  EXPECT_EQ(testing::host_file_mode(drive.path("f.xxx")), 0765);  // u+w u+x o+x set, g+x cleared, read bits kept
  FileInfo info;
  ASSERT_EQ(host().stat("C:\\f.xxx", &info), HostError::ok);
  EXPECT_EQ(info.attributes, kAttrHidden | kAttrArchive);
  testing::set_host_file_mode(drive.path("f.xxx"), 0444);
  ASSERT_EQ(host().stat("C:\\f.xxx", &info), HostError::ok);
  EXPECT_EQ(info.attributes, kAttrReadOnly);
}

// The read-only attribute refuses every open for writing, whoever runs the
// program: root passes the kernel's own check, so the host makes it. Opens
// that only read, and the exclusive creation of a new name, are not affected.
TEST(PosixHost, AReadOnlyFileIsNotOpenedForWritingByAnyUser) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("f.xxx"), std::string("kept"));
  testing::set_host_file_mode(drive.path("f.xxx"), 0444);
  Folder folder;
  ASSERT_EQ(host().open_folder("c:\\", &folder), HostError::ok);
  struct Case {
    const char* what;
    unsigned flags;
  };
  const Case writes[] = {
      {"write", kOpenWrite},
      {"read and write", kOpenRead | kOpenWrite},
      {"create when missing", kOpenWrite | kOpenCreate},
      {"truncate", kOpenWrite | kOpenCreate | kOpenTruncate},
      {"append", kOpenWrite | kOpenAppend},
  };
  for (const Case& c : writes) {
    SCOPED_TRACE(c.what);
    File f;
    EXPECT_EQ(host().open("c:\\f.xxx", c.flags, &f), HostError::access_denied) << "by path";
    EXPECT_EQ(folder.open("f.xxx", c.flags, &f), HostError::access_denied) << "in the folder";
  }
  EXPECT_EQ(testing::read_host_file(drive.path("f.xxx")), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
  File reader;
  EXPECT_EQ(host().open("c:\\f.xxx", kOpenRead, &reader), HostError::ok);
  EXPECT_EQ(folder.open("f.xxx", kOpenRead, &reader), HostError::ok);
  // A new file made with the read-only mode is written through its handle.
  File made;
  ASSERT_EQ(folder.open("new.xxx", kOpenWrite | kOpenCreate | kOpenExclusive | kOpenMarked, &made), HostError::ok);
  EXPECT_EQ(made.write("x", 1), 1);
}

TEST(PosixHost, FindListsHiddenFilesAndFoldersOnlyWhenAsked) {
  TempDrive drive('C');
  std::filesystem::create_directories(drive.path("dravik/grp1"));
  std::filesystem::create_directories(drive.path("dravik/toolong"));
  testing::write_host_file(drive.path("dravik/abc"), std::string("x"));
  testing::write_host_file(drive.path("dravik/grp1/qv000001.xxx"), std::string("x"));
  testing::write_host_file(drive.path("dravik/grp1/qv000001.r01"), std::string("x"));
  host().set_attributes("C:\\dravik\\grp1\\qv000001.r01", kAttrHidden | kAttrArchive);

  std::vector<DirEntry> found;
  ASSERT_EQ(host().find("C:\\DRAVIK\\????.", kAttrDirectory | kAttrHidden | kAttrSystem, &found), HostError::ok);
  std::vector<std::string> names;
  for (auto& e : found) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "abc", "grp1"}));

  EXPECT_EQ(host().find("C:\\dravik\\grp1\\qv000001.r*", 0, &found), HostError::not_found);
  ASSERT_EQ(host().find("C:\\dravik\\grp1\\qv000001.r*", kAttrHidden, &found), HostError::ok);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "qv000001.r01");
}

using testing::in_child;

// A name that cannot be examined (here a symbolic link that loops) is a
// failed question: a search that meets it fails instead of leaving the name
// out, and a path through it is no "no such file".
TEST(PosixHost, ANameThatCannotBeExaminedFailsTheQuestion) {
  TempDrive drive('C');
  std::filesystem::create_directories(drive.path("grp1"));
  testing::write_host_file(drive.path("grp1/qv000001.xxx"), std::string("m"));
  std::filesystem::create_symlink("qv000001.r01", drive.path("grp1/qv000001.r01"));  // points at itself

  std::vector<DirEntry> found;
  EXPECT_EQ(host().find("c:\\grp1\\qv000001.r*", kAttrHidden, &found), HostError::io_error);
  EXPECT_TRUE(found.empty());
  FileInfo info;
  EXPECT_NE(host().stat("c:\\grp1\\qv000001.r01\\x", &info), HostError::not_found);
  // A folder's listing never follows a link, so the loop is no question
  // there: the name is listed as the link it is, not as a file.
  Folder folder;
  ASSERT_EQ(host().open_folder("c:\\grp1", &folder), HostError::ok);
  std::vector<FolderEntry> names;
  ASSERT_EQ(folder.list(&names), HostError::ok);
  const auto loop = std::find_if(names.begin(), names.end(), [](const FolderEntry& e) { return e.name == "qv000001.r01"; });
  ASSERT_NE(loop, names.end());
  EXPECT_TRUE(loop->is_link);
  EXPECT_FALSE(loop->is_regular);
}

// What others may put under a name in a shared folder: a link to a file
// outside it, a named pipe, a folder. No call through the folder, and no
// call of the host that must not follow a link, reaches the outside file,
// waits on the pipe or takes the folder for a file.
TEST(PosixHost, AFolderNeverFollowsALinkNorWaitsOnAPipe) {
  TempDrive drive('C');
  std::filesystem::create_directories(drive.path("grp1"));
  const std::string outside = drive.path("private.dat");
  testing::write_host_file(outside, std::string("not yours"));
  testing::set_host_file_mode(outside, 0640);
  std::filesystem::create_symlink(outside, drive.path("grp1/link.xxx"));
  ASSERT_EQ(::mkfifo(drive.path("grp1/pipe.xxx").c_str(), 0600), 0);
  std::filesystem::create_directories(drive.path("grp1/dir.xxx"));

  struct Planted {
    const char* name;
    HostError answer;  // of an open that must not follow or wait
  };
  const Planted planted[] = {
      {"link.xxx", HostError::is_link},
      {"pipe.xxx", HostError::not_regular},
      {"dir.xxx", HostError::is_directory},
  };
  struct Call {
    const char* what;
    std::function<HostError(Folder&, const std::string&)> call;
  };
  const Call calls[] = {
      {"read", [](Folder& f, const std::string& n) { File x; return f.open(n, kOpenRead, &x); }},
      {"read and write", [](Folder& f, const std::string& n) { File x; return f.open(n, kOpenRead | kOpenWrite, &x); }},
      {"write", [](Folder& f, const std::string& n) { File x; return f.open(n, kOpenWrite, &x); }},
      {"create or open",
       [](Folder& f, const std::string& n) { File x; return f.open(n, kOpenWrite | kOpenCreate | kOpenTruncate, &x); }},
      {"append", [](Folder& f, const std::string& n) { File x; return f.open(n, kOpenWrite | kOpenAppend, &x); }},
      {"with a sharing mode",
       [](Folder& f, const std::string& n) { File x; return f.open(n, kOpenRead | kOpenWrite | kOpenDenyReadWrite, &x); }},
      {"attributes", [](Folder& f, const std::string& n) {
         // A folder carries none: it is left as it is, which is no error.
         const HostError e = f.set_attributes(n, kAttrReadOnly);
         return n == "dir.xxx" && e == HostError::ok ? HostError::is_directory : e;
       }},
      {"the host's open", [](Folder&, const std::string& n) {
         File x;
         return host().open("c:\\grp1\\" + n, kOpenRead | kOpenWrite | kOpenNoLink | kOpenRegularOnly, &x);
       }},
      {"the host's attributes", [](Folder&, const std::string& n) {
         const HostError e = host().set_attributes("c:\\grp1\\" + n, kAttrReadOnly);
         return n == "dir.xxx" && e == HostError::ok ? HostError::is_directory : e;
       }},
  };
  for (const Planted& p : planted) {
    for (const Call& c : calls) {
      SCOPED_TRACE(std::string(p.name) + ", " + c.what);
      const int child = in_child([&] {
        ::alarm(2);
        Folder folder;
        if (host().open_folder("c:\\grp1", &folder) != HostError::ok) return 3;
        return c.call(folder, p.name) == p.answer ? 0 : 1;
      });
      EXPECT_EQ(child, 0) << "1: another answer, 99: it waited";
      EXPECT_EQ(testing::read_host_file(outside), std::vector<uint8_t>({'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'}));
      EXPECT_EQ(testing::host_file_mode(outside), 0640);
    }
  }

  // The listing and stat tell what each name is; none counts as a file.
  Folder folder;
  ASSERT_EQ(host().open_folder("c:\\grp1", &folder), HostError::ok);
  std::vector<FolderEntry> names;
  ASSERT_EQ(folder.list(&names), HostError::ok);
  for (const FolderEntry& e : names) {
    SCOPED_TRACE(e.name);
    EXPECT_FALSE(e.is_regular);
    EXPECT_EQ(e.is_link, e.name == "link.xxx");
    FileInfo info;
    ASSERT_EQ(folder.stat(e.name, &info), HostError::ok);
    EXPECT_FALSE(info.is_regular);
    EXPECT_EQ(info.is_link, e.name == "link.xxx");
  }
  // Removing and renaming act on the link, never on what it points to.
  ASSERT_EQ(folder.rename_new("link.xxx", "moved.xxx"), HostError::ok);
  ASSERT_EQ(folder.remove("moved.xxx"), HostError::ok);
  EXPECT_TRUE(testing::host_file_exists(outside));
  EXPECT_EQ(testing::host_file_mode(outside), 0640);

  // The folder itself is not opened through a link, nor through a link in
  // the place of a folder above it (below the drive's root none is
  // followed).
  std::filesystem::create_symlink(drive.path("grp1"), drive.path("grp2"));
  Folder through_link;
  EXPECT_EQ(host().open_folder("c:\\grp2", &through_link), HostError::is_link);
  EXPECT_EQ(host().open_folder("c:\\grp2\\", &through_link), HostError::is_link);
  std::filesystem::create_symlink(drive.path("."), drive.path("above"));
  EXPECT_EQ(host().open_folder("c:\\above\\grp1", &through_link), HostError::is_link);
}

// A file that a folder's exclusive create makes is a new plain file: a name
// there already (a planted link, a file) is never opened instead.
TEST(PosixHost, AFolderCreateIsExclusiveAtTheHost) {
  TempDrive drive('C');
  const std::string outside = drive.path("private.dat");
  testing::write_host_file(outside, std::string("x"));
  std::filesystem::create_symlink(outside, drive.path("link.xxx"));
  std::filesystem::create_symlink(drive.path("nowhere"), drive.path("dangling.xxx"));
  testing::write_host_file(drive.path("plain.xxx"), std::string("y"));
  Folder root;
  ASSERT_EQ(host().open_folder("c:\\", &root), HostError::ok);
  for (const char* name : {"link.xxx", "dangling.xxx", "plain.xxx"}) {
    SCOPED_TRACE(name);
    File f;
    EXPECT_EQ(root.open(name, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenMarked, &f),
              HostError::exists);
  }
  EXPECT_FALSE(testing::host_file_exists(drive.path("nowhere")));
  EXPECT_EQ(testing::read_host_file(outside), std::vector<uint8_t>({'x'}));
}

TEST(PosixHost, SharingModeHoldsAgainstOtherProcessesAndRemoval) {
  TempDrive drive('C');
  const char* lock = "C:\\lock.xxx";
  File held = open_or_die(lock, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDenyReadWrite);

  // Another process can neither open it with a sharing mode nor remove it.
  EXPECT_EQ(in_child([&] {
              File f;
              return host().open(lock, kOpenRead | kOpenWrite | kOpenDenyReadWrite, &f) == HostError::locked ? 0 : 1;
            }),
            0);
  EXPECT_EQ(in_child([&] { return host().remove_lock_file(lock) == HostError::locked ? 0 : 1; }), 0);
  // Nor can this process through a second handle.
  EXPECT_EQ(host().remove_lock_file(lock), HostError::locked);
  EXPECT_TRUE(testing::host_file_exists(drive.path("lock.xxx")));

  held.close();
  EXPECT_EQ(host().remove_lock_file(lock), HostError::ok);
}

TEST(PosixHost, FileOfADeadHolderCanBeRemoved) {
  TempDrive drive('C');
  const char* lock = "C:\\lock.xxx";
  // A holder may die while its file carries the read-only attribute.
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "writable");
    EXPECT_EQ(in_child([&] {
                File f;
                if (host().open(lock, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDenyReadWrite, &f) !=
                    HostError::ok)
                  return 1;
                if (read_only && host().set_attributes(lock, kAttrReadOnly) != HostError::ok) return 2;
                _exit(0);  // dies holding it
              }),
              0);
    EXPECT_TRUE(testing::host_file_exists(drive.path("lock.xxx")));
    EXPECT_EQ(host().remove_lock_file(lock), HostError::ok);
    EXPECT_FALSE(testing::host_file_exists(drive.path("lock.xxx")));
  }
}

// On the file servers a store lives on, a stale handle, a full table of
// open files, a cross-device rename and a timed-out server each keep their
// own cause and the words the C library gives it.
TEST(PosixErrors, EachCauseKeepsItsOwnKindAndWords) {
  const int kept_apart[] = {ENOENT, EEXIST, EACCES, EISDIR, ENOTEMPTY, ENOSPC, ENOMEM, EINVAL, EAGAIN,
                            EIO,    ESTALE, EXDEV,  EMFILE, EFBIG,     EBUSY,  ETIMEDOUT};
  std::vector<HostError> kinds;
  for (const int e : kept_apart) {
    SCOPED_TRACE(std::strerror(e));
    const HostError kind = from_errno(e);
    EXPECT_STREQ(host_error_text(kind), std::strerror(e));
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kind), 0);
    kinds.push_back(kind);
  }
  // Both tables of open files read the same.
  EXPECT_EQ(from_errno(ENFILE), from_errno(EMFILE));
}

std::string file_text(const std::string& host_path) {
  auto bytes = testing::read_host_file(host_path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> folder_names(const std::string& host_folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(host_folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A lock file that another process has open without any lock (as smbd holds
// the file that a client of a share has open) is in use and is not removed.
// Any other file goes whatever holds it open: the reader keeps its bytes.
TEST(PosixHost, OnlyALockFileRemovalLeavesAFileThatAnotherProcessHasOpen) {
  TempDrive drive('C');
  const std::string file = drive.path("lock.xxx");
  const std::string client_text("CLIENT\0", 7);
  struct Case {
    const char* what;
    int open_flags;
    int mode;
  };
  const Case cases[] = {
      {"open for reading", O_RDONLY, 0644},
      {"open for writing", O_RDWR, 0644},
      {"read-only file open for reading", O_RDONLY, 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_host_file(file, client_text);
    testing::set_host_file_mode(file, c.mode);
    {
      testing::OpenInOtherProcess client(file, c.open_flags);
      ASSERT_TRUE(client.opened());
      EXPECT_EQ(host().remove_lock_file("C:\\lock.xxx"), HostError::locked);
      EXPECT_EQ(file_text(file), client_text);
      Folder root;
      ASSERT_EQ(host().open_folder("C:\\", &root), HostError::ok);
      EXPECT_EQ(root.remove_lock_file("lock.xxx"), HostError::locked);
      EXPECT_EQ(file_text(file), client_text);
    }
    // Closed there: nothing keeps it any more.
    EXPECT_EQ(host().remove_lock_file("C:\\lock.xxx"), HostError::ok);
    EXPECT_FALSE(testing::host_file_exists(file));

    // Any other removal, by path or in a folder, does not wait for readers.
    for (bool in_folder : {false, true}) {
      SCOPED_TRACE(in_folder ? "in a folder" : "by path");
      const std::string other = drive.path("qv000001.xxx");
      testing::write_host_file(other, client_text);
      testing::set_host_file_mode(other, c.mode);
      testing::OpenInOtherProcess reader(other, c.open_flags);
      ASSERT_TRUE(reader.opened());
      Folder root;
      ASSERT_EQ(host().open_folder("C:\\", &root), HostError::ok);
      EXPECT_EQ(in_folder ? root.remove("qv000001.xxx") : host().remove("C:\\qv000001.xxx"), HostError::ok);
      EXPECT_FALSE(testing::host_file_exists(other));
    }
  }
}

// A removal takes a link itself, never what it points to, and refuses a
// folder.
TEST(PosixHost, RemovalTakesALinkItselfAndRefusesAFolder) {
  TempDrive drive('C');
  const std::string target = drive.path("target.xxx");
  testing::write_host_file(target, std::string("kept"));
  std::filesystem::create_symlink(target, drive.path("link.xxx"));
  std::filesystem::create_directory(drive.path("sub"));
  Folder root;
  ASSERT_EQ(host().open_folder("C:\\", &root), HostError::ok);
  EXPECT_EQ(root.remove("link.xxx"), HostError::ok);
  EXPECT_FALSE(std::filesystem::is_symlink(drive.path("link.xxx")));
  EXPECT_EQ(file_text(target), "kept");
  std::filesystem::create_symlink(target, drive.path("link.xxx"));
  EXPECT_EQ(host().remove("C:\\link.xxx"), HostError::ok);
  EXPECT_EQ(file_text(target), "kept");
  EXPECT_EQ(root.remove("sub"), HostError::is_directory);
  EXPECT_EQ(host().remove("C:\\sub"), HostError::is_directory);
  EXPECT_TRUE(std::filesystem::is_directory(drive.path("sub")));
}

// This process's own handles do not keep a file: the store removes files it
// still has open.
TEST(PosixHost, OwnOpenHandlesDoNotKeepAFile) {
  TempDrive drive('C');
  File writer = open_or_die("C:\\f.xxx", kOpenRead | kOpenWrite | kOpenCreate);
  File reader = open_or_die("C:\\f.xxx", kOpenRead);
  EXPECT_EQ(host().remove("C:\\f.xxx"), HostError::ok);
  EXPECT_FALSE(testing::host_file_exists(drive.path("f.xxx")));
  EXPECT_EQ(writer.write("x", 1), 1);
}

// A POSIX host that runs one step of a test at the moment between the open
// of a file and its lock, in a sharing-mode open and in a removal.
class SteppingHost : public PosixHost {
 public:
  std::function<void()> step;

 protected:
  void between_open_and_lock(const std::string&) override {
    if (auto s = std::exchange(step, nullptr)) s();
  }
};

constexpr unsigned kNewLock = kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDenyReadWrite;

TEST(PosixHost, AHolderWhoseNameWasReplacedBeforeItsLockHoldsNothing) {
  TempDrive drive('C');
  const std::string file = drive.path("lock.xxx");
  const std::string other("OTHER\0", 6);
  struct Case {
    const char* what;
    bool existed;
    unsigned flags;
    HostError result;
  };
  const Case cases[] = {
      // A new lock file gets its name only once locked: the name is taken.
      {"created", false, kNewLock, HostError::exists},
      {"opened", true, kOpenRead | kOpenWrite | kOpenDenyReadWrite, HostError::locked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.existed) testing::write_host_file(file, std::string("STALE\0", 6));
    SteppingHost stepping;
    // A remover takes the name away, and another file is made under it.
    stepping.step = [&] {
      std::filesystem::remove(file);
      testing::write_host_file(file, other);
    };
    File f;
    EXPECT_EQ(stepping.open("C:\\lock.xxx", c.flags, &f), c.result);
    EXPECT_FALSE(f.is_open());
    EXPECT_FALSE(stepping.step);  // the step ran
    EXPECT_EQ(file_text(file), other);
    EXPECT_EQ(folder_names(drive.root()), std::vector<std::string>{"lock.xxx"});
    std::filesystem::remove(file);
  }
}

// A program on another machine cannot see this machine's opens: to it, a
// file under the lock's name that nobody has locked is a stale lock, which
// it removes. A new lock file never stands under its name unlocked.
TEST(PosixHost, ANewLockFileStandsUnderItsNameOnlyOnceLocked) {
  TempDrive drive('C');
  const std::string file = drive.path("lock.xxx");
  SteppingHost stepping;
  bool removed = false;
  stepping.step = [&] {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) removed = ::unlink(file.c_str()) == 0;
    ::close(fd);
  };
  File f;
  ASSERT_EQ(stepping.open("C:\\lock.xxx", kNewLock, &f), HostError::ok);
  EXPECT_FALSE(stepping.step);  // the step ran
  EXPECT_FALSE(removed);
  EXPECT_EQ(f.write("NEW", 4), 4);
  EXPECT_EQ(file_text(file), std::string("NEW\0", 4));
  // Held under its name, and nothing else left in the folder.
  File second;
  EXPECT_EQ(host().open("C:\\lock.xxx", kOpenRead | kOpenWrite | kOpenDenyReadWrite, &second), HostError::locked);
  EXPECT_EQ(folder_names(drive.root()), std::vector<std::string>{"lock.xxx"});
}

TEST(PosixHost, ARemoverLeavesTheFileThatReplacedTheOneItOpened) {
  TempDrive drive('C');
  const std::string file = drive.path("lock.xxx");
  testing::write_host_file(file, std::string("STALE\0", 6));
  SteppingHost stepping;
  // Another remover takes the stale file away, and a new holder makes its own.
  File holder;
  stepping.step = [&] {
    std::filesystem::remove(file);
    EXPECT_EQ(host().open("C:\\lock.xxx", kNewLock, &holder), HostError::ok);
    EXPECT_EQ(holder.write("NEW", 4), 4);
  };
  EXPECT_EQ(stepping.remove_lock_file("C:\\lock.xxx"), HostError::locked);
  EXPECT_FALSE(stepping.step);
  EXPECT_TRUE(holder.is_open());
  EXPECT_EQ(file_text(file), std::string("NEW\0", 4));
}

TEST(PosixHost, CodePageAndNetworkDrivesFromTheEnvironment) {
  TempDrive drive('N');
  // A host of its own for each environment: a host reads the code page once.
  {
    testing::ScopedEnv cp("ZARN_CODEPAGE", "850");
    PosixHost fresh;
    int n = 0;
    ASSERT_TRUE(fresh.global_code_page(&n));
    EXPECT_EQ(n, 850);
  }
  {
    testing::ScopedEnv cp("ZARN_CODEPAGE", "abc");
    PosixHost fresh;
    int n = 0;
    EXPECT_FALSE(fresh.global_code_page(&n));
  }
  testing::ScopedEnv net("ZARN_NETWORK_DRIVES", "nm");
  EXPECT_EQ(host().drive_kind('N'), DriveKind::network);
  EXPECT_EQ(host().drive_kind('1'), DriveKind::unknown);
  EXPECT_EQ(host().local_time_text().size(), 25u);  // 24 characters and the line end
}

// The environment is read at the first question only; the host keeps that
// answer, also "none", while the environment changes under it.
TEST(PosixHost, ReadsTheCodePageFromTheEnvironmentOnce) {
  struct Case {
    std::optional<std::string> first, later;
    std::optional<int> answer;
  };
  const Case cases[] = {
      {"850", "437", 850},
      {"850", std::nullopt, 850},
      {std::nullopt, "850", std::nullopt},
      {"x", "850", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first.value_or("(unset)") + " then " + c.later.value_or("(unset)"));
    PosixHost fresh;
    const auto ask = [&fresh](const std::optional<std::string>& value) -> std::optional<int> {
      testing::ScopedEnv cp("ZARN_CODEPAGE", value);
      int n = 0;
      if (!fresh.global_code_page(&n)) return std::nullopt;
      return n;
    };
    EXPECT_EQ(ask(c.first), c.answer);
    EXPECT_EQ(ask(c.later), c.answer);
  }
}

TEST(PosixHost, LocaleCharacterSetFromTheEnvironment) {
  struct Case {
    const char* lc_all;
    const char* lang;
    bool utf8;
  };
  const Case kCases[] = {
      {"C.UTF-8", "C", true},
      {"C", "C.UTF-8", false},        // LC_ALL rules over LANG
      {nullptr, "C.UTF-8", true},
      {nullptr, "C", false},
      {"xx_NOWHERE.UTF-8", nullptr, true},  // a locale the system lacks: its name tells
      {"xx_NOWHERE.ISO-8859-1", nullptr, false},
  };
  const auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lang ? c.lang : "-"));
    testing::ScopedEnv all("LC_ALL", value(c.lc_all));
    testing::ScopedEnv ctype("LC_CTYPE", std::nullopt);
    testing::ScopedEnv lang("LANG", value(c.lang));
    EXPECT_EQ(host().locale_is_utf8(), c.utf8);
  }
}

TEST(PosixHost, TheModificationTimeIsLocalTime) {
  TempDrive drive('C');
  testing::write_host_file(drive.path("lock.xxx"), std::string("SMITH"));
  {
    testing::ScopedEnv tz("TZ", "UTC0");
    ::tzset();
    // 2026-12-22 09:10:04 UTC.
    const struct timespec times[2] = {{1797930604, 0}, {1797930604, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, drive.path("lock.xxx").c_str(), times, 0), 0);
    std::string text;
    ASSERT_EQ(host().modified_time_text("c:\\LOCK.XXX", &text), HostError::ok);
    EXPECT_EQ(text, "2026-12-22 09:10:04");
    EXPECT_EQ(host().modified_time_text("c:\\none.xxx", &text), HostError::not_found);
  }
  ::tzset();
}

TEST(PosixHost, OnlyATerminalIsATerminal) {
  // The test's own streams may be anything; a child's are what it is given.
  const int status = testing::in_child([] {
    int ends[2];
    if (::pipe(ends) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) return 2;
    return host().is_terminal(ConsoleStream::out) ? 1 : 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(FaultyHost, FailsTheChosenCallAndShortensWrites) {
  TempDrive drive('C');
  FaultyHost faulty(host());
  ScopedHost use(&faulty);

  faulty.short_writes_matching("short");
  File f = open_or_die("C:\\short.bin", kOpenWrite | kOpenCreate);
  EXPECT_EQ(f.write("abcd", 4), 3);
  f.close();
  EXPECT_EQ(testing::read_host_file(drive.path("short.bin")).size(), 3u);

  faulty.fail_call(2);  // the open passes, the read fails
  File g = open_or_die("C:\\short.bin", kOpenRead);
  char buf[8];
  EXPECT_EQ(g.read(buf, 8), -1);
  EXPECT_TRUE(faulty.failed());
  EXPECT_EQ(g.read(buf, 8), 3);

  faulty.fail_allocations(true);
  EXPECT_FALSE(host().allocate(16));
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// What the host makes in a folder gets the group's read and write when the
// folder's group may write there, whatever the maker's creation mask took,
// so that another member can change it; never the group's execute bit (the
// system attribute). A file for members only gives others nothing.
TEST(PosixHost, WhatIsMadeInAGroupWritableFolderTheGroupMayChange) {
  enum class Make { host_open, host_open_no_others, folder_open, folder_open_marked, make_dir };
  struct Case {
    const char* what;
    unsigned umask;
    int folder_mode;
    Make make;
    int want;
  };
  const Case cases[] = {
      {"file, shared folder, umask 022", 022, 02775, Make::host_open, 0664},
      {"file, folder of its owner, umask 022", 022, 0755, Make::host_open, 0644},
      {"file, shared folder, umask 002", 002, 02775, Make::host_open, 0664},
      {"file, shared folder, umask 077", 077, 02770, Make::host_open, 0660},
      {"members' file, shared folder", 022, 02775, Make::host_open_no_others, 0660},
      {"members' file, folder of its owner", 022, 0755, Make::host_open_no_others, 0640},
      {"file in a folder, shared folder", 022, 02775, Make::folder_open, 0664},
      {"marked file, shared folder", 022, 02775, Make::folder_open_marked, 0765},
      {"marked file, folder of its owner", 022, 0755, Make::folder_open_marked, 0745},
      {"folder, shared folder", 022, 02775, Make::make_dir, 02775},
      {"folder, folder of its owner", 022, 0755, Make::make_dir, 0755},
  };
  TempDrive drive('C');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedUmask mask(c.umask);
    PosixHost fresh;  // reads the creation mask as a program starting now does
    ScopedHost use(&fresh);
    const std::string folder = drive.path("shared");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.folder_mode)), 0);
    const unsigned create = kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive;
    File file;
    Folder open_folder;
    switch (c.make) {
      case Make::host_open: ASSERT_EQ(host().open("C:\\shared\\made", create, &file), HostError::ok); break;
      case Make::host_open_no_others:
        ASSERT_EQ(host().open("C:\\shared\\made", create | kOpenNoOthers, &file), HostError::ok);
        break;
      case Make::folder_open:
      case Make::folder_open_marked:
        ASSERT_EQ(host().open_folder("C:\\shared", &open_folder), HostError::ok);
        ASSERT_EQ(open_folder.open("made", create | (c.make == Make::folder_open_marked ? kOpenMarked : 0u), &file),
                  HostError::ok);
        break;
      case Make::make_dir: ASSERT_EQ(host().make_dir("C:\\shared\\made"), HostError::ok); break;
    }
    file.close();
    const int made = testing::host_file_mode(drive.path("shared/made"));
    EXPECT_EQ(made, c.want) << std::oct << "made 0" << made << ", wanted 0" << c.want;
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace zarn
