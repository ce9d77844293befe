#include "store/group_lock.h"
#include "store/lock_side_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/testing/file_wrapper.h"
#include "platform/testing/faulty_host.h"
#include "support/child_process.h"
#include "support/client_host.h"
#include "support/other_user.h"
#include "support/skips.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::host_file_exists;
using testing::read_host_file;
using testing::ScopedEnv;
using testing::TempDrive;

StoreLocation location(char drive, const char* group) {
  StoreLocation l;
  l.drive[0] = drive;
  std::snprintf(l.group, sizeof l.group, "%s", group);
  return l;
}

std::string file_text(const std::string& host_path) {
  auto bytes = read_host_file(host_path);
  return std::string(bytes.begin(), bytes.end());
}

// Drive N, a network drive or a local one, with the group GRP1 and one file
// in it, so that an unlock does not take the group directory away. The lock
// is the same on both.
class LockedGroup : public ::testing::TestWithParam<bool> {
 protected:
  LockedGroup()
      : drive_('N'),
        network_("ZARN_NETWORK_DRIVES", GetParam() ? std::optional<std::string>("N") : std::nullopt),
        name_("NAME", "SMITH"),
        lower_("name", std::nullopt) {
    testing::write_host_file(drive_.path("dravik/grp1/groupctl.xxx"), std::string(832, ' '));
  }
  std::string lock_file() const { return drive_.path("dravik/grp1/lock.xxx"); }
  bool lock_file_read_only() const { return (testing::host_file_mode(lock_file()) & 0200) == 0; }

  TempDrive drive_;
  ScopedEnv network_;
  ScopedEnv name_;
  ScopedEnv lower_;
  StoreLocation grp1_ = location('N', "GRP1");
};

