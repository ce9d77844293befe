// A crash at each host call in turn: the operation runs in a child process
// that the test double kills (SIGKILL) at its n-th host call, for every n.
// Afterwards the next holder of the group mends what the crash left; every
// model the killed run reported stored is there, whole; and the same
// operation run again ends with a sound group in which every model is whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/faulty_host.h"
#include "report/import_report.h"
#include "store/group_control.h"
#include "store/file_hash.h"
#include "store/group_history.h"
#include "store/group_journal.h"
#include "store/group_session.h"
#include "store/model_delete.h"
#include "store/model_write.h"
#include "support/child_process.h"
#include "support/group_soundness.h"
#include "support/held_group.h"
#include "support/selectors.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"
#include "transfer/import_driver.h"
#include "rebuild/group_rebuild.h"
#include "report/rebuild_report.h"
#include "support/locked_rebuild.h"
#include "support/power_cut_sweep.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::GroupEntry;
using testing::headed_model;
using testing::ModelDesc;
using testing::TransferKind;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

SourceSelector every_model() { return testing::every_model_selector(); }

StoreLocation place(const char* user) {
  StoreLocation l;
  l.drive[0] = 'C';
  std::snprintf(l.group, sizeof l.group, "GRP1");
  std::snprintf(l.user, sizeof l.user, "%s", user);
  return l;
}

// Writes the name of every model the import reports stored to a pipe, one
// line each, at once: what reached the pipe before the kill was reported.
class PipeReport : public ImportReporter {
 public:
  explicit PipeReport(int fd) : fd_(fd) {}
  void duplicate(const ModelEntry&) override {}
  void written(const ModelEntry& model, const WriteOutcome* outcome) override {
    if (!outcome || outcome->result != WriteResult::stored) return;
    const std::string line = std::string(model.name, strnlen(model.name, 20)) + "\n";
    if (::write(fd_, line.data(), line.size()) < 0) return;
  }

 private:
  int fd_;
};

class CrashSweep : public ::testing::Test {
 protected:
  CrashSweep() : tree_(drive_) {}

  std::string group_dir() const { return tree_.group_dir("GRP1"); }

