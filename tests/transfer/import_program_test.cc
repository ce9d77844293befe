// Runs the built drello on transfer files made by the builder, on a
// temporary drive C, and compares its status, its lines and the store it
// leaves: the user's index (read with the store's own reader) and the bytes
// of the model and revision files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/faulty_host.h"
#include "report/export_report.h"
#include "report/import_report.h"
#include "store/group_lock.h"
#include "store/model_files.h"
#include "store/record_table.h"
#include "store/user_index.h"
#include "support/run_program.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"
#include "transfer/transfer_export.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::ModelDesc;
using testing::ProgramRun;
using testing::TransferKind;
using testing::TransferDesc;

const char kCorrupt[] = " ERROR: CANNOT OPEN DISK FILE OR DISK FILE CORRUPT.\n";
const char kAccess[] = "ERROR: CANNOT ACCESS GROUP,USER.\n";
const char kWriting[] = "WRITING MODEL(S) TO: GRP1, SMITH \n";

// A drawing identifier: 16 characters of part number, 4 of sheet.
std::string drawing(const std::string& part, const std::string& sheet = "1") {
  std::string name = part;
  name.resize(16, ' ');
  return name + sheet;
}

// The name column of a result line: a blank, the fields joined by a comma.
std::string column(const std::string& name) {
  std::string n = testing::pad_name(name);
  return " " + n.substr(0, 16) + "," + n.substr(16);
}

ModelDesc model(const std::string& part, uint8_t seed, int16_t access = 1) {
  ModelDesc m;
  m.name = drawing(part);
  m.seed = seed;
  m.access = access;
  m.key = "99000" + std::to_string(seed % 10);
  m.owner = "OTHER";
  m.group = "LIB";
  m.text = "MODEL " + part;
  return m;
}

TransferDesc desc(TransferKind kind, std::vector<ModelDesc> models) { return {.kind = kind, .models = std::move(models)}; }

// What the store keeps of a model: the carried bytes, with the owner and
// the entry area stamped for the target user and the key it was given.
Bytes stamped(Bytes data, const std::string& user, const ModelDesc& m, const std::string& key) {
  std::string owner = user + "00";
  owner.resize(8, ' ');
  std::memcpy(data.data() + 2, owner.data(), 8);
  std::string name = testing::pad_name(m.name);
  std::memcpy(data.data() + 24, name.data(), 20);
  std::memcpy(data.data() + 44, key.data(), 6);
  data[50] = m.p_flag == 1 ? 'P' : 'N';
  data[51] = static_cast<uint8_t>('0' + m.access);
  data[52] = m.o_flag == 1 ? 'O' : ' ';
  data[53] = kEntryAreaFiller;
  return data;
}

class ImportProgram : public ::testing::Test {
 protected:
  ProgramRun drello(const std::vector<std::string>& args, bool network = false) {
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"HOME", home_.path()},   {"XDG_DATA_HOME", home_.path() + "/data"}, {"ZARNENV", std::nullopt},
        {"ZARNMSG", std::nullopt}, {"ZARNHELP", std::nullopt},
        {"ZARN_NETWORK_DRIVES", network ? std::optional<std::string>("C") : std::nullopt}};
    return testing::run_program(ZARN_BUILD_DIR "/drello", args, env);
  }
  // Writes the transfer file to the drive's root; gives its DOS path.
  std::string put_file(const std::string& name, const Bytes& bytes) {
    testing::write_host_file(drive_.path(name), bytes);
    return "c:\\" + name;
  }
  ProgramRun import(const TransferDesc& s, std::vector<std::string> more = {},
                    const std::string& target = "t=c:grp1,smith") {
    std::vector<std::string> args = {target, "ds=" + put_file("parts.dat", testing::build_transfer_file(s))};
    args.insert(args.end(), more.begin(), more.end());
    return drello(args);
  }
  // The user's index entries, as the store reads them.
  std::vector<ModelEntry> index(const char* group = "GRP1", const char* user = "SMITH") {
    StoreLocation where;
    std::memcpy(where.drive, "C", 2);
    std::strncpy(where.group, group, 4);
    std::strncpy(where.user, user, 6);
    RecordTable table;
    EXPECT_EQ(table.make(10000), Status::ok);
    int16_t count = 0;
    std::vector<ModelEntry> out;
    if (read_user_index(where, table, &count) != Status::ok) return out;
    for (int16_t i = 0; i < count; ++i) out.push_back(table.get(static_cast<uint32_t>(i)));
    return out;
  }
  Bytes stored(const std::string& key, const std::string& group = "grp1", const std::string& ext = "xxx") {
    return testing::read_host_file(drive_.path("dravik/" + group + "/qv" + key + "." + ext));
  }
  bool exists(const std::string& relative) { return testing::host_file_exists(drive_.path(relative)); }

  testing::TempDrive drive_{'C'};
  testing::TempDir home_;
};