INSTANTIATE_TEST_SUITE_P(Drives, LockedGroup, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Network" : "Local"; });

TEST_P(LockedGroup, LockHoldsTheIdentityUntilUnlocked) {
  LockHandle handle;
  ASSERT_EQ(lock_group(grp1_, &handle, 0), Status::ok);
  ASSERT_TRUE(handle.held());
  EXPECT_EQ(is_local_drive('N'), std::optional<bool>(!GetParam()));
  EXPECT_EQ(file_text(lock_file()), std::string("SMITH\0", 6));
  // Held, the file is read-only; the holder's handle still writes it.
  EXPECT_TRUE(lock_file_read_only());
  EXPECT_EQ(handle.file.seek(0, Whence::end), 6);
  EXPECT_EQ(handle.file.write("", 1), 1);
  EXPECT_EQ(handle.file.truncate(6), HostError::ok);

  EXPECT_EQ(unlock_group(grp1_, &handle), Status::ok);
  EXPECT_FALSE(handle.held());
  EXPECT_FALSE(host_file_exists(lock_file()));
  EXPECT_TRUE(host_file_exists(drive_.path("dravik/grp1/groupctl.xxx")));
  EXPECT_EQ(unlock_group(grp1_, &handle), Status::failed);  // nothing held any more
}

TEST_P(LockedGroup, GroupLockIsReleasedWhenItGoes) {
  {
    GroupLock lock;
    ASSERT_EQ(lock.take(resolve_target(grp1_)), Status::ok);
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(host_file_exists(lock_file()));
  }
  EXPECT_FALSE(host_file_exists(lock_file()));
}

TEST_P(LockedGroup, GroupLockReleasedByHandLeavesTheNextHolderAlone) {
  GroupLock next;
  {
    GroupLock first;
    ASSERT_EQ(first.take(resolve_target(grp1_)), Status::ok);
    EXPECT_EQ(next.take(resolve_target(grp1_)), Status::failed);
    EXPECT_EQ(first.release(), Status::ok);
    EXPECT_FALSE(first.held());
    EXPECT_EQ(first.release(), Status::failed);  // nothing held any more
    ASSERT_EQ(next.take(resolve_target(grp1_)), Status::ok);
  }
  // The first owner's end did not touch the lock the next one holds.
  EXPECT_TRUE(next.held());
  EXPECT_EQ(file_text(lock_file()), std::string("SMITH\0", 6));
}

TEST_P(LockedGroup, IdentityFromNameThenLowerNameThenTheTime) {
  struct Case {
    std::optional<std::string> upper, lower;
    std::string want;  // empty: the time text
  };
  const std::string long_name(100, 'Q');
  const Case cases[] = {
      {"A", "b", "A"},
      {std::nullopt, "lower user", "lower user"},
      {std::string(79, 'X'), std::nullopt, std::string(79, 'X')},
      {long_name, std::nullopt, std::string(79, 'Q')},  // cut to the 79 the buffer holds
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    ScopedEnv upper("NAME", c.upper);
    ScopedEnv lower("name", c.lower);
    LockHandle handle;
    ASSERT_EQ(lock_group(grp1_, &handle, 0), Status::ok);
    std::string held = file_text(lock_file());
    if (c.want.empty()) {
      // "Tue Dec 22 01:06:27 2026\n" and the terminator.
      ASSERT_EQ(held.size(), 26u);
      EXPECT_EQ(held[24], '\n');
      EXPECT_EQ(held[25], '\0');
      EXPECT_EQ(held[3], ' ');
    } else {
      EXPECT_EQ(held, c.want + std::string(1, '\0'));
    }
    EXPECT_EQ(unlock_group(grp1_, &handle), Status::ok);
  }
}

TEST_P(LockedGroup, TheHolderInAnotherProcessIsReadAndKeepsItsLock) {
  struct Case {
    std::optional<std::string> name;
    std::string want;  // empty: the time text without its line end
  };
  const Case cases[] = {
      {"SMITH", "SMITH"},
      {std::string(79, 'X'), std::string(79, 'X')},
      {"CR LF\r\n", "CR LF"},
      {std::nullopt, ""},
  };
  std::optional<ScopedEnv> tz(std::in_place, "TZ", "UTC0");
  ::tzset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? *c.name : "no NAME");
    ScopedEnv upper("NAME", c.name);
    testing::HeldInOtherProcess holder([this] {
      static LockHandle handle;  // held until the other process ends
      return lock_group(grp1_, &handle, 0) == Status::ok;
    });
    ASSERT_TRUE(holder.started());
    // 2026-12-22 09:10:04 UTC.
    const struct timespec times[2] = {{1797930604, 0}, {1797930604, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, lock_file().c_str(), times, 0), 0);

    std::optional<LockHolder> held_by;
    ASSERT_EQ(read_lock_holder(resolve_target(grp1_), &held_by), Status::ok);
    ASSERT_TRUE(held_by.has_value());
    const LockHolder& read = *held_by;
    if (c.want.empty()) {
      const std::string held = file_text(lock_file());
      ASSERT_EQ(held.size(), 26u);
      EXPECT_EQ(read.identity, held.substr(0, 24));
    } else {
      EXPECT_EQ(read.identity, c.want);
    }
    EXPECT_EQ(read.since, "2026-12-22 09:10:04");

    // Reading neither took the lock nor removed it.
    LockHandle mine;
    EXPECT_EQ(lock_group(grp1_, &mine, 0), Status::failed);
    EXPECT_TRUE(host_file_exists(lock_file()));
    holder.release();
    ASSERT_EQ(lock_group(grp1_, &mine, 0), Status::ok);
    EXPECT_EQ(unlock_group(grp1_, &mine), Status::ok);
  }
  std::optional<LockHolder> none;
  EXPECT_EQ(read_lock_holder(resolve_target(grp1_), &none), Status::ok);
  EXPECT_FALSE(none.has_value());
  tz.reset();
  ::tzset();
}

TEST_P(LockedGroup, HeldLockRefusesFourAttemptsAndSurvives) {
  LockHandle first;
  ASSERT_EQ(lock_group(grp1_, &first, 0), Status::ok);

  ScopedEnv other("NAME", "JONES");
  LockHandle second;
  EXPECT_EQ(lock_group(grp1_, &second, 0), Status::failed);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(file_text(lock_file()), std::string("SMITH\0", 6));

  EXPECT_EQ(unlock_group(grp1_, &first), Status::ok);
  EXPECT_EQ(lock_group(grp1_, &second, 0), Status::ok);
  EXPECT_EQ(file_text(lock_file()), std::string("JONES\0", 6));
  EXPECT_EQ(unlock_group(grp1_, &second), Status::ok);
}