  void fresh_group(const std::vector<std::string>& users) {
    std::filesystem::remove_all(tree_.root());
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users(users));
    for (size_t i = 0; i < users.size(); ++i)
      tree_.put_index("GRP1", users[i], testing::linked_index_bytes(static_cast<uint16_t>(i), {}));
  }

  void put_transfer(const std::vector<ModelDesc>& models) {
    testing::TransferDesc desc;
    desc.kind = TransferKind::headed;
    desc.models = models;
    testing::write_host_file(drive_.path("parts.dat"), testing::build_transfer_file(desc));
  }

  // The import as drello runs it once the group is locked; the names of
  // the models reported stored go to fd (-1: nowhere).
  Status import(const char* user, int16_t skip_duplicates, int fd = -1) {
    StoreLocation target = place(user);
    return testing::with_lock(resolve_target(target), [&](const GroupLock& lock) {
      if (fd < 0) {
        Output out;
        ImportLines lines(out);
        return disk_file_import(lock, target, every_model(), "c:\\parts.dat", skip_duplicates, lines);
      }
      PipeReport report(fd);
      return disk_file_import(lock, target, every_model(), "c:\\parts.dat", skip_duplicates, report);
    });
  }

  // Runs `operation` in a child killed at host call n; gives the names it
  // reported stored, and whether the kill came (the operation ran past n
  // calls otherwise).
  bool crash_at(int64_t n, const std::function<void(int fd)>& operation, std::set<std::string>* reported) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const int status = testing::in_child([&] {
      ::close(pipe_fds[0]);
      FaultyHost killing(host());
      killing.capture_console(true);
      ScopedHost use(&killing);
      killing.kill_at_call(n);
      operation(pipe_fds[1]);
      return 0;
    });
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    ::close(pipe_fds[0]);
    reported->clear();
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      reported->insert(text.substr(at, end - at));
      at = end + 1;
    }
    return status != 0;  // killed: in_child gives 99 for a process that did not exit
  }

  // What the next holder of the group lock does first.
  void mend() {
    if (!std::filesystem::exists(group_dir())) return;
    testing::HeldGroup next;
    ASSERT_EQ(next.open(resolve_target(place(""))), Status::ok) << next.session.journal_refused();
    ASSERT_EQ(next.session.finish(), Status::ok);
  }

  // The sound group's entries by trimmed name; a problem fails the test.
  std::map<std::string, GroupEntry> entries() {
    std::vector<GroupEntry> found;
    EXPECT_EQ(testing::check_group(drive_, "GRP1", &found), "");
    std::map<std::string, GroupEntry> by_name;
    for (const GroupEntry& e : found) {
      std::string name = e.name.substr(0, e.name.find(' '));
      EXPECT_TRUE(by_name.emplace(name, e).second) << "two entries of " << name;
    }
    return by_name;
  }

  Bytes file(const std::string& name) const { return testing::read_host_file(group_dir() + "/" + name); }

  // The model's files are exactly those of its description.
  void expect_whole(const ModelDesc& m, const GroupEntry& e) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(file("qv" + e.key + ".xxx"), testing::stored_model_file(m, e.user, e.key));
    std::set<std::string> want;
    for (const testing::RevisionDesc& r : m.revisions) {
      char name[16];
      std::snprintf(name, sizeof name, "qv%s.r%02d", e.key.c_str(), r.number);
      want.insert(name);
      EXPECT_EQ(file(name), r.bytes) << name;
    }
    std::set<std::string> have;
    for (const std::string& n : testing::list_host_dir(group_dir()))
      if (n.rfind("qv" + e.key + ".r", 0) == 0) have.insert(n);
    EXPECT_EQ(have, want);
  }

  // Each model that is listed is whole; one that is not was not reported
  // stored.
  void expect_whole_or_unreported(const std::map<std::string, GroupEntry>& found, const std::vector<ModelDesc>& models,
                                  const std::set<std::string>& reported) {
    for (const ModelDesc& m : models) {
      auto it = found.find(m.name);
      if (it != found.end()) {
        expect_whole(m, it->second);
      } else {
        EXPECT_EQ(reported.count(m.name), 0u) << m.name << " was reported stored and is lost";
      }
    }
  }

  // The history's events, oldest first.
  std::vector<HistoryEvent> history() const {
    const std::string path = group_dir() + "/" + kHistoryFileName;
    if (!std::filesystem::exists(path)) return {};
    const Bytes bytes = testing::read_host_file(path);
    return parse_history(std::string(bytes.begin(), bytes.end()));
  }

  // How many lines of each operation name each model: (operation, model).
  using LineCounts = std::map<std::pair<std::string, std::string>, int>;
  LineCounts model_lines() const {
    LineCounts counts;
    for (const HistoryEvent& e : history())
      if (!e.name.empty()) ++counts[{e.operation, e.name}];
    return counts;
  }

  // No change without its line, no line without its change: the history's
  // model lines are exactly `want`, and the last line of each model listed
  // names it as the index does (user, key) with the hash of its model file.
  void expect_model_lines(const std::map<std::string, GroupEntry>& found, const LineCounts& want) {
    EXPECT_EQ(model_lines(), want);
    std::map<std::string, HistoryEvent> last;
    for (const HistoryEvent& e : history())
      if (!e.name.empty()) last[e.name] = e;
    for (const auto& [name, entry] : found) {
      SCOPED_TRACE(name);
      const auto it = last.find(name);
      ASSERT_NE(it, last.end()) << name << " is listed without a line";
      EXPECT_EQ(it->second.user, entry.user);
      EXPECT_EQ(it->second.key, entry.key);
      const Bytes model = file("qv" + entry.key + ".xxx");
      EXPECT_EQ(it->second.hash.substr(0, 32), hash_hex(hash_bytes(model.data(), model.size())));
    }
  }

  // After an import of new models: one import line for each model listed.
  void expect_import_lines(const std::map<std::string, GroupEntry>& found) {
    LineCounts want;
    for (const auto& [name, e] : found) want[{"import", name}] = 1;
    expect_model_lines(found, want);
  }

  // How many times the history tells of a journal played back.
  int recover_lines() const {
    int n = 0;
    for (const HistoryEvent& e : history()) n += e.operation == "recover" ? 1 : 0;
    return n;
  }

  // The group holds nothing but store files (no journal, nothing in progress).
  void expect_only_store_files() {
    for (const std::string& n : testing::list_host_dir(group_dir()))
      EXPECT_FALSE(is_in_progress_name(n)) << n;
  }

  // Runs the sweep: setup before each crash, the operation in the child,
  // then check(reported) after mending and again after the rerun.
  void sweep(const std::function<void()>& setup, const std::function<void(int fd)>& operation,
             const std::function<void(const std::set<std::string>&)>& after_mend,
             const std::function<void()>& rerun, const std::function<void()>& after_rerun) {
    int64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE("killed at host call " + std::to_string(n));
      setup();
      std::set<std::string> reported;
      const bool killed = crash_at(n, operation, &reported);
      mend();
      expect_only_store_files();
      after_mend(reported);
      rerun();
      after_rerun();
      if (::testing::Test::HasFailure() || !killed) break;
    }
    EXPECT_GT(n, 10);
  }

  testing::TempDrive drive_{'C'};
  testing::StoreTree tree_;
};