TEST_F(ImportProgram, ImportsEachImportableFormat) {
  ModelDesc bolt = model("BOLT-M6", 1);
  bolt.p_flag = 1;
  bolt.o_flag = 1;
  ModelDesc nut = model("NUT-M6", 2, 3);
  struct Case {
    TransferKind kind;
    const char* group;
  };
  for (Case c : {Case{TransferKind::headed, "g1"}, Case{TransferKind::v1r5, "g2"}, Case{TransferKind::virnax1, "g3"}}) {
    SCOPED_TRACE(c.group);
    ProgramRun r = import(desc(c.kind, {bolt, nut}), {}, std::string("t=c:") + c.group + ",smith");
    EXPECT_EQ(r.exit_status, 0);
    std::string writing = std::string("WRITING MODEL(S) TO: ") + c.group + "  , SMITH \n";
    for (char& ch : writing) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(r.out, writing + column(bolt.name) + " SUCCESS.\n" + column(nut.name) + " SUCCESS.\n");
    std::string group = c.group;
    for (char& ch : group) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::vector<ModelEntry> got = index(group.c_str());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::string(got[0].name), testing::pad_name(bolt.name));
    EXPECT_EQ(got[0].p_flag, 1);
    EXPECT_EQ(got[0].access, 1);
    EXPECT_EQ(got[0].o_flag, 1);
    EXPECT_EQ(std::string(got[1].name), testing::pad_name(nut.name));
    EXPECT_EQ(got[1].access, 3);
    EXPECT_NE(std::string(got[0].key), std::string(got[1].key));
    EXPECT_EQ(stored(got[0].key, c.group), stamped(testing::make_model_image(bolt), "SMITH", bolt, got[0].key));
    EXPECT_EQ(stored(got[1].key, c.group), stamped(testing::make_model_image(nut), "SMITH", nut, got[1].key));
  }
}

TEST_F(ImportProgram, HeadedModelsBringTheirRevisionFiles) {
  ModelDesc shaft = model("SHAFT", 3);
  shaft.revisions = {{1, Bytes(70, 'a')}, {12, Bytes(5, 'b')}};
  ProgramRun r = import(desc(TransferKind::headed, {shaft}));
  ASSERT_EQ(r.exit_status, 0);
  std::vector<ModelEntry> got = index();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(stored(got[0].key), stamped(testing::make_model_image(shaft), "SMITH", shaft, got[0].key));
  EXPECT_EQ(stored(got[0].key, "grp1", "r01"), Bytes(70, 'a'));
  EXPECT_EQ(stored(got[0].key, "grp1", "r12"), Bytes(5, 'b'));
}