using testing::in_child;

// A file of the host whose close runs a step of another program at once.
class HookedFile : public FileWrapper {
 public:
  HookedFile(File inner, std::function<void()> after_close)
      : FileWrapper(std::move(inner)), after_(std::move(after_close)) {}
  HostError close() override {
    const HostError e = FileWrapper::close();
    if (after_) after_();
    return e;
  }

 private:
  std::function<void()> after_;
};

// The next holder takes the lock in the moment between the first holder's
// close of its lock file and the rest of its unlock.
class NextHolderAtClose : public HostWrapper {
 public:
  NextHolderAtClose(Host& target, StoreLocation group) : HostWrapper(target), group_(group) {}
  HostError open(std::string_view path, unsigned flags, File* out) override {
    File inner;
    const HostError e = target_.open(path, flags, &inner);
    if (e != HostError::ok || !armed_ || path.find("lock.xxx") == std::string_view::npos) {
      *out = std::move(inner);
      return e;
    }
    armed_ = false;
    *out = File(std::make_unique<HookedFile>(std::move(inner), [this] {
      taken_ = lock_group(group_, &next_, 0) == Status::ok;
    }));
    return e;
  }
  void arm() { armed_ = true; }
  bool taken() const { return taken_; }
  LockHandle& next() { return next_; }

 private:
  StoreLocation group_;
  bool armed_ = false;
  bool taken_ = false;
  LockHandle next_;
};

// The unlock clears the read-only mark through its own handle before it
// lets the file go: the next holder's lock file, under the same name a
// moment later, keeps its mark and its lock.
TEST_P(LockedGroup, TheUnlockLeavesTheNextHoldersMarkAlone) {
  NextHolderAtClose racing(host(), grp1_);
  ScopedHost use(&racing);
  LockHandle first;
  racing.arm();
  ASSERT_EQ(lock_group(grp1_, &first, 0), Status::ok);
  EXPECT_EQ(unlock_group(grp1_, &first), Status::ok);
  ASSERT_TRUE(racing.taken());
  EXPECT_TRUE(host_file_exists(lock_file()));
  EXPECT_TRUE(lock_file_read_only());
  EXPECT_EQ(unlock_group(grp1_, &racing.next()), Status::ok);
  EXPECT_FALSE(host_file_exists(lock_file()));
}

TEST_P(LockedGroup, LockOfADeadHolderIsTakenOverOnTheFirstAttempt) {
  // The counted calls of a lock taken over, on the first attempt, from a
  // lock file that nobody holds (on a free group the look for the lock's
  // name costs more: every spelling of it is asked for) ...
  FaultyHost faulty(host());
  ScopedHost use(&faulty);
  LockHandle handle;
  testing::write_host_file(lock_file(), std::string("STALE\0", 6));
  faulty.reset_count();
  ASSERT_EQ(lock_group(grp1_, &handle, 0), Status::ok);
  const int64_t one_attempt = faulty.calls();
  EXPECT_EQ(unlock_group(grp1_, &handle), Status::ok);

  // ... and of one taken over from a holder that died holding it.
  ASSERT_EQ(in_child([&] {
              ScopedEnv dead("NAME", "DEAD");
              LockHandle h;
              if (lock_group(grp1_, &h, 0) != Status::ok) return 1;
              _exit(0);  // ends without unlocking
            }),
            0);
  ASSERT_EQ(file_text(lock_file()), std::string("DEAD\0", 5));
  ASSERT_TRUE(lock_file_read_only());  // as the dead holder left it

  faulty.reset_count();
  ASSERT_EQ(lock_group(grp1_, &handle, 0), Status::ok);
  EXPECT_EQ(faulty.calls(), one_attempt);
  EXPECT_EQ(file_text(lock_file()), std::string("SMITH\0", 6));
  EXPECT_EQ(unlock_group(grp1_, &handle), Status::ok);
}