const ModelDesc kBolt = headed_model("BOLT", 3, {{1, bytes_of("bolt one")}, {2, bytes_of("bolt two")}});
const ModelDesc kNut = headed_model("NUT", 5);
const ModelDesc kPin = headed_model("PIN", 7, {{4, bytes_of("pin four")}});

TEST_F(CrashSweep, ImportOfNewModelsWithRevisionFiles) {
  const std::vector<ModelDesc> models = {kBolt, kNut, kPin};
  sweep([&] {
          fresh_group({"SMITH"});
          put_transfer(models);
        },
        [&](int fd) { (void)import("SMITH", SKIP_DUPLICATES, fd); },
        [&](const std::set<std::string>& reported) {
          const auto found = entries();
          expect_whole_or_unreported(found, models, reported);
          expect_import_lines(found);
        },
        [&] { EXPECT_EQ(import("SMITH", SKIP_DUPLICATES), Status::ok); },
        [&] {
          const auto found = entries();
          ASSERT_EQ(found.size(), models.size());
          for (const ModelDesc& m : models) expect_whole(m, found.at(m.name));
          expect_import_lines(found);
        });
}

TEST_F(CrashSweep, ReplaceOfModelsWithRevisionFiles) {
  const ModelDesc old_bolt = headed_model("BOLT", 9, {{1, bytes_of("old one")}, {2, bytes_of("old two")}});
  const ModelDesc new_bolt = headed_model("BOLT", 11, {{1, bytes_of("new one")}, {3, bytes_of("new three")}});
  const ModelDesc old_nut = headed_model("NUT", 13, {{5, bytes_of("old five")}});
  const ModelDesc new_nut = headed_model("NUT", 15);
  sweep([&] {
          fresh_group({"SMITH"});
          put_transfer({old_bolt, old_nut});
          ASSERT_EQ(import("SMITH", WRITE_DUPLICATES), Status::ok);
          put_transfer({new_bolt, new_nut});
        },
        [&](int fd) { (void)import("SMITH", WRITE_DUPLICATES, fd); },
        [&](const std::set<std::string>& reported) {
          // Each model is either its old self or its new self, whole, and
          // has a replace line exactly when it is new.
          const auto found = entries();
          ASSERT_EQ(found.size(), 2u);
          LineCounts want;
          for (const auto& [old_m, new_m] : {std::pair{old_bolt, new_bolt}, std::pair{old_nut, new_nut}}) {
            const GroupEntry& e = found.at(old_m.name);
            const bool is_new = file("qv" + e.key + ".xxx") == testing::stored_model_file(new_m, e.user, e.key);
            EXPECT_TRUE(is_new || !reported.count(new_m.name)) << new_m.name << " reported stored but old";
            expect_whole(is_new ? new_m : old_m, e);
            want[{"import", old_m.name}] = 1;
            if (is_new) want[{"replace", old_m.name}] = 1;
          }
          expect_model_lines(found, want);
        },
        [&] { EXPECT_EQ(import("SMITH", WRITE_DUPLICATES), Status::ok); },
        [&] {
          const auto found = entries();
          ASSERT_EQ(found.size(), 2u);
          expect_whole(new_bolt, found.at("BOLT"));
          expect_whole(new_nut, found.at("NUT"));
        });
}