// Root, as cron jobs run, keeps to the read-only attribute as every other
// user does: a read-only index takes no entry.
TEST_F(ImportProgram, AReadOnlyIndexIsNotWrittenByAnyUser) {
  ModelDesc bolt = model("BOLT", 1), nut = model("NUT", 2);
  ASSERT_EQ(import(desc(TransferKind::headed, {bolt})).exit_status, 0);
  const std::string index_file = drive_.path("dravik/grp1/smith00.xxx");
  const Bytes before = testing::read_host_file(index_file);
  testing::set_host_file_mode(index_file, 0444);
  ProgramRun r = import(desc(TransferKind::headed, {nut}));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kWriting + column(nut.name) + "\n          ERROR WHILE TRYING TO UPDATE TARGET USER INDEX.\n");
  EXPECT_EQ(testing::read_host_file(index_file), before);
  EXPECT_EQ(index().size(), 1u);
}

// A model that fails says why on the error stream, naming the file: here a
// link and a named pipe planted under the name its model file takes.
TEST_F(ImportProgram, AFailedModelIsToldWhyOnTheErrorStream) {
  ModelDesc bolt = model("BOLT", 1), nut = model("NUT", 2);
  ASSERT_EQ(import(desc(TransferKind::headed, {bolt})).exit_status, 0);
  const std::string planted = drive_.path("dravik/grp1/qv000002.xxx");
  const std::string outside = home_.path() + "/outside";
  testing::write_host_file(outside, std::string("not yours"));
  struct Case {
    const char* what;
    bool (*plant)(const std::string& at, const std::string& outside);
    std::string err;
  };
  const Case cases[] = {
      {"link", [](const std::string& at, const std::string& to) { return ::symlink(to.c_str(), at.c_str()) == 0; },
       "drello: NUT,1: qv000002.xxx is a symbolic link, not a file of the store: it is not followed\n"},
      {"pipe", [](const std::string& at, const std::string&) { return ::mkfifo(at.c_str(), 0600) == 0; },
       "drello: NUT,1: qv000002.xxx is a named pipe, device or socket, not a file of the store\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.plant(planted, outside));
    ProgramRun r = import(desc(TransferKind::headed, {nut}));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, kWriting + column(nut.name) + kWriteCannotCreate + "\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(index().size(), 1u);
    ::unlink(planted.c_str());
  }
  EXPECT_EQ(testing::read_host_file(outside), (Bytes{'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'}));

  // A change is made only with its history line: a history that is a link
  // fails the model, names the cause, and what it points to keeps its bytes.
  const std::string history = drive_.path("dravik/grp1/history.zh");
  ASSERT_EQ(::unlink(history.c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), history.c_str()), 0);
  ProgramRun r = import(desc(TransferKind::headed, {nut}));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kWriting + column(nut.name) + kWriteFailed + "\n");
  EXPECT_EQ(r.err,
            "drello: NUT,1: the group's history history.zh is a symbolic link: it is not followed, and no change is "
            "made without its history\n");
  EXPECT_EQ(index().size(), 1u);
  EXPECT_EQ(testing::read_host_file(outside), (Bytes{'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'}));

  // A history longer than a journal record can cut back (sparse here).
  ASSERT_EQ(::unlink(history.c_str()), 0);
  testing::write_host_file(history, std::string("x"));
  ASSERT_EQ(::truncate(history.c_str(), (int64_t{1} << 32) + 1), 0);
  r = import(desc(TransferKind::headed, {nut}));
  EXPECT_EQ(r.out, kWriting + column(nut.name) + kWriteFailed + "\n");
  EXPECT_EQ(r.err,
            "drello: NUT,1: the group's history history.zh is over 4 GiB: cut it with 'zarnstore log --prune' before "
            "the group is changed\n");
  EXPECT_EQ(index().size(), 1u);
  ::unlink(history.c_str());
}

TEST_F(ImportProgram, VirnaxThreeFilesAreRefused) {
  ProgramRun r = import(desc(TransferKind::virnax3, {model("NEWER", 1)}));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, std::string("ERROR: CANNOT CONVERT ZOL V3 VIRNAX FILES.\n") + kAccess);
  EXPECT_TRUE(index().empty());
}