// A lock file in another spelling (a DOS program through a share makes
// LOCK.XXX) is the group's lock: held, it keeps the group locked; left
// behind, it is taken over, and no second lock file is made beside it.
TEST_P(LockedGroup, TheLockInAnotherSpellingIsTheLock) {
  for (const char* spelling : {"LOCK.XXX", "Lock.xxX"}) {
    SCOPED_TRACE(spelling);
    const std::string other = drive_.path(std::string("dravik/grp1/") + spelling);
    {
      testing::HeldInOtherProcess holder([&] {
        static File held;
        return host().open(std::string("N:\\DRAVIK\\GRP1\\") + spelling,
                           kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenDenyReadWrite,
                           &held) == HostError::ok;
      });
      ASSERT_TRUE(holder.started());
      LockHandle handle;
      EXPECT_EQ(lock_group(grp1_, &handle, 0), Status::failed);
      EXPECT_FALSE(handle.held());
      EXPECT_FALSE(std::filesystem::exists(lock_file()));
    }
    ASSERT_TRUE(std::filesystem::exists(other));  // left behind by its holder
    LockHandle handle;
    ASSERT_EQ(lock_group(grp1_, &handle, 0), Status::ok);
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(file_text(lock_file()), std::string("SMITH\0", 6));
    EXPECT_EQ(unlock_group(grp1_, &handle), Status::ok);
  }
}

TEST_P(LockedGroup, LiveHolderInAnotherProcessKeepsItsLock) {
  LockHandle mine;
  ASSERT_EQ(lock_group(grp1_, &mine, 0), Status::ok);
  EXPECT_EQ(in_child([&] {
              LockHandle h;
              return lock_group(grp1_, &h, 0) == Status::failed && !h.held() ? 0 : 1;
            }),
            0);
  EXPECT_EQ(file_text(lock_file()), std::string("SMITH\0", 6));
  EXPECT_EQ(unlock_group(grp1_, &mine), Status::ok);
}

// A lock file that another process has open (smbd holds it open for a client
// of a share that took the group's lock) is no stale file: the lock cannot be
// taken, and the file stays.
TEST_P(LockedGroup, LockFileOpenInAnotherProcessIsNotTakenOver) {
  const std::string client("CLIENT\0", 7);
  testing::write_host_file(lock_file(), client);
  {
    testing::OpenInOtherProcess server(lock_file(), O_RDWR);
    ASSERT_TRUE(server.opened());
    LockHandle handle;
    EXPECT_EQ(lock_group(grp1_, &handle, 0), Status::failed);
    EXPECT_FALSE(handle.held());
    EXPECT_EQ(file_text(lock_file()), client);
  }
  // Closed there, the file is stale.
  LockHandle handle;
  ASSERT_EQ(lock_group(grp1_, &handle, 0), Status::ok);
  EXPECT_EQ(file_text(lock_file()), std::string("SMITH\0", 6));
  EXPECT_EQ(unlock_group(grp1_, &handle), Status::ok);
}

TEST_P(LockedGroup, AnIdentityThatDoesNotReadBackIsNoLock) {
  FaultyHost faulty(host());
  ScopedHost use(&faulty);
  faulty.short_writes_matching("lock.xxx");
  LockHandle handle;
  EXPECT_EQ(lock_group(grp1_, &handle, 0), Status::failed);
  EXPECT_FALSE(handle.held());
  EXPECT_FALSE(host_file_exists(lock_file()));
}

TEST_P(LockedGroup, MissingGroupDirectoryGivesNotFound) {
  LockHandle handle;
  EXPECT_EQ(lock_group(location('N', "NONE"), &handle, 0), Status::not_found);
  EXPECT_FALSE(handle.held());
  EXPECT_EQ(testing::list_host_dir(drive_.path("dravik")), std::vector<std::string>{"grp1"});  // nothing made
  EXPECT_EQ(unlock_group(location('N', "NONE"), &handle), Status::failed);
}