TEST_F(CrashSweep, DeleteOfAModelWithRevisionFiles) {
  auto delete_bolt = [&] {
    ModelEntry bolt;
    std::snprintf(bolt.name, sizeof bolt.name, "%s", testing::pad_name("BOLT").c_str());
    bolt.access = ACCESS_RW;
    bolt.location = place("SMITH");
    return testing::with_lock(resolve_target(bolt.location),
                              [&](const GroupLock& lock) { return delete_model(lock, bolt); });
  };
  sweep([&] {
          fresh_group({"SMITH"});
          put_transfer({kBolt, kNut});
          ASSERT_EQ(import("SMITH", SKIP_DUPLICATES), Status::ok);
        },
        [&](int) { (void)delete_bolt(); },
        [&](const std::set<std::string>&) {
          // The model is there whole or gone with all its files, and has a
          // delete line exactly when it is gone.
          const auto found = entries();
          expect_whole(kNut, found.at("NUT"));
          if (found.count("BOLT")) expect_whole(kBolt, found.at("BOLT"));
          LineCounts want{{{"import", "BOLT"}, 1}, {{"import", "NUT"}, 1}};
          if (!found.count("BOLT")) want[{"delete", "BOLT"}] = 1;
          expect_model_lines(found, want);
        },
        [&] {
          if (entries().count("BOLT")) {
            EXPECT_EQ(delete_bolt(), Status::ok);
          }
        },
        [&] {
          const auto found = entries();
          ASSERT_EQ(found.size(), 1u);
          expect_whole(kNut, found.at("NUT"));
        });
}

TEST_F(CrashSweep, ImportIntoANewUser) {
  const std::vector<ModelDesc> models = {kBolt, kNut};
  sweep([&] {
          fresh_group({"SMITH"});
          put_transfer({kPin});
          ASSERT_EQ(import("SMITH", SKIP_DUPLICATES), Status::ok);
          put_transfer(models);
        },
        [&](int fd) { (void)import("JONES", SKIP_DUPLICATES, fd); },
        [&](const std::set<std::string>& reported) {
          const auto found = entries();
          expect_whole(kPin, found.at("PIN"));
          expect_whole_or_unreported(found, models, reported);
          expect_import_lines(found);
        },
        [&] { EXPECT_EQ(import("JONES", SKIP_DUPLICATES), Status::ok); },
        [&] {
          const auto found = entries();
          ASSERT_EQ(found.size(), 3u);
          expect_whole(kPin, found.at("PIN"));
          for (const ModelDesc& m : models) {
            expect_whole(m, found.at(m.name));
            EXPECT_EQ(found.at(m.name).user, "JONES");
          }
        });
}

