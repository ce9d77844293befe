// Eight drello processes import at once into eight users of one group that
// does not exist yet, on a local drive and on a network drive: each makes the
// group when it finds none (before it takes the lock), so several of them may
// create its control file at the same moment, and none may undo the group
// another one made; and eight imports into one user, whose index must list
// every model once. A run that finds the group locked (exit status 2) is
// started again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "support/group_soundness.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn {
namespace {

constexpr int kProcesses = 8;
constexpr int kModelsEach = 12;
constexpr int kMostRuns = 2000;  // per process, counting the runs that found the group locked

std::string user_of(int p) { return std::string("USER").append(std::to_string(p)); }
std::string model_of(int p, int m) { return std::string("P").append(std::to_string(p)).append("M").append(std::to_string(m)); }

// Starts drello with no input and its output in a file. The children are
// started from this one thread, with files rather than pipes, so that no
// child holds another one's pipes open.
pid_t start_drello(const std::vector<std::string>& args, const std::string& output) {
  std::vector<std::string> text{ZARN_BUILD_DIR "/drello"};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

class NewGroupRace : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Drives, NewGroupRace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Network" : "Local"; });

// Eight drello runs at once into users of group GRP1 of a drive that holds
// no store yet, on a local or a network drive; a run that finds the group
// locked is started again. `user(p)` names the user of run p. Every run must
// end with status 0.
void run_eight_imports(const testing::TempDrive& drive, bool network_drive, const std::function<std::string(int)>& user) {
  testing::TempDir home;
  testing::ScopedEnv network("ZARN_NETWORK_DRIVES", network_drive ? std::optional<std::string>("C") : std::nullopt);
  testing::ScopedEnv home_env("HOME", home.path());
  testing::ScopedEnv data_env("XDG_DATA_HOME", home.path() + "/data");
  testing::ScopedEnv no_messages("ZARNMSG", std::nullopt);
  testing::ScopedEnv no_help("ZARNHELP", std::nullopt);
  // The settings file is a FIFO: every run waits in its start-up read of it
  // until the test opens it for writing, so that the first runs go on
  // together.
  std::filesystem::create_directories(drive.path("zenv/sysDOS"));
  const std::string fifo = drive.path("zenv/sysDOS/zarn.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::ScopedEnv settings_root("ZARNENV", "\\zenv");

  std::vector<std::vector<std::string>> args;
  for (int p = 0; p < kProcesses; ++p) {
    testing::TransferDesc desc;
    for (int m = 0; m < kModelsEach; ++m) {
      testing::ModelDesc model;
      model.name = model_of(p, m);
      model.seed = static_cast<uint8_t>(p * kModelsEach + m);
      model.revisions.push_back({1, testing::Bytes(40, static_cast<uint8_t>(m))});
      desc.models.push_back(model);
    }
    std::string name = "in" + std::to_string(p) + ".dat";
    testing::write_transfer_file(drive.path(name), desc);
    args.push_back({"t=c:grp1," + user(p), "ds=c:\\" + name});
  }
  auto output_of = [&](int p) { return home.path() + "/out" + std::to_string(p); };

  std::map<pid_t, int> running;
  std::vector<int> status(kProcesses, -1);
  std::vector<int> runs(kProcesses, 0);
  for (int p = 0; p < kProcesses; ++p) {
    running[start_drello(args[p], output_of(p))] = p;
    ++runs[p];
  }
  // Opening the FIFO for writing lets every run that waits in it read an
  // empty settings file (the defaults); runs started later wait again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  while (!running.empty()) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    int wait_status = 0;
    pid_t pid = ::waitpid(-1, &wait_status, WNOHANG);
    if (pid <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    auto it = running.find(pid);
    if (it == running.end()) continue;
    int p = it->second;
    running.erase(it);
    status[p] = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    if (status[p] == 2 && runs[p] < kMostRuns) {
      // A moment's pause, as a user retrying would make, so that the runs
      // that wait do not crowd out the one that holds the group.
      std::this_thread::sleep_for(std::chrono::milliseconds(1 + runs[p] % 4));
      running[start_drello(args[p], output_of(p))] = p;
      ++runs[p];
    }
  }

  for (int p = 0; p < kProcesses; ++p) {
    SCOPED_TRACE("run " + std::to_string(p));
    std::vector<uint8_t> out = testing::read_host_file(output_of(p));
    EXPECT_EQ(status[p], 0) << std::string(out.begin(), out.end());
  }
}

TEST_P(NewGroupRace, EightImportsIntoANewGroupAllSucceed) {
  testing::TempDrive drive('C');
  run_eight_imports(drive, GetParam(), user_of);
  std::vector<testing::GroupEntry> entries;
  EXPECT_EQ(testing::check_group(drive, "GRP1", &entries), "");
  testing::StoreTree tree(drive);
  testing::Bytes control = testing::read_host_file(tree.control_path("GRP1"));
  ASSERT_GE(control.size(), 832u);
  EXPECT_EQ(get_i16le(control.data(), 0), kProcesses);

  std::set<int> numbers;
  std::map<std::string, std::set<std::string>> names;
  for (const testing::GroupEntry& e : entries) names[e.user].insert(e.name);
  for (int p = 0; p < kProcesses; ++p) {
    SCOPED_TRACE(user_of(p));
    testing::Bytes index = testing::read_host_file(tree.index_path("GRP1", user_of(p)));
    int number = testing::index_header_of(index).user_number;
    EXPECT_TRUE(numbers.insert(number).second) << "number " << number << " given twice";
    std::set<std::string> want;
    for (int m = 0; m < kModelsEach; ++m) want.insert(testing::pad_name(model_of(p, m)));
    EXPECT_EQ(names[user_of(p)], want);
  }
}

// The same eight runs into one user: the index lists every model once, each
// with its file, and no lock file is left.
TEST_P(NewGroupRace, EightImportsIntoOneUserListEveryModelOnce) {
  testing::TempDrive drive('C');
  run_eight_imports(drive, GetParam(), [](int) { return std::string("SMITH"); });

  std::vector<testing::GroupEntry> entries;
  EXPECT_EQ(testing::check_group(drive, "GRP1", &entries), "");
  std::multiset<std::string> names;
  for (const testing::GroupEntry& e : entries) {
    EXPECT_EQ(e.user, "SMITH");
    names.insert(e.name);
  }
  std::multiset<std::string> want;
  for (int p = 0; p < kProcesses; ++p)
    for (int m = 0; m < kModelsEach; ++m) want.insert(testing::pad_name(model_of(p, m)));
  EXPECT_EQ(names, want);
  EXPECT_FALSE(std::filesystem::exists(drive.path("dravik/grp1/lock.xxx")));
}

}  // namespace
}  // namespace zarn