TEST_P(LockedGroup, UnlockRemovesAnEmptyGroupAndThenAnEmptyRoot) {
  std::filesystem::create_directories(drive_.path("dravik/grp2"));
  std::filesystem::create_directories(drive_.path("dravik/grp3"));
  testing::write_host_file(drive_.path("dravik/grp3/qv000001.xxx"), std::string("x"));
  LockHandle handle;

  // Another group remains: only the group directory goes.
  ASSERT_EQ(lock_group(location('N', "GRP2"), &handle, 0), Status::ok);
  EXPECT_EQ(unlock_group(location('N', "GRP2"), &handle), Status::ok);
  EXPECT_FALSE(std::filesystem::exists(drive_.path("dravik/grp2")));
  EXPECT_TRUE(std::filesystem::exists(drive_.path("dravik")));

  // A group that still holds files stays.
  ASSERT_EQ(lock_group(location('N', "GRP3"), &handle, 0), Status::ok);
  EXPECT_EQ(unlock_group(location('N', "GRP3"), &handle), Status::ok);
  EXPECT_TRUE(host_file_exists(drive_.path("dravik/grp3/qv000001.xxx")));

  // The last group, emptied: the store root goes with it.
  std::filesystem::remove(drive_.path("dravik/grp3/qv000001.xxx"));
  std::filesystem::remove(drive_.path("dravik/grp1/groupctl.xxx"));
  std::filesystem::remove(drive_.path("dravik/grp1"));
  ASSERT_EQ(lock_group(location('N', "GRP3"), &handle, 0), Status::ok);
  EXPECT_EQ(unlock_group(location('N', "GRP3"), &handle), Status::ok);
  EXPECT_FALSE(std::filesystem::exists(drive_.path("dravik")));
}

TEST_P(LockedGroup, AUsersTargetLocksItsGroup) {
  ModelEntry model;
  model.location = location('N', "GRP1");
  std::snprintf(model.location.user, sizeof model.location.user, "SMITH");
  const StoreTarget user = resolve_target(model.location);
  LockHandle handle;
  ASSERT_EQ(lock_group(user, &handle, 0), Status::ok);
  EXPECT_TRUE(host_file_exists(lock_file()));
  EXPECT_EQ(unlock_group(user, &handle), Status::ok);
  EXPECT_FALSE(host_file_exists(lock_file()));
}

TEST_P(LockedGroup, WriteProbeDecidesAndRestoresTheWorkingDirectories) {
  TempDrive c_drive('C');  // the start drive's working folder is restored too
  ASSERT_EQ(host().set_drive_working_dir('C', "\\"), HostError::ok);
  testing::write_host_file(drive_.path("sub/keep"), std::string("x"));
  ASSERT_EQ(host().set_drive_working_dir('N', "\\sub"), HostError::ok);

  EXPECT_TRUE(is_folder_writable("n:\\dravik\\grp1"));
  EXPECT_EQ(testing::list_host_dir(drive_.path("dravik/grp1")), std::vector<std::string>{"groupctl.xxx"});

  FaultyHost faulty(host());
  ScopedHost use(&faulty);
  faulty.fail_opens_matching("fn");
  EXPECT_FALSE(is_folder_writable("n:\\dravik\\grp1"));

  // A group that cannot be written is used without a lock when probing.
  LockHandle handle;
  EXPECT_EQ(lock_group(grp1_, &handle, 1), Status::ok);
  EXPECT_FALSE(handle.held());
  EXPECT_FALSE(host_file_exists(lock_file()));
  // Without the probe the lock is taken.
  EXPECT_EQ(lock_group(grp1_, &handle, 0), Status::ok);
  EXPECT_TRUE(handle.held());
  EXPECT_EQ(unlock_group(grp1_, &handle), Status::ok);

  std::string dir;
  host().drive_working_dir('N', &dir);
  EXPECT_EQ(dir, "\\sub");
  host().drive_working_dir('C', &dir);
  EXPECT_EQ(dir, "\\");
  host().set_drive_working_dir('N', "\\");
}

TEST(GroupLock, LocalDriveQueryAnswersForEachKindOfDrive) {
  TempDrive drive('C');
  ScopedEnv network("ZARN_NETWORK_DRIVES", "N");
  EXPECT_EQ(is_local_drive('C'), std::optional<bool>(true));
  EXPECT_EQ(is_local_drive('c'), std::optional<bool>(true));
  EXPECT_EQ(is_local_drive('n'), std::optional<bool>(false));
  EXPECT_EQ(is_local_drive('1'), std::nullopt);
}