// The user changes through their entries (lock, session, journal): killed at
// every host call, the next lock holder finds a sound group in which the
// user is there whole (slot and index file) or not at all, and the other
// users and their models as they were.
TEST_F(CrashSweep, NewUserAndUserRemovedThroughTheirEntries) {
  struct Case {
    const char* what;
    bool adding;
  };
  for (const Case& c : {Case{"new user", true}, Case{"user removed", false}}) {
    SCOPED_TRACE(c.what);
    auto change = [&] {
      StoreLocation user = place("JONES");
      return c.adding ? add_user(user) : remove_user(user);
    };
    auto users = [&] {
      std::set<std::string> names;
      for (const auto& [name, e] : entries()) names.insert(e.user);
      StoreLocation jones = place("JONES");
      const std::optional<bool> listed = has_user(jones);
      EXPECT_TRUE(listed.has_value());
      if (listed == true) names.insert("JONES");
      // Its index file is there exactly when its slot is.
      EXPECT_EQ(testing::host_file_exists(group_dir() + "/jones00.xxx"), listed == true);
      return names;
    };
    sweep([&] {
            fresh_group(c.adding ? std::vector<std::string>{"SMITH"} : std::vector<std::string>{"SMITH", "JONES"});
            put_transfer({kPin});
            ASSERT_EQ(import("SMITH", SKIP_DUPLICATES), Status::ok);
          },
          [&](int) { (void)change(); },
          [&](const std::set<std::string>&) {
            const std::set<std::string> found = users();
            EXPECT_TRUE(found.count("SMITH"));
            expect_whole(kPin, entries().at("PIN"));
            // The change's line is there exactly when the change is.
            int lines = 0;
            for (const HistoryEvent& e : history())
              if (e.operation == c.what && e.user == "JONES") ++lines;
            EXPECT_EQ(lines, found.count("JONES") == (c.adding ? 1u : 0u) ? 1 : 0);
          },
          [&] {
            StoreLocation jones = place("JONES");
            if (has_user(jones) != c.adding) {
              EXPECT_EQ(change(), Status::ok);
            }
          },
          [&] {
            const std::set<std::string> found = users();
            EXPECT_EQ(found.count("JONES"), c.adding ? 1u : 0u);
            EXPECT_TRUE(found.count("SMITH"));
            expect_whole(kPin, entries().at("PIN"));
          });
    if (::testing::Test::HasFailure()) break;
  }
}

// ------------------------------------------------------------ power cuts

// Tells the sweep's report the trimmed name of every model stored, as the
// import reports it.
class SweepLines : public ImportReporter {
 public:
  explicit SweepLines(testing::SweepReport& out) : out_(out) {}
  void duplicate(const ModelEntry&) override {}
  void written(const ModelEntry& model, const WriteOutcome* outcome) override {
    if (!outcome || outcome->result != WriteResult::stored) return;
    std::string name(model.name, strnlen(model.name, 20));
    out_.line(name.substr(0, name.find_last_not_of(' ') + 1));
  }

 private:
  testing::SweepReport& out_;
};

// The power goes at each host call of an operation in turn (and, with a
// torn kind, a write lands in part first); the drive is put back to what
// the cut left durable, the next lock holder mends, and then the group is
// sound and every model reported before the cut is whole and listed.
class PowerCut : public CrashSweep, public ::testing::WithParamInterface<testing::CutKind> {
 protected:
  Status import_reporting(const char* user, int16_t skip_duplicates, testing::SweepReport& out) {
    StoreLocation target = place(user);
    SweepLines lines(out);
    return testing::with_lock(resolve_target(target), [&](const GroupLock& lock) {
      return disk_file_import(lock, target, every_model(), "c:\\parts.dat", skip_duplicates, lines);
    });
  }

