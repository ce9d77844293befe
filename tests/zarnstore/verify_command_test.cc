// zarnstore verify end to end: a group that drello made verifies ok; each
// way its files can differ from what the history recorded is told as it
// should be; a group made by an old program has no recorded hash; a key used
// again after a delete is judged by its last event; --record makes the
// next verify say ok; --locked honours a held lock; a restore ends with its
// history line and a clean verify.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drello_store.h"
#include "program_runs.h"
#include "store/group_folder.h"
#include "store/group_lock.h"
#include "store/store_target.h"
#include "support/child_process.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/terminal_run.h"
#include "zarnstore/group_verify.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

void flip_host_byte(const std::string& path, size_t at) {
  Bytes bytes = read_host_file(path);
  ASSERT_LT(at, bytes.size());
  bytes[at] ^= 0x01;
  write_host_file(path, bytes);
}

class VerifyCommand : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return tree_.group_dir("GRP1") + "/" + name; }
  // The result of each model by key, from verify --json; the run's status.
  std::map<std::string, nlohmann::json> results(int* status, const std::string& target = "c:grp1",
                                                std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"verify", target, "--json"};
    args.insert(args.end(), more.begin(), more.end());
    const ProgramRun run = run_zarnstore(args);
    *status = run.exit_status;
    std::map<std::string, nlohmann::json> by_key;
    const nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << run.out << run.err;
    if (doc.is_discarded()) return by_key;
    for (const nlohmann::json& m : doc["models"]) by_key[m["key"].get<std::string>()] = m;
    summary_ = doc["summary"];
    return by_key;
  }
  void flip_byte(const std::string& name, size_t at) const { flip_host_byte(file(name), at); }

  TempDrive drive_;
  TempDir dir_;
  StoreTree tree_{drive_};
  nlohmann::json summary_;
};