TEST_F(ImportProgram, DrawingPatternSelectsModels) {
  ModelDesc b6 = model("BOLT-M6", 1), n6 = model("NUT-M6", 2), b8 = model("BOLT-M8", 3);
  ProgramRun r = import(desc(TransferKind::headed, {b6, n6, b8}), {"dw=bolt*"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kWriting + column(b6.name) + " SUCCESS.\n" + column(b8.name) + " SUCCESS.\n");
  EXPECT_EQ(index().size(), 2u);
}

TEST_F(ImportProgram, NoMatchAndEmptyHeadedFileEndWithTheNoMatchLine) {
  const std::string no_match = std::string("NO MATCHING MODEL(S) FOUND IN FILE.\n") + kAccess;
  ProgramRun pattern = import(desc(TransferKind::v1r5, {model("NUT-M6", 1)}), {"dw=bolt*"});
  EXPECT_EQ(pattern.exit_status, 1);
  EXPECT_EQ(pattern.out, no_match);
  ProgramRun empty = import(desc(TransferKind::headed, {}));
  EXPECT_EQ(empty.exit_status, 1);
  EXPECT_EQ(empty.out, no_match);
}

TEST_F(ImportProgram, SkipsDuplicatesUnderOptionOne) {
  ModelDesc bolt = model("BOLT-M6", 1), nut = model("NUT-M6", 2);
  ASSERT_EQ(import(desc(TransferKind::headed, {bolt})).exit_status, 0);
  std::vector<ModelEntry> before = index();
  ASSERT_EQ(before.size(), 1u);
  Bytes bolt_bytes = stored(before[0].key);
  ModelDesc changed = bolt;
  changed.seed = 9;
  const std::string exists_line = " MODEL ALREADY EXISTS IN TARGET.\n";
  ProgramRun first = import(desc(TransferKind::headed, {changed, nut}), {"op=1"});
  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.out, kWriting + column(bolt.name) + exists_line + column(nut.name) + " SUCCESS.\n");
  // Without OP= the same rule holds.
  ProgramRun second = import(desc(TransferKind::headed, {changed, nut}));
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(second.out, kWriting + column(bolt.name) + exists_line + column(nut.name) + exists_line);
  EXPECT_EQ(stored(before[0].key), bolt_bytes);
  EXPECT_EQ(index().size(), 2u);
}

TEST_F(ImportProgram, OptionTwoReplacesWritableModelsAndRefusesProtectedOnes) {
  ModelDesc rw = model("BOLT-M6", 1), ro = model("NUT-M6", 2, 3), pw = model("WASHER", 3, 2);
  ASSERT_EQ(import(desc(TransferKind::v1r5, {rw, ro, pw})).exit_status, 0);
  std::vector<ModelEntry> before = index();
  ASSERT_EQ(before.size(), 3u);
  Bytes ro_bytes = stored(before[1].key), pw_bytes = stored(before[2].key);
  ModelDesc rw2 = rw, ro2 = ro, pw2 = pw;
  rw2.seed = ro2.seed = pw2.seed = 7;
  rw2.access = 3;  // the replacement's own flags are written
  rw2.p_flag = 1;
  ro2.access = pw2.access = 1;
  ProgramRun r = import(desc(TransferKind::v1r5, {rw2, ro2, pw2}), {"op=2"});
  EXPECT_EQ(r.exit_status, 0);
  const std::string refused = "\n          TARGET MODEL ALREADY EXISTS AND IS PASSWORD PROTECTED OR RO.\n";
  EXPECT_EQ(r.out, kWriting + column(rw.name) + " SUCCESS.\n" + column(ro.name) + refused + column(pw.name) + refused);
  std::vector<ModelEntry> after = index();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(std::string(after[0].key), std::string(before[0].key));
  EXPECT_EQ(after[0].access, 3);
  EXPECT_EQ(after[0].p_flag, 1);
  EXPECT_EQ(stored(after[0].key), stamped(testing::make_model_image(rw2), "SMITH", rw2, after[0].key));
  EXPECT_EQ(stored(before[1].key), ro_bytes);
  EXPECT_EQ(stored(before[2].key), pw_bytes);
}