  void power_sweep(const std::function<void()>& setup, const std::function<void(testing::SweepReport&)>& operation,
                   const std::function<void(const std::vector<std::string>& reported)>& after_mend) {
    testing::PowerCutSweep sweep;
    sweep.tree = drive_.root();
    sweep.kind = GetParam();
    sweep.setup = setup;
    sweep.operation = operation;
    sweep.check = [&](const testing::SweepPoint& point) {
      // A run that ended left its journal's removal durable: nothing comes
      // back to be played again over what follows.
      if (point.call == 0) {
        EXPECT_FALSE(testing::host_file_exists(group_dir() + "/" + kJournalName)) << "the journal came back";
      }
      mend();
      expect_only_store_files();
      after_mend(point.reported);
      // Each cut is mended once at most, and the run that ended not at all.
      EXPECT_LE(recover_lines(), point.call == 0 ? 0 : 1);
    };
    const testing::SweepResult result = testing::run_power_cut_sweep(sweep);
    EXPECT_GT(result.points, 10);
  }

  // Every model reported is listed and whole; any other listed is whole.
  void expect_reported_whole(const std::vector<ModelDesc>& models, const std::vector<std::string>& reported) {
    const auto found = entries();
    for (const std::string& name : reported) EXPECT_TRUE(found.count(name)) << name << " reported and not listed";
    for (const ModelDesc& m : models)
      if (found.count(m.name)) expect_whole(m, found.at(m.name));
  }
};

TEST_P(PowerCut, ImportOfNewModelsWithRevisionFiles) {
  const std::vector<ModelDesc> models = {kBolt, kNut, kPin};
  power_sweep([&] {
                fresh_group({"SMITH"});
                put_transfer(models);
              },
              [&](testing::SweepReport& out) { (void)import_reporting("SMITH", SKIP_DUPLICATES, out); },
              [&](const std::vector<std::string>& reported) {
                expect_reported_whole(models, reported);
                expect_import_lines(entries());
              });
}

TEST_P(PowerCut, ReplaceOfModelsWithRevisionFiles) {
  const ModelDesc old_bolt = headed_model("BOLT", 9, {{1, bytes_of("old one")}, {2, bytes_of("old two")}});
  const ModelDesc new_bolt = headed_model("BOLT", 11, {{1, bytes_of("new one")}, {3, bytes_of("new three")}});
  const ModelDesc old_nut = headed_model("NUT", 13, {{5, bytes_of("old five")}});
  const ModelDesc new_nut = headed_model("NUT", 15);
  power_sweep(
      [&] {
        fresh_group({"SMITH"});
        put_transfer({old_bolt, old_nut});
        ASSERT_EQ(import("SMITH", WRITE_DUPLICATES), Status::ok);
        put_transfer({new_bolt, new_nut});
      },
      [&](testing::SweepReport& out) { (void)import_reporting("SMITH", WRITE_DUPLICATES, out); },
      [&](const std::vector<std::string>& reported) {
        // Each model is its old self or its new self, whole; new when reported.
        const auto found = entries();
        ASSERT_EQ(found.size(), 2u);
        const std::set<std::string> told(reported.begin(), reported.end());
        LineCounts want;
        for (const auto& [old_m, new_m] : {std::pair{old_bolt, new_bolt}, std::pair{old_nut, new_nut}}) {
          const GroupEntry& e = found.at(old_m.name);
          const bool is_new = file("qv" + e.key + ".xxx") == testing::stored_model_file(new_m, e.user, e.key);
          EXPECT_TRUE(is_new || !told.count(new_m.name)) << new_m.name << " reported replaced but old";
          expect_whole(is_new ? new_m : old_m, e);
          want[{"import", old_m.name}] = 1;
          if (is_new) want[{"replace", old_m.name}] = 1;
        }
        expect_model_lines(found, want);
      });
}