TEST_F(VerifyCommand, AGroupDrelloMadeIsOk) {
  ASSERT_TRUE(make_standard_group(dir_.path()));
  const ProgramRun run = run_zarnstore({"verify", "c:grp1"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("C:GRP1,SMITH  BOLT  000001  ok\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("C:GRP1,JONES  PLATE  010001  ok\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("verify C:GRP1: 4 models: 4 ok, 0 changed, 0 damaged, 0 with no recorded hash\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");  // no progress line off a terminal
  // On a terminal: the progress line under the model lines, each line
  // written where it was cleared, and cleared at the end.
  const ProgramRun shown = run_program_on_terminal(ZARN_BUILD_DIR "/zarnstore", {"verify", "c:grp1"});
  EXPECT_EQ(shown.exit_status, 0);
  EXPECT_NE(shown.out.find("\rverify: 0/4 models, 0.0 MiB\x1b[K\r\x1b[KC:GRP1,JONES  PLATE  010001  ok\n"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("\rverify: 4/4 models, 0.0 MiB\x1b[K\r\x1b[Kverify C:GRP1: 4 models: 4 ok"), std::string::npos) << shown.out;
  // One user alone.
  int status = 0;
  EXPECT_EQ(results(&status, "c:grp1,jones").size(), 1u);
  EXPECT_EQ(status, 0);
}

// A change of the group's files (its folder, the store's tree) and what
// verify says of the model of `key`.
struct Damage {
  const char* what;
  std::function<void(const std::string& folder, const StoreTree&)> apply;
  const char* key;
  const char* result;
  const char* detail;  // the start of the detail
};

TEST_F(VerifyCommand, EachDifferenceIsToldAsItShouldBe) {
  using Folder = const std::string&;
  const std::vector<Damage> cases = {
      {"a byte flipped in a model file", [](Folder g, const StoreTree&) { flip_host_byte(g + "/qv000002.xxx", 200); },
       "000002", "changed", "qv000002.xxx differs"},
      {"a byte flipped in a revision file", [](Folder g, const StoreTree&) { flip_host_byte(g + "/qv000001.r01", 3); },
       "000001", "changed", "qv000001.r01 differs"},
      {"a revision file added",
       [](Folder g, const StoreTree&) { write_host_file(g + "/qv000002.r04", std::string("new")); }, "000002",
       "changed", "qv000002.r04 is new"},
      {"a revision file removed", [](Folder g, const StoreTree&) { fs::remove(g + "/qv000001.r01"); }, "000001",
       "changed", "qv000001.r01 is gone"},
      {"a model file replaced by hand",
       [](Folder, const StoreTree& t) {
         ModelDesc other = image_model("NUT", "000002", "SMITH");
         other.seed = 77;
         t.put_model("GRP1", "000002", other);
       },
       "000002", "changed", "qv000002.xxx differs"},
      {"a model file missing", [](Folder g, const StoreTree&) { fs::remove(g + "/qv000003.xxx"); }, "000003",
       "damaged", "model file qv000003.xxx is missing"},
      {"a model file cut below its header", [](Folder g, const StoreTree&) { fs::resize_file(g + "/qv000003.xxx", 40); },
       "000003", "damaged", "model file qv000003.xxx is too short to hold its header"},
      {"a model file whose header carries another key",
       [](Folder, const StoreTree& t) { t.put_model("GRP1", "000002", image_model("NUT", "000009", "SMITH")); },
       "000002", "damaged", "model file qv000002.xxx carries the key 000009"},
      {"a model file that is a symbolic link",
       [](Folder g, const StoreTree&) {
         fs::remove(g + "/qv000003.xxx");
         fs::create_symlink(g + "/qv000002.xxx", g + "/qv000003.xxx");
       },
       "000003", "damaged", "model file qv000003.xxx is a symbolic link"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tree_.root());
    ASSERT_TRUE(make_standard_group(dir_.path()));
    int status = 0;
    ASSERT_EQ(results(&status).size(), 4u);
    ASSERT_EQ(status, 0);
    c.apply(tree_.group_dir("GRP1"), tree_);
    const std::map<std::string, nlohmann::json> found = results(&status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(found.count(c.key), 1u);
    const nlohmann::json& m = found.at(c.key);
    EXPECT_EQ(m["result"], c.result) << m.dump();
    EXPECT_EQ(m["detail"].get<std::string>().rfind(c.detail, 0), 0u) << m.dump();
    if (std::string(c.result) == "changed") {
      // Since the import that wrote the model.
      EXPECT_EQ(m["text"].get<std::string>(), "changed since " + m["since"].get<std::string>() +
                                                   " (not by these programs)");
    }
    // Every other model is untouched.
    for (const auto& [key, other] : found) {
      if (key != c.key) {
        EXPECT_EQ(other["result"], "ok") << key;
      }
    }
  }
}

TEST_F(VerifyCommand, AGroupOfAnOldProgramHasNoRecordedHash) {
  build_standard_group_files(tree_);  // no history
  int status = 0;
  const std::map<std::string, nlohmann::json> found = results(&status);
  EXPECT_EQ(status, 0);  // no fault
  ASSERT_EQ(found.size(), 4u);
  for (const auto& [key, m] : found) {
    EXPECT_EQ(m["result"], "unrecorded") << key;
    EXPECT_EQ(m["text"], "no recorded hash") << key;
  }
  EXPECT_EQ(summary_["unrecorded"], 4);
}

TEST_F(VerifyCommand, AKeyUsedAgainAfterADeleteIsJudgedByItsLastEvent) {
  ASSERT_TRUE(make_standard_group(dir_.path()));
  ASSERT_EQ(run_zarnstore({"delete", "c:grp1,smith", "nut"}).exit_status, 0);
  // A new model takes the freed record, and with it the key 000002.
  TransferDesc gear;
  gear.models = {headed_model("GEAR", 9)};
  ASSERT_EQ(import_with_drello(dir_.path(), "c:grp1,smith", gear).exit_status, 0);
  int status = 0;
  std::map<std::string, nlohmann::json> found = results(&status);
  ASSERT_EQ(found.count("000002"), 1u);
  EXPECT_EQ(found["000002"]["name"], "GEAR");
  EXPECT_EQ(found["000002"]["result"], "ok");
  EXPECT_EQ(status, 0);
  // Deleted again, then put back by an old program: the delete is the last
  // event, and it holds no hash; but the history hashed the key before, so
  // the model is changed (a forged delete line looks the same), not one
  // that was never recorded.
  ASSERT_EQ(run_zarnstore({"delete", "c:grp1,smith", "gear"}).exit_status, 0);
  tree_.put_index("GRP1", "SMITH", linked_index_bytes(0, {"BOLT", "GEAR", "WASHER"}));
  tree_.put_model("GRP1", "000002", image_model("GEAR", "000002", "SMITH"));
  found = results(&status);
  EXPECT_EQ(found["000002"]["result"], "changed");
  EXPECT_EQ(found["000002"]["detail"], "qv000002.xxx has no recorded hash since the delete of its key");
  EXPECT_EQ(found["000001"]["result"], "ok");
  EXPECT_EQ(status, 1);
  // Taken as it is, it is ok again.
  ASSERT_EQ(run_zarnstore({"verify", "c:grp1", "--record"}).exit_status, 0);
  found = results(&status);
  EXPECT_EQ(found["000002"]["result"], "ok");
  EXPECT_EQ(status, 0);
}

// The history is data any member can write: a line whose time field holds
// a terminal's escape sequences (to erase the "changed" line and show a
// forged "ok"), bytes that are no UTF-8, or a time that cannot be is
// damaged. It is skipped and counted, the model is judged by the lines
// that are events, and nothing of it reaches a terminal or breaks the JSON.
TEST_F(VerifyCommand, ACraftedHistoryLineIsSkippedAndNeverShownRaw) {
  struct Crafted {
    const char* what;
    std::string time;  // the field as the line holds it
  };
  const std::vector<Crafted> cases = {
      {"escape sequences, escaped as the history escapes them",
       "2026-01-01T00:00:00Z\\x1b[1A\\x1b[2K\\rC:GRP1,SMITH  NUT  000002  ok"},
      {"escape sequences as raw bytes", "2026-01-01T00:00:00Z\x1b[1A\x1b[2K\rC:GRP1,SMITH  NUT  000002  ok\x9b" "2K"},
      {"a last byte 0xFF", "2026-01-01T00:00:00Z\xff"},
      {"a day that is none", "2026-02-30T00:00:00Z"},
      {"a time of another form", "2026-01-01 00:00:00"},
  };
  for (const Crafted& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tree_.root());
    ASSERT_TRUE(make_standard_group(dir_.path()));
    flip_byte("qv000002.xxx", 200);
    int status = 0;
    const std::string since = results(&status)["000002"]["since"].get<std::string>();  // the import's time
    ASSERT_EQ(status, 1);
    std::string line = c.time + "\thost1\talice\tzarnstore\trecord\tGRP1\tSMITH\tNUT\t000002\t0\t2048\t" +
                       std::string(32, 'a') + "\tdone\n";
    Bytes history = read_host_file(file("history.zh"));
    history.insert(history.end(), line.begin(), line.end());
    write_host_file(file("history.zh"), history);

    const ProgramRun text = run_zarnstore({"verify", "c:grp1"});
    EXPECT_EQ(text.exit_status, 1) << text.err;
    EXPECT_NE(text.out.find("C:GRP1,SMITH  NUT  000002  changed since " + since + " (not by these programs)"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.err.find("zarnstore: 1 damaged line of history.zh skipped"), std::string::npos) << text.err;
    const ProgramRun json = run_zarnstore({"verify", "c:grp1", "--json"});
    EXPECT_EQ(json.exit_status, 1) << json.err;
    for (const ProgramRun* run : {&text, &json}) {
      for (const char raw : {'\x1b', '\r', '\xff', '\x9b'}) EXPECT_EQ(run->out.find(raw), std::string::npos) << run->out;
    }
    const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.out;
    EXPECT_EQ(doc["summary"]["damaged_history_lines"], 1);
    EXPECT_EQ(doc["summary"]["changed"], 1);
    for (const nlohmann::json& m : doc["models"]) {
      if (m["key"] == "000002") {
        EXPECT_EQ(m["since"], since);
      }
    }
  }
}

// The store's own files are as open to members as the history: a user and
// a key of an index that are no UTF-8, or hold control bytes, are shown
// escaped and converted as names are, in lines and in JSON.
TEST_F(VerifyCommand, IndexTextsThatAreNoUtf8AreShownAsNamesAre) {
  build_standard_group_files(tree_);
  Bytes index = read_host_file(file("smith00.xxx"));
  // Record 2's key (NUT's, "000002"): its last byte 0xFF, its first ESC.
  const size_t key_at = 2 * 32 + 4 + 20;
  ASSERT_EQ(std::string(index.begin() + key_at, index.begin() + key_at + 6), "000002");
  index[key_at] = 0x1b;
  index[key_at + 5] = 0xff;
  write_host_file(file("smith00.xxx"), index);
  const ProgramRun json = run_zarnstore({"verify", "c:grp1", "--json"});
  EXPECT_NE(json.exit_status, 134) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << json.out << json.err;
  EXPECT_EQ(doc["summary"]["models"], 4);
  const ProgramRun text = run_zarnstore({"verify", "c:grp1"});
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\\x1b0000"), std::string::npos) << text.out;
}

// A model whose key the history once hashed, and that has no recorded hash
// for its key and user now, is changed, not a model never recorded: its
// hashed line removed, a forged delete or removal of its user, or a line of
// another user for its key cannot turn it into one that verifies clean.
TEST_F(VerifyCommand, AModelOnceHashedWithoutItsHashNowIsChanged) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string& history)> edit;
    const char* key;
    const char* detail;
  };
  auto line = [](const char* operation, const char* user, const char* key, const std::string& hash) {
    return std::string("2030-01-01T00:00:00Z\thost1\talice\tzarnstore\t") + operation + "\tGRP1\t" + user + "\t\t" +
           key + "\t0\t0\t" + hash + "\tdone\n";
  };
  // The lines of the history without those of `operation` for NUT's key
  // after the first.
  auto without_last_import = [](const std::string& history) {
    const size_t at = history.rfind("\timport\tGRP1\tSMITH\tGEAR\t000002\t");
    const size_t start = history.rfind('\n', at) + 1;
    return history.substr(0, start) + history.substr(history.find('\n', at) + 1);
  };
  const std::vector<Case> cases = {
      {"its hashed line removed", without_last_import, "000002",
       "qv000002.xxx has no recorded hash since the delete of its key"},
      {"a forged delete", [&](const std::string& h) { return h + line("delete", "SMITH", "000002", "-"); }, "000002",
       "qv000002.xxx has no recorded hash since the delete of its key"},
      {"a forged removal of its user", [&](const std::string& h) { return h + line("user removed", "SMITH", "", "-"); },
       "000001", "qv000001.xxx has no recorded hash since its user was removed"},
      {"a line of another user for its key",
       [&](const std::string& h) { return h + line("import", "JONES", "000003", std::string(32, 'b')); }, "000003",
       "qv000003.xxx has no recorded hash since the import of its key by user JONES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tree_.root());
    ASSERT_TRUE(make_standard_group(dir_.path()));
    // NUT deleted and GEAR imported under its key: the key's last hashed
    // line is GEAR's, after the delete.
    ASSERT_EQ(run_zarnstore({"delete", "c:grp1,smith", "nut"}).exit_status, 0);
    TransferDesc gear;
    gear.models = {headed_model("GEAR", 9)};
    ASSERT_EQ(import_with_drello(dir_.path(), "c:grp1,smith", gear).exit_status, 0);
    int status = 0;
    ASSERT_EQ(results(&status).size(), 4u);
    ASSERT_EQ(status, 0);
    const Bytes was = read_host_file(file("history.zh"));
    write_host_file(file("history.zh"), c.edit(std::string(was.begin(), was.end())));
    const std::map<std::string, nlohmann::json> found = results(&status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(found.count(c.key), 1u);
    EXPECT_EQ(found.at(c.key)["result"], "changed") << found.at(c.key).dump();
    EXPECT_EQ(found.at(c.key)["detail"], c.detail);
    EXPECT_EQ(found.at(c.key)["text"].get<std::string>().rfind("changed since 20", 0), 0u);
  }
}

TEST_F(VerifyCommand, RecordTakesTheFilesAsTheirKnownState) {
  ASSERT_TRUE(make_standard_group(dir_.path()));
  flip_byte("qv000002.xxx", 100);
  fs::remove(file("qv000003.xxx"));  // damaged: not recorded
  int status = 0;
  std::map<std::string, nlohmann::json> found = results(&status, "c:grp1", {"--record"});
  EXPECT_EQ(status, 1);  // the damaged model
  EXPECT_EQ(found["000002"]["result"], "changed");
  EXPECT_EQ(summary_["recorded"], 1);
  found = results(&status);
  EXPECT_EQ(found["000002"]["result"], "ok");
  EXPECT_EQ(found["000003"]["result"], "damaged");
  const ProgramRun log = run_zarnstore({"log", "c:grp1", "--tsv"});
  const std::string last = log.out.substr(log.out.rfind('\n', log.out.size() - 2) + 1);
  EXPECT_NE(last.find("\tzarnstore\trecord\tC\tGRP1\tSMITH\tNUT\t000002\t0\t"), std::string::npos) << log.out;
}

TEST_F(VerifyCommand, LockedWaitsForNoOneAndAChangeUnderWayIsTold) {
  ASSERT_TRUE(make_standard_group(dir_.path()));
  const StoreTarget group = resolve_group("C", "GRP1");
  {
    HeldInOtherProcess holder([&] {
      static GroupLock lock;  // held until the other process ends
      return lock.take(group) == Status::ok;
    });
    ASSERT_TRUE(holder.started());
    for (const char* option : {"--locked", "--record"}) {
      SCOPED_TRACE(option);
      const ProgramRun run = run_zarnstore({"verify", "c:grp1", option});
      EXPECT_EQ(run.exit_status, 2) << run.out << run.err;
      EXPECT_NE(run.err.find("is locked"), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(run_zarnstore({"verify", "c:grp1", "--locked"}).exit_status, 0);
  // A journal in the group: a change was under way while verify read.
  write_host_file(file("journal._zj"), std::string("a change under way"));
  const ProgramRun run = run_zarnstore({"verify", "c:grp1"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find("a change ran while verify read: run it again or use --locked"), std::string::npos)
      << run.err;
}

// What verify looks at before and after it reads, to tell a change that ran
// meanwhile: the history, the journal, the control and index files; a model
// file is no part of it (its change is what verify reports).
TEST_F(VerifyCommand, TheGroupStateTellsEveryChangeOfAProgram) {
  ASSERT_TRUE(make_standard_group(dir_.path()));
  const StoreTarget group = resolve_group("C", "GRP1");
  const std::vector<std::string> indexes = {"smith00.xxx", "jones00.xxx"};
  auto state = [&] {
    GroupFolder folder;
    EXPECT_EQ(folder.open(group), Status::ok);
    GroupState s;
    EXPECT_EQ(group_state(folder, indexes, &s), "");
    return s;
  };
  const GroupState before = state();
  flip_byte("qv000002.xxx", 100);
  EXPECT_TRUE(state() == before);
  struct Change {
    const char* file;
    std::string bytes;  // appended
  };
  for (const Change& c : {Change{"history.zh", "x"}, Change{"jones00.xxx", " "}, Change{"groupctl.xxx", " "},
                          Change{"journal._zj", "j"}}) {
    SCOPED_TRACE(c.file);
    const Bytes was = fs::exists(file(c.file)) ? read_host_file(file(c.file)) : Bytes{};
    Bytes now = was;
    now.insert(now.end(), c.bytes.begin(), c.bytes.end());
    write_host_file(file(c.file), now);
    EXPECT_FALSE(state() == before);
    if (was.empty()) {
      fs::remove(file(c.file));
    } else {
      write_host_file(file(c.file), was);
    }
    EXPECT_TRUE(state() == before);
  }
}

TEST_F(VerifyCommand, ARestoreEndsWithItsHistoryLineAndACleanVerify) {
  ASSERT_TRUE(make_standard_group(dir_.path()));
  const std::string archive = dir_.path() + "/g.tar";
  ASSERT_EQ(run_zarnstore({"backup", "c:grp1", archive}).exit_status, 0);
  const ProgramRun restore = run_zarnstore({"restore", archive, "c:grp2"});
  ASSERT_EQ(restore.exit_status, 0) << restore.out << restore.err;
  EXPECT_NE(restore.out.find("verify: 4 models: 4 ok, 0 changed, 0 damaged, 0 with no recorded hash\n"),
            std::string::npos)
      << restore.out;
  const ProgramRun log = run_zarnstore({"log", "c:grp2", "--tsv"});
  const std::string last = log.out.substr(log.out.rfind('\n', log.out.size() - 2) + 1);
  const int64_t bytes = [&] {
    int64_t sum = 0;
    for (const auto& e : fs::directory_iterator(tree_.group_dir("GRP1"))) sum += static_cast<int64_t>(e.file_size());
    return sum;
  }();
  EXPECT_NE(last.find("\tzarnstore\trestore\tC\tGRP2\t\t\t\t0\t" + std::to_string(bytes) + "\t\tdone"),
            std::string::npos)
      << log.out;
  EXPECT_EQ(run_zarnstore({"verify", "c:grp2"}).exit_status, 0);

  // A backup of a group whose model was changed by hand restores as it is:
  // the restore says so and ends with status 1.
  flip_byte("qv000002.xxx", 100);
  const std::string changed = dir_.path() + "/changed.tar";
  ASSERT_EQ(run_zarnstore({"backup", "c:grp1", changed}).exit_status, 0);
  const ProgramRun faithful = run_zarnstore({"restore", changed, "c:grp3"});
  EXPECT_EQ(faithful.exit_status, 1) << faithful.out << faithful.err;
  EXPECT_NE(faithful.out.find("000002  changed since"), std::string::npos) << faithful.out;
  EXPECT_TRUE(fs::exists(tree_.group_dir("GRP3") + "/qv000002.xxx"));
}

}  // namespace
}  // namespace zarn::testing