TEST_F(ImportProgram, TwoModelsOfOneNameAreEachWrittenFromTheirOwnBlock) {
  ModelDesc first = model("TWIN", 1), second = model("TWIN", 2);
  second.count_a = 3;
  ProgramRun r = import(desc(TransferKind::headed, {first, second}), {"op=2"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kWriting + column(first.name) + " SUCCESS.\n" + column(first.name) + " SUCCESS.\n");
  std::vector<ModelEntry> got = index();
  ASSERT_EQ(got.size(), 1u);
  // The second replaced the first with its own bytes, not the first's again.
  EXPECT_EQ(stored(got[0].key), stamped(testing::make_model_image(second), "SMITH", second, got[0].key));
}

TEST_F(ImportProgram, CorruptAndEmptyFilesAreRefused) {
  ModelDesc back = model("A", 1);
  back.stated_length = -256;
  ModelDesc far = model("B", 2);
  far.stated_length = 1 << 30;
  TransferDesc many = desc(TransferKind::v1r5, {});
  for (int i = 0; i < 10001; ++i) {
    ModelDesc m = model("M", 1);
    m.count_a = 1;
    m.count_b = 0;
    many.models.push_back(m);
  }
  Bytes cut = testing::build_transfer_file(desc(TransferKind::headed, {model("C", 3)}));
  cut.pop_back();
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"garbage", Bytes(1000, 0x5A)},
      {"length going back", testing::build_transfer_file(desc(TransferKind::headed, {back}))},
      {"length past the end", testing::build_transfer_file(desc(TransferKind::virnax1, {far}))},
      {"one byte short", cut},
      {"10001 models", testing::build_transfer_file(many)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun r = drello({"t=c:grp1,smith", "ds=" + put_file("bad.dat", c.bytes)});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, std::string(kCorrupt) + kAccess);
  }
  ProgramRun missing = drello({"t=c:grp1,smith", "ds=c:\\nothere.dat"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_EQ(missing.out, std::string(kCorrupt) + kAccess);
  EXPECT_TRUE(index().empty());
}

TEST_F(ImportProgram, TakesTheLockOnEveryDriveAndReleasesIt) {
  const std::string parts = put_file("parts.dat", testing::build_transfer_file(desc(TransferKind::headed, {model("BOLT", 1)})));
  for (bool network : {false, true}) {
    SCOPED_TRACE(network ? "network drive" : "local drive");
    // The message file is a named pipe that the test has filled: drello's
    // first line, written while it holds the lock, waits until the test has
    // seen the lock and reads. The pipe is written to as it is.
    const std::string pipe = drive_.path("run.msg");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int filler = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(filler, 0);
    size_t filled = 0;
    for (char block[4096] = {}; ::write(filler, block, sizeof block) > 0;) filled += sizeof block;
    ::close(filler);
    std::atomic<bool> lock_seen{false}, done{false};
    std::string received;
    std::thread drain([&] {
      char buffer[4096];
      for (bool ended = false; !ended;) {
        ended = done;  // one more read after drello ended takes what is left
        if (!lock_seen && exists("dravik/grp1/lock.xxx")) lock_seen = true;
        for (ssize_t n; lock_seen && (n = ::read(reader, buffer, sizeof buffer)) > 0;)
          received.append(buffer, static_cast<size_t>(n));
        ::usleep(1000);
      }
    });
    ProgramRun r = drello({"t=c:grp1,smith", "ds=" + parts, "op=2", "m=c:\\run.msg/f"}, network);
    done = true;
    drain.join();
    ::close(reader);
    EXPECT_TRUE(lock_seen);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_GE(received.size(), filled);
    EXPECT_EQ(received.substr(filled), "WRITING MODEL(S) TO: GRP1, SMITH \r\n" + column(drawing("BOLT")) + " SUCCESS.\r\n");
    EXPECT_FALSE(exists("dravik/grp1/lock.xxx"));
    struct stat st;
    EXPECT_TRUE(::stat(pipe.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe is still a pipe";
    ::unlink(pipe.c_str());
  }
}

// What the programs print for a transfer file they cannot open or read, and
// the status they end with, for drello's DS= and zarnstore's list: drello
// its old lines, zarnstore one message on the error stream that names the
// file.
struct Refusal {
  const char* program;
  std::vector<std::string> args;
  std::string out;
  std::string err_begins;
};

std::vector<Refusal> refusals(const std::string& path) {
  return {{"drello", {"t=c:grp1,smith", "ds=" + path}, std::string(kCorrupt) + kAccess, ""},
          {"zarnstore", {"list", path}, "", "zarnstore: "}};
}

// Each program on each path: the answer a missing file gets, within a second,
// and no model imported. Standard input, which holds a sound transfer file,
// is not read either.
void expect_refused_at_once(const std::string& path, const std::string& home, const std::string& input) {
  for (const Refusal& refusal : refusals(path)) {
    SCOPED_TRACE(refusal.program);
    const ProgramRun r = testing::run_program(std::string(ZARN_BUILD_DIR) + "/" + refusal.program, refusal.args,
                                              {{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}, {"ZARNENV", std::nullopt}},
                                              input, 5000);
    EXPECT_FALSE(r.timed_out) << "it waited";
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, refusal.out);
    if (refusal.err_begins.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(refusal.err_begins, 0), 0u) << r.err;
      EXPECT_NE(r.err.find(refusal.args.back()), std::string::npos) << r.err;
    }
  }
}

TEST_F(ImportProgram, ATransferFileThatIsNoPlainFileIsRefusedAtOnce) {
  const Bytes sound = testing::build_transfer_file(desc(TransferKind::headed, {model("BOLT", 1)}));
  const std::string input(sound.begin(), sound.end());
  struct Case {
    const char* what;
    std::string name;
    bool (*make)(const std::string& host_path);
  };
  const Case cases[] = {
      {"named pipe", "pipe.dat", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"folder", "folder.dat", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
      {"socket", "socket.dat",
       [](const std::string& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
         const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         if (fd >= 0) ::close(fd);
         return bound;
       }},
      {"standard input's name", "-", [](const std::string&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make(drive_.path(c.name)));
    expect_refused_at_once(c.name == "-" ? c.name : "c:\\" + c.name, home_.path(), input);
  }
  EXPECT_TRUE(index().empty());
}

TEST_F(ImportProgram, ACharacterDeviceAsTransferFileIsRefused) {
  // The null device, reached through a drive of its own: a test may not be
  // allowed to make device nodes, and nothing is written to this one.
  testing::ScopedEnv dev_drive("ZARN_DRIVE_D", "/dev");
  expect_refused_at_once("d:\\null", home_.path(), "");
  EXPECT_TRUE(index().empty());
}

TEST_F(ImportProgram, AHeldLockEndsTheRunWithStatusTwo) {
  std::string path = put_file("parts.dat", testing::build_transfer_file(desc(TransferKind::headed, {model("BOLT", 1)})));
  ASSERT_EQ(drello({"t=c:grp1,smith", "ds=" + path, "dw=none"}).exit_status, 1);  // makes the group
  StoreLocation group;
  std::memcpy(group.drive, "C", 2);
  std::memcpy(group.group, "GRP1", 5);
  for (bool network : {false, true}) {
    SCOPED_TRACE(network ? "network drive" : "local drive");
    LockHandle held;
    ASSERT_EQ(lock_group(group, &held, 0), Status::ok);
    ProgramRun r = drello({"t=c:grp1,smith", "ds=" + path}, network);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\n\n");
    EXPECT_TRUE(index().empty());
    EXPECT_TRUE(exists("dravik/grp1/lock.xxx"));  // the holder's lock stays
    EXPECT_EQ(unlock_group(group, &held), Status::ok);
  }
  EXPECT_EQ(drello({"t=c:grp1,smith", "ds=" + path}).exit_status, 0);
  EXPECT_EQ(index().size(), 1u);
}

// The samples shipped in examples/ import whole, whatever their format.
TEST_F(ImportProgram, ShippedSamplesImport) {
  const char* samples[] = {"parts.dat", "parts_v1r5.dat", "parts_virnax1.dat"};
  for (int i = 0; i < 3; ++i) {
    const char* sample = samples[i];
    SCOPED_TRACE(sample);
    std::string path = put_file(sample, testing::read_host_file(std::string(ZARN_SOURCE_DIR "/examples/") + sample));
    std::string group = "dm" + std::to_string(i);
    ProgramRun r = drello({"t=c:" + group + ",user1", "ds=" + path});
    EXPECT_EQ(r.exit_status, 0);
    size_t successes = 0;
    for (size_t at = r.out.find(" SUCCESS.\n"); at != std::string::npos; at = r.out.find(" SUCCESS.\n", at + 1))
      ++successes;
    EXPECT_EQ(successes, 4u) << r.out;
  }
}

// The export writes what the import reads back: the same models, flags and
// bytes (and revision files, for the headed format).
TEST_F(ImportProgram, ExportedFilesImportBackUnchanged) {
  ModelDesc bolt = model("BOLT-M6", 1);
  bolt.p_flag = 1;
  bolt.revisions = {{1, Bytes(40, 'q')}, {2, Bytes(3, 'z')}};
  ModelDesc nut = model("NUT-M6", 2, 2);
  ASSERT_EQ(import(desc(TransferKind::headed, {bolt, nut})).exit_status, 0);
  std::vector<ModelEntry> source = index();
  ASSERT_EQ(source.size(), 2u);
  for (DiskFormat format : {DISK_HEADED, DISK_VIRNAX1}) {
    SCOPED_TRACE(static_cast<int>(format));
    std::string target_user = format == DISK_HEADED ? "JONES" : "BROWN";
    std::string name = format == DISK_HEADED ? "out.dat" : "out1.dat";
    StoreLocation from;
    std::memcpy(from.drive, "C", 2);
    std::memcpy(from.group, "GRP1", 5);
    std::memcpy(from.user, "SMITH", 6);
    {
      FaultyHost quiet(host());
      quiet.capture_console(true);
      ScopedHost scoped(&quiet);
      Output out;
      ExportLines lines(out);
      ASSERT_EQ(
          export_models_to_disk_file(from, "????????????????????", ("c:\\" + name).c_str(), format, lines),
          Status::ok);
      EXPECT_EQ(quiet.console_out(), "P   R/W C  GRP1 SMITH " + column(bolt.name) + " SUCCESS.\n" +
                                         "    PW  C  GRP1 SMITH " + column(nut.name) + " SUCCESS.\n");
    }
    ProgramRun r = drello({"t=c:grp2," + target_user, "ds=c:\\" + name});
    EXPECT_EQ(r.exit_status, 0);
    std::vector<ModelEntry> back = index("GRP2", target_user.c_str());
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(std::string(back[i].name), std::string(source[i].name));
      EXPECT_EQ(back[i].p_flag, source[i].p_flag);
      EXPECT_EQ(back[i].access, source[i].access);
      EXPECT_EQ(back[i].o_flag, source[i].o_flag);
      // Only the owner differs: the store stamps the user it belongs to.
      Bytes want = stored(source[i].key);
      Bytes got = stored(back[i].key, "grp2");
      ASSERT_EQ(got.size(), want.size());
      std::string owner = target_user + "00";
      owner.resize(8, ' ');
      std::memcpy(want.data() + 2, owner.data(), 8);
      std::memcpy(want.data() + 44, back[i].key, 6);
      EXPECT_EQ(got, want);
    }
    if (format == DISK_HEADED) {
      EXPECT_EQ(stored(back[0].key, "grp2", "r01"), Bytes(40, 'q'));
      EXPECT_EQ(stored(back[0].key, "grp2", "r02"), Bytes(3, 'z'));
    }
  }
}

}  // namespace
}  // namespace zarn