TEST_P(PowerCut, DeleteOfAModelWithRevisionFiles) {
  power_sweep(
      [&] {
        fresh_group({"SMITH"});
        put_transfer({kBolt, kNut});
        ASSERT_EQ(import("SMITH", SKIP_DUPLICATES), Status::ok);
      },
      [&](testing::SweepReport& out) {
        ModelEntry bolt;
        std::snprintf(bolt.name, sizeof bolt.name, "%s", testing::pad_name("BOLT").c_str());
        bolt.access = ACCESS_RW;
        bolt.location = place("SMITH");
        const Status deleted = testing::with_lock(resolve_target(bolt.location),
                                                  [&](const GroupLock& lock) { return delete_model(lock, bolt); });
        if (deleted == Status::ok) out.line("deleted BOLT");
      },
      [&](const std::vector<std::string>& reported) {
        const auto found = entries();
        expect_whole(kNut, found.at("NUT"));
        if (!reported.empty()) {
          EXPECT_FALSE(found.count("BOLT")) << "BOLT reported deleted and still listed";
        } else if (found.count("BOLT")) {
          expect_whole(kBolt, found.at("BOLT"));
        }
        LineCounts want{{{"import", "BOLT"}, 1}, {{"import", "NUT"}, 1}};
        if (!found.count("BOLT")) want[{"delete", "BOLT"}] = 1;
        expect_model_lines(found, want);
      });
}

// A batch of more files than are made durable one by one is made durable
// with one sync of the file system: its models too are whole once listed.
TEST_P(PowerCut, ImportOfABatchOfMoreFilesThanAreSyncedOneByOne) {
  std::vector<ModelDesc> models;
  for (int i = 0; models.size() * 2 <= ModelBatch::kSyncEachUpTo; ++i)
    models.push_back(headed_model("PART" + std::to_string(i), static_cast<uint8_t>(20 + i),
                                  {{1, bytes_of("revision of part " + std::to_string(i))}}));
  power_sweep([&] {
                fresh_group({"SMITH"});
                put_transfer(models);
              },
              [&](testing::SweepReport& out) { (void)import_reporting("SMITH", SKIP_DUPLICATES, out); },
              [&](const std::vector<std::string>& reported) {
                expect_reported_whole(models, reported);
                expect_import_lines(entries());
              });
}

// A model that takes a freed record is stored alone, not in a batch: its
// line too is there exactly when it is listed.
TEST_P(PowerCut, ImportIntoAFreedRecord) {
  power_sweep(
      [&] {
        fresh_group({"SMITH"});
        put_transfer({kBolt, kNut});
        ASSERT_EQ(import("SMITH", SKIP_DUPLICATES), Status::ok);
        ModelEntry bolt;
        std::snprintf(bolt.name, sizeof bolt.name, "%s", testing::pad_name("BOLT").c_str());
        bolt.access = ACCESS_RW;
        bolt.location = place("SMITH");
        ASSERT_EQ(testing::with_lock(resolve_target(bolt.location),
                                     [&](const GroupLock& lock) { return delete_model(lock, bolt); }),
                  Status::ok);
        put_transfer({kPin});
      },
      [&](testing::SweepReport& out) { (void)import_reporting("SMITH", SKIP_DUPLICATES, out); },
      [&](const std::vector<std::string>& reported) {
        expect_reported_whole({kPin}, reported);
        const auto found = entries();
        LineCounts want{{{"import", "BOLT"}, 1}, {{"import", "NUT"}, 1}, {{"delete", "BOLT"}, 1}};
        if (found.count("PIN")) want[{"import", "PIN"}] = 1;
        expect_model_lines(found, want);
      });
}

TEST_P(PowerCut, ImportIntoANewUser) {
  const std::vector<ModelDesc> models = {kBolt, kNut};
  power_sweep(
      [&] {
        fresh_group({"SMITH"});
        put_transfer({kPin});
        ASSERT_EQ(import("SMITH", SKIP_DUPLICATES), Status::ok);
        put_transfer(models);
      },
      [&](testing::SweepReport& out) { (void)import_reporting("JONES", SKIP_DUPLICATES, out); },
      [&](const std::vector<std::string>& reported) {
        const auto found = entries();
        expect_whole(kPin, found.at("PIN"));
        expect_reported_whole(models, reported);
        for (const std::string& name : reported)
          if (found.count(name)) {
            EXPECT_EQ(found.at(name).user, "JONES");
          }
        expect_import_lines(found);
      });
}