// Several processes take and release the lock of one group over and over;
// each writes a begin and an end line into a shared log while it holds the
// lock. Two holders at once would interleave their lines.
TEST_P(LockedGroup, ProcessesNeverHoldTheLockTogether) {
  constexpr int kProcesses = 6;
  constexpr int kRounds = 15;
  const std::string log = "N:\\holders.log";

  auto append = [&](const std::string& line) {
    File f;
    if (host().open(log, kOpenWrite | kOpenCreate | kOpenAppend, &f) != HostError::ok) return false;
    return f.write(line.data(), line.size()) == static_cast<int64_t>(line.size()) && f.close() == HostError::ok;
  };

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      int code = 0;
      for (int round = 0; round < kRounds && code == 0; ++round) {
        LockHandle handle;
        Status s = Status::failed;
        for (int tries = 0; tries < 20000 && s != Status::ok; ++tries) {
          s = lock_group(grp1_, &handle, 0);
          if (s != Status::ok) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (s != Status::ok || !handle.held()) {
          code = 2;
          break;
        }
        std::string me = std::to_string(p);
        if (!append("begin " + me + "\n")) code = 3;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (!append("end " + me + "\n")) code = 3;
        if (unlock_group(grp1_, &handle) != Status::ok) code = 4;
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  std::istringstream lines(file_text(drive_.path("holders.log")));
  std::string word, who, holder;
  int begins = 0;
  while (lines >> word >> who) {
    if (word == "begin") {
      EXPECT_TRUE(holder.empty()) << who << " began while " << holder << " held the lock";
      holder = who;
      ++begins;
    } else {
      EXPECT_EQ(word, "end");
      EXPECT_EQ(who, holder);
      holder.clear();
    }
  }
  EXPECT_TRUE(holder.empty());
  EXPECT_EQ(begins, kProcesses * kRounds);
  EXPECT_FALSE(host_file_exists(lock_file()));
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

namespace fs = std::filesystem;

// What stands under the lock's name when a program comes to lock the group:
// what can be removed is removed and the lock taken (a link is removed, not
// followed); what cannot is told by its cause.
TEST_P(LockedGroup, WhatStandsUnderTheLocksNameIsRemovedOrNamed) {
  const std::string outside = drive_.path("outside.dat");
  struct Case {
    const char* what;
    std::function<void()> plant;
    LockRefusalCause cause;  // none: the lock is taken
  };
  const Case cases[] = {
      {"a stale lock file", [&] { testing::write_host_file(lock_file(), std::string("OLD\0", 4)); },
       LockRefusalCause::none},
      {"a link to a file outside the group", [&] { fs::create_symlink(outside, lock_file()); }, LockRefusalCause::none},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(lock_file().c_str(), 0644), 0); }, LockRefusalCause::none},
      {"a folder", [&] { fs::create_directories(lock_file() + "/inside"); }, LockRefusalCause::folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_host_file(outside, std::string("KEEP"));
    testing::set_host_file_mode(outside, 0500);
    c.plant();
    GroupLock lock;
    const Status taken = lock.take(resolve_target(grp1_));
    EXPECT_EQ(lock.refusal().cause, c.cause);
    if (c.cause == LockRefusalCause::none) {
      EXPECT_EQ(taken, Status::ok);
      EXPECT_EQ(file_text(lock_file()), std::string("SMITH\0", 6));
    } else {
      EXPECT_EQ(taken, Status::failed);
      EXPECT_EQ(lock.refusal().path, resolve_target(grp1_).lock());
      EXPECT_TRUE(fs::is_directory(lock_file() + "/inside")) << "left as it was";
      fs::remove_all(lock_file());
    }
    static_cast<void>(lock.release());
    EXPECT_EQ(file_text(outside), "KEEP");
    EXPECT_EQ(testing::host_file_mode(outside), 0500);
  }
  // A live holder is a holder.
  testing::HeldInOtherProcess holder([this] {
    static LockHandle handle;
    return lock_group(grp1_, &handle, 0) == Status::ok;
  });
  ASSERT_TRUE(holder.started());
  LockHandle handle;
  LockRefusal why;
  EXPECT_EQ(lock_group(resolve_target(grp1_), &handle, 0, &why), Status::failed);
  EXPECT_EQ(why.cause, LockRefusalCause::held);
}

// A held lock file gives users outside the owner and the group nothing: one
// who could open it could keep the group locked. The group gets what its
// folder lets it have; the read-only attribute of a held lock stays.
TEST_P(LockedGroup, AHeldLockGivesOthersNoAccess) {
  struct Case {
    unsigned umask;
    int folder_mode;
    int held_mode;
  };
  const Case cases[] = {
      {022, 0755, 0440},
      {022, 02775, 0460},  // a folder its group shares
      {002, 0775, 0460},
      {077, 0700, 0400},
  };
  const std::string folder = drive_.path("dravik/grp1");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask << ", folder " << c.folder_mode);
    testing::ScopedUmask mask(c.umask);
    ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.folder_mode)), 0);
    LockHandle handle;
    ASSERT_EQ(lock_group(grp1_, &handle, 0), Status::ok);
    EXPECT_EQ(testing::host_file_mode(lock_file()), c.held_mode);
    EXPECT_EQ(unlock_group(grp1_, &handle), Status::ok);
  }
}

