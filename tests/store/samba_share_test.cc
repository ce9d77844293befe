// The group lock against clients of a real Samba server. smbd runs in the
// foreground on 127.0.0.1, on a free port, with a configuration of its own
// (every folder it keeps state in below the test's temporary folder) that
// shares the test's drive with the attribute mapping the README gives;
// smbclient is the client. Skipped where Samba is not installed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/group_lock.h"
#include "support/run_program.h"
#include "support/temp_drive.h"
#include "support/skips.h"

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int kClientSeconds = 30;  // no smbclient run lasts longer

// The program's path from PATH or the system folders, else empty.
std::string find_program(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

std::string file_text(const std::string& host_path) {
  auto bytes = testing::read_host_file(host_path);
  return std::string(bytes.begin(), bytes.end());
}

// A port on 127.0.0.1 that nothing listens on at this moment.
int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

bool accepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Ends a process group started by the test: the leader first, which stops
// and reaps its own children, then whatever of the group is left.
void end_group(pid_t leader) {
  ::kill(leader, SIGTERM);
  const auto deadline = Clock::now() + seconds(10);
  while (::waitpid(leader, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(-leader, SIGKILL);
      ::waitpid(leader, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-leader, SIGKILL);
}

// smbd in the foreground, in a process group of its own, sharing `share` as
// //127.0.0.1/share to guests (working as root, so that no permission bit
// but the read-only mapping decides what a client may do). Stopped, with its
// children, when the object goes.
class SambaServer {
 public:
  SambaServer(const std::string& smbd, const std::string& share, const std::string& work) : work_(work) {
    // The port may be taken between the look and smbd's bind: try again.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) start(smbd, share);
  }
  ~SambaServer() {
    if (pid_ > 0) end_group(pid_);
  }
  SambaServer(const SambaServer&) = delete;
  SambaServer& operator=(const SambaServer&) = delete;

  bool started() const { return started_; }
  int port() const { return port_; }
  std::string log() const { return file_text(work_ + "/smbd.out") + file_text(work_ + "/log.smbd"); }

 private:
  void start(const std::string& smbd, const std::string& share) {
    if (pid_ > 0) end_group(pid_);
    pid_ = -1;
    port_ = free_port();
    if (port_ <= 0) return;
    const std::string conf = work_ + "/smb.conf";
    std::ofstream(conf) << "[global]\n"
                        << "  server role = standalone server\n"
                        << "  smb ports = " << port_ << "\n"
                        << "  interfaces = 127.0.0.1\n"
                        << "  bind interfaces only = yes\n"
                        << "  disable netbios = yes\n"
                        // DOS clients speak SMB1.
                        << "  server min protocol = NT1\n"
                        << "  private dir = " << work_ << "/private\n"
                        << "  lock directory = " << work_ << "/lock\n"
                        << "  state directory = " << work_ << "/state\n"
                        << "  cache directory = " << work_ << "/cache\n"
                        << "  pid directory = " << work_ << "/pid\n"
                        << "  ncalrpc dir = " << work_ << "/ncalrpc\n"
                        << "  log file = " << work_ << "/log.smbd\n"
                        << "  log level = 1\n"
                        << "  passdb backend = tdbsam\n"
                        << "  map to guest = Bad User\n"
                        << "  load printers = no\n"
                        << "  printcap name = /dev/null\n"
                        << "  disable spoolss = yes\n"
                        << "[share]\n"
                        << "  path = " << share << "\n"
                        << "  read only = no\n"
                        << "  guest ok = yes\n"
                        << "  force user = root\n"
                        << "  map archive = yes\n"
                        << "  map hidden = yes\n"
                        << "  map system = yes\n"
                        << "  map readonly = yes\n"
                        << "  store dos attributes = no\n";
    for (const char* dir : {"private", "lock", "state", "cache", "pid", "ncalrpc"})
      ::mkdir((work_ + "/" + dir).c_str(), 0700);

    const std::string out = work_ + "/smbd.out";
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // Also a test that dies leaves no server behind.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(126);
      int in = ::open("/dev/null", O_RDONLY);
      int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (in < 0 || log < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::execl(smbd.c_str(), "smbd", "--foreground", "--no-process-group", "-s", conf.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) return;
    ::setpgid(pid_, pid_);  // also here: the group exists before any kill of it
    const auto deadline = Clock::now() + seconds(20);
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it ended: port taken, or a bad configuration
        pid_ = -1;
        return;
      }
      if (accepts(port_)) {
        started_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string work_;
  pid_t pid_ = -1;
  int port_ = -1;
  bool started_ = false;
};

// A client session that stays connected while the test goes on: smbclient
// reading its commands from a pipe, its output line-buffered so that each
// command's answer can be waited for. Ended when the object goes, and after
// kClientSeconds whatever happens.
class ClientSession {
 public:
  explicit ClientSession(const std::vector<std::string>& command) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    std::vector<std::string> text = command;
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (pid_ < 0) finish();
  }
  ~ClientSession() { finish(); }
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Sends one command and waits, at most 20 seconds, until the output holds
  // `answer`; false when it ends, or the time runs out, before it does.
  bool send(const std::string& command, const std::string& answer) {
    const std::string line = command + "\n";
    if (to_ < 0 || ::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    const auto deadline = Clock::now() + seconds(20);
    while (output_.find(answer, seen_) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[512];
      ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n <= 0) return false;
      output_.append(buffer, static_cast<size_t>(n));
    }
    seen_ = output_.find(answer, seen_) + answer.size();
    return true;
  }
  const std::string& output() const { return output_; }

  // Ends the session (end of its input, then a kill when it lingers) and
  // waits for the program.
  void finish() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    if (pid_ > 0) {
      const auto deadline = Clock::now() + seconds(10);
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          ::kill(-pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    pid_ = -1;
    if (from_ >= 0) ::close(from_);
    from_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string output_;
  size_t seen_ = 0;
};

StoreLocation grp1() {
  StoreLocation l;
  l.drive[0] = 'N';
  std::snprintf(l.group, sizeof l.group, "GRP1");
  return l;
}

class SambaShare : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string smbd = find_program("smbd");
    smbclient_ = find_program("smbclient");
    timeout_ = find_program("timeout");
    stdbuf_ = find_program("stdbuf");
    if (smbd.empty() || smbclient_.empty()) ZARN_SKIP_MISSING("smbd or smbclient is not installed");
    if (timeout_.empty() || stdbuf_.empty()) ZARN_SKIP_MISSING("timeout or stdbuf is not installed");
    if (::geteuid() != 0) GTEST_SKIP() << "smbd here runs as root only";
    testing::write_host_file(drive_.path("dravik/grp1/groupctl.xxx"), std::string(832, ' '));
    server_ = std::make_unique<SambaServer>(smbd, drive_.root(), work_.path());
    ASSERT_TRUE(server_->started()) << server_->log();
  }

  // The smbclient command line for the group's folder of the share; smb1
  // speaks the protocol of DOS clients.
  std::vector<std::string> client(bool smb1) const {
    std::vector<std::string> c = {timeout_,   std::to_string(kClientSeconds), stdbuf_, "-oL", smbclient_,
                                  "//127.0.0.1/share", "-p", std::to_string(server_->port()), "-N", "-D",
                                  "dravik/grp1"};
    if (smb1) c.insert(c.end(), {"-m", "NT1", "--option=client min protocol=NT1"});
    return c;
  }
  testing::ProgramRun run_client(bool smb1, const std::string& commands) const {
    std::vector<std::string> c = client(smb1);
    c.insert(c.end(), {"-c", commands});
    return testing::run_program(c[0], std::vector<std::string>(c.begin() + 1, c.end()));
  }
  std::string lock_file() const { return drive_.path("dravik/grp1/lock.xxx"); }

  testing::TempDrive drive_{'N'};
  testing::TempDir work_;
  testing::ScopedEnv name_{"NAME", "SMITH"};
  std::string smbclient_, timeout_, stdbuf_;
  std::unique_ptr<SambaServer> server_;
};

// A client of the share that holds its lock file open keeps the group: smbd
// holds the file open for it, which makes it no stale file here.
TEST_F(SambaShare, ALockFileThatAClientHoldsOpenIsNotTakenOver) {
  const std::string identity = work_.path() + "/client.id";
  const std::string client_text("CLIENT\0", 7);
  testing::write_host_file(identity, client_text);
  {
    ClientSession session(client(false));
    ASSERT_TRUE(session.send("put " + identity + " lock.xxx", "putting file")) << session.output();
    ASSERT_TRUE(session.send("open lock.xxx", "open file")) << session.output();

    LockHandle handle;
    EXPECT_EQ(lock_group(grp1(), &handle, 0), Status::failed);
    EXPECT_FALSE(handle.held());
    EXPECT_EQ(file_text(lock_file()), client_text);
    // An import on the server stops with status 2 and leaves the client's file.
    const testing::ProgramRun import = testing::run_program(
        ZARN_BUILD_DIR "/drello", {"t=n:grp1,smith", "ds=n:\\none.dat"}, {{"ZARN_DRIVE_N", drive_.root()}});
    EXPECT_EQ(import.exit_status, 2) << import.out << import.err;
    EXPECT_EQ(file_text(lock_file()), client_text);
  }
  // The client gone, smbd closes the file (a moment after the session ends)
  // and the file is stale.
  LockHandle handle;
  Status s = Status::failed;
  for (auto deadline = Clock::now() + seconds(10); s != Status::ok && Clock::now() < deadline;) {
    s = lock_group(grp1(), &handle, 0);
    if (s != Status::ok) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(s, Status::ok);
  EXPECT_EQ(file_text(lock_file()), std::string("SMITH\0", 6));
  EXPECT_EQ(unlock_group(grp1(), &handle), Status::ok);
}

// While held here, the lock file carries the read-only attribute: a client's
// delete through the share fails and the file stays. Another file of the
// folder, the same client deletes.
TEST_F(SambaShare, AClientCannotDeleteAHeldLockFile) {
  testing::write_host_file(drive_.path("dravik/grp1/other.xxx"), std::string("x"));
  LockHandle handle;
  ASSERT_EQ(lock_group(grp1(), &handle, 0), Status::ok);

  testing::ProgramRun r = run_client(true, "del other.xxx; del lock.xxx");
  EXPECT_NE(r.out.find("NT_STATUS_CANNOT_DELETE"), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(testing::host_file_exists(drive_.path("dravik/grp1/other.xxx"))) << r.out << r.err;
  EXPECT_EQ(file_text(lock_file()), std::string("SMITH\0", 6));
  EXPECT_TRUE(handle.held());

  EXPECT_EQ(unlock_group(grp1(), &handle), Status::ok);
  EXPECT_FALSE(testing::host_file_exists(lock_file()));
}

}  // namespace
}  // namespace zarn