// A group the old programs made has no history: the change that begins it
// makes its name durable with its first line, which is there exactly when
// the change is.
TEST_P(PowerCut, ChangesToAGroupWithoutAHistory) {
  struct Case {
    const char* what;
    std::vector<std::string> users;  // of the group before the change
    std::function<Status()> change;
    std::function<bool()> done;      // whether the change is there
    std::string line;                // its line's operation
  };
  auto bolt = [] {
    ModelEntry m;
    std::snprintf(m.name, sizeof m.name, "%s", testing::pad_name("BOLT").c_str());
    m.access = ACCESS_RW;
    m.location = place("SMITH");
    return m;
  };
  auto jones_listed = [&] {
    StoreLocation jones = place("JONES");
    const std::optional<bool> listed = has_user(jones);
    EXPECT_TRUE(listed.has_value());
    return listed == true;
  };
  const std::vector<Case> cases = {
      {"delete",
       {"SMITH"},
       [&] {
         const ModelEntry m = bolt();
         return testing::with_lock(resolve_target(m.location), [&](const GroupLock& lock) { return delete_model(lock, m); });
       },
       [&] { return !entries().count("BOLT"); },
       "delete"},
      {"new user",
       {"SMITH"},
       [] {
         StoreLocation jones = place("JONES");
         return add_user(jones);
       },
       jones_listed,
       "new user"},
      {"user removed",
       {"SMITH", "JONES"},
       [] {
         StoreLocation jones = place("JONES");
         return remove_user(jones);
       },
       [&] { return !jones_listed(); },
       "user removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    power_sweep(
        [&] {
          fresh_group(c.users);
          put_transfer({kBolt, kNut});
          ASSERT_EQ(import("SMITH", SKIP_DUPLICATES), Status::ok);
          std::filesystem::remove(group_dir() + "/" + kHistoryFileName);
        },
        [&](testing::SweepReport& out) {
          if (c.change() == Status::ok) out.line("done");
        },
        [&](const std::vector<std::string>& reported) {
          const bool done = c.done();
          EXPECT_TRUE(done || reported.empty()) << "reported done and not there";
          int lines = 0;
          for (const HistoryEvent& e : history()) lines += e.operation == c.line ? 1 : 0;
          EXPECT_EQ(lines, done ? 1 : 0) << "the change's line";
          const auto found = entries();
          expect_whole(kNut, found.at("NUT"));
          if (found.count("BOLT")) expect_whole(kBolt, found.at("BOLT"));
        });
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_P(PowerCut, RebuildOfAGroup) {
  const std::vector<ModelDesc> models = {kBolt, kNut};
  power_sweep(
      [&] {
        fresh_group({"SMITH"});
        put_transfer(models);
        ASSERT_EQ(import("SMITH", SKIP_DUPLICATES), Status::ok);
      },
      [&](testing::SweepReport&) {
        Output out;
        RebuildLines lines(out);
        const DrawingIdLayout layout;
        (void)testing::rebuild_locked(place(""), layout, lines);
      },
      [&](const std::vector<std::string>&) {
        // A rebuild loses no model, whenever the power goes.
        const auto found = entries();
        ASSERT_EQ(found.size(), models.size());
        for (const ModelDesc& m : models) {
          ASSERT_TRUE(found.count(m.name)) << m.name;
          EXPECT_EQ(file("qv" + found.at(m.name).key + ".xxx").size(), testing::stored_model_file(m, "SMITH", found.at(m.name).key).size());
        }
      });
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCut,
                         ::testing::Values(testing::CutKind::power, testing::CutKind::torn_write_lost,
                                           testing::CutKind::torn_write_landed, testing::CutKind::torn_write_killed,
                                           testing::CutKind::last_write_landed, testing::CutKind::names_landed),
                         testing::CutKindTestName());

}  // namespace
}  // namespace zarn