// The same with a second user, where the test can have one: someone outside
// the group cannot open a held lock, and a user who cannot change the group
// is told the real cause.
class TwoUsersLockedGroup : public LockedGroup {
 protected:
  void SetUp() override {
    std::string why_not;
    user_ = testing::other_user(&why_not);
    if (!user_) {
      // Root can always make one: there the want of it is a missing part.
      if (::geteuid() == 0) ZARN_SKIP_MISSING("a second user is needed: " + why_not);
      GTEST_SKIP() << "a second user is needed: " << why_not;
    }
    testing::let_others_reach(folder());
  }
  std::string folder() const { return drive_.path("dravik/grp1"); }
  // Runs fn as the other user in a child; its exit status.
  int as_other(const std::function<int()>& fn) {
    return testing::in_child([&] { return testing::become(*user_) ? fn() : 100; });
  }
  std::optional<testing::OtherUser> user_;
};

INSTANTIATE_TEST_SUITE_P(Drives, TwoUsersLockedGroup, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Network" : "Local"; });

TEST_P(TwoUsersLockedGroup, SomeoneOutsideTheGroupCannotOpenAHeldLock) {
  testing::ScopedUmask mask(022);
  LockHandle handle;
  ASSERT_EQ(lock_group(grp1_, &handle, 0), Status::ok);
  EXPECT_EQ(as_other([&] { return ::open(lock_file().c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }), 0);
  EXPECT_EQ(unlock_group(grp1_, &handle), Status::ok);
}

TEST_P(TwoUsersLockedGroup, ARefusalNamesWhatKeepsTheLock) {
  struct Case {
    const char* what;
    int folder_mode;
    std::function<void()> plant;  // as root
    LockRefusalCause cause;
    bool about_the_folder;  // the refusal's path: the group folder, else the lock file
  };
  const Case cases[] = {
      // Under umask 022 a group folder of the other user's group that its
      // members cannot write.
      {"a group folder the user may not write", 02755, [] {}, LockRefusalCause::no_permission, true},
      {"another owner's stale lock in a sticky folder", 01777,
       [&] {
         testing::write_host_file(lock_file(), std::string("ROOT\0", 5));
         testing::set_host_file_mode(lock_file(), 0640);
       },
       LockRefusalCause::foreign_stale, false},
      {"another owner's link in a sticky folder", 01777,
       [&] { fs::create_symlink(drive_.path("outside.dat"), lock_file()); }, LockRefusalCause::link, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chown(folder().c_str(), 0, user_->gid), 0);
    ASSERT_EQ(::chmod(folder().c_str(), static_cast<mode_t>(c.folder_mode)), 0);
    c.plant();
    const StoreTarget group = resolve_target(grp1_);
    const int answer = as_other([&] {
      LockHandle h;
      LockRefusal why;
      if (lock_group(group, &h, 0, &why) != Status::failed || h.held()) return 101;
      if (why.path != (c.about_the_folder ? group.folder() : group.lock())) return 102;
      if (!c.about_the_folder && why.owner != "root") return 103;
      return static_cast<int>(why.cause);
    });
    EXPECT_EQ(answer, static_cast<int>(c.cause));
    fs::remove(lock_file());
  }
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// A group folder with its lock's side file, on drive C:.
class LockSideFileTest : public ::testing::Test {
 protected:
  LockSideFileTest() { std::filesystem::create_directories(dir); }
  TempDrive drive{'C'};
  const std::string dir = drive.path("dravik/grp1");
  const std::string side = dir + "/lock.zlh";
  const StoreTarget grp1 = resolve_group("C", "GRP1");
};

// Where each client makes up its own file numbers (a CIFS client), the
// holder's number of the lock file differs from the one a reader sees: the
// side file still tells the holder there, by the identity and the time;
// where the numbers are the server's, another number is another lock.
TEST_F(LockSideFileTest, ClientsThatNumberFilesThemselvesStillReadTheHolder) {
  GroupLock lock;
  ASSERT_EQ(lock.take(grp1), Status::ok);
  std::optional<LockSideFile> written = LockSideFile::parse(file_text(side));
  ASSERT_TRUE(written);
  written->lock_inode += 1;  // the number the holder's client gave the file
  testing::write_host_file(side, written->encode());
  struct Case {
    const char* what;
    MountFacts mount;
    bool told;
  };
  const Case cases[] = {
      {"numbers of the server", testing::mount_of("nfs4", "vers=4.1"), false},
      {"numbers of each client", testing::mount_of("cifs", "vers=3.1.1,serverino,nolease"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ClientHost client(host(), 0);
    client.set_mount(c.mount);
    ScopedHost on(&client);
    LockDetails details;
    ASSERT_EQ(read_lock_details(grp1, &details), Status::ok);
    EXPECT_EQ(details.side.has_value(), c.told) << details.no_details;
    if (c.told) {
      EXPECT_EQ(details.side->instance, lock.instance());
    }
  }
}

// The side file: made once lock.xxx is held, owner-writable and closed to
// others, naming this taking; gone before the unlock removes an emptied
// group folder. One that cannot be made (a folder stands under its name)
// does not refuse the lock, and says why. A stale one that a program left
// (ended without unlocking) is replaced by the next holder and removed at
// its unlock.
TEST_F(LockSideFileTest, MadeAfterTheLockGoneBeforeTheFolderAndNeverARefusal) {
  {
    GroupLock lock;
    ASSERT_EQ(lock.take(grp1), Status::ok);
    EXPECT_EQ(lock.side_file_problem(), "");
    ASSERT_TRUE(testing::host_file_exists(side));
    EXPECT_EQ(testing::host_file_mode(side) & 0207, 0200u);
    EXPECT_NE(file_text(side).find("\ninstance=" + lock.instance() + "\n"), std::string::npos);
    EXPECT_EQ(lock.instance().size(), 32u);
    EXPECT_TRUE(lock.still_ours(GroupLock::Ask::full));
    EXPECT_EQ(lock.release(), Status::ok);
  }
  // The folder held nothing else: it went with the lock and its side file.
  EXPECT_FALSE(std::filesystem::exists(dir));

  std::filesystem::create_directories(side);
  testing::write_host_file(dir + "/groupctl.xxx", std::string(832, ' '));
  {
    GroupLock lock;
    ASSERT_EQ(lock.take(grp1), Status::ok);
    EXPECT_TRUE(lock.held());
    EXPECT_NE(lock.side_file_problem().find("lock.zlh cannot be made"), std::string::npos) << lock.side_file_problem();
    EXPECT_TRUE(lock.still_ours(GroupLock::Ask::full));
    EXPECT_EQ(lock.release(), Status::ok);
  }
  EXPECT_FALSE(testing::host_file_exists(dir + "/lock.xxx"));
  std::filesystem::remove(side);

  // A side file a dead program left, of another lock.
  testing::write_host_file(side, std::string("ZLH1\nstale\n"));
  {
    GroupLock lock;
    ASSERT_EQ(lock.take(grp1), Status::ok);
    EXPECT_NE(file_text(side).find(lock.instance()), std::string::npos);
  }
  EXPECT_FALSE(testing::host_file_exists(side));
}

}  // namespace
}  // namespace zarn
