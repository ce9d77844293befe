// The journal is data: a record is played back only when it is whole and
// sound and the group's files agree with it. Records made with the journal's
// own writer and then altered (names that step out of the group, files that
// became links or folders, bytes changed, files replaced or cut) are refused:
// nothing is written anywhere, the journal stays, and the reason is named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/group_folder.h"
#include "store/group_history.h"
#include "store/group_journal.h"
#include "store/user_index.h"
#include "support/held_group.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::read_host_file;
using testing::write_host_file;

const std::string kPrecious = "precious bytes of another user, 0123456789";
const std::string kSmith = "smith00.xxx";

class JournalPlayback : public ::testing::Test {
 public:  // the cases' lambdas reach the fixture's folders
  void SetUp() override {
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
    tree_.put_index("GRP1", "SMITH", testing::linked_index_bytes(0, {}));
    write_host_file(outside(), kPrecious);
    write_host_file(dir() + "/evil.xxx", std::string("evil file of the group, 0123456789"));
    write_host_file(dir() + "/spare.xxx", std::string("spare"));
  }
  std::string dir() const { return tree_.group_dir("GRP1"); }
  std::string journal() const { return dir() + "/" + kJournalName; }
  // A file of another user, outside the group.
  std::string outside() const { return elsewhere_.path() + "/victim"; }

  // Writes the record with the journal's own writer, as a program would
  // before its change; committed: past its point of no return.
  void write_journal(const JournalRecord& record, bool committed) {
    testing::HeldGroup held;
    ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
    GroupJournal& writer = held.session.journal();
    // Left for the next lock holder, as by a program killed in its change.
    held.session.break_off();
    ASSERT_EQ(writer.begin(record), Status::ok);
    if (committed) {
      ASSERT_EQ(writer.mark_committed(), Status::ok);
    }
  }
  // What the next lock holder does: 0, or the refusal.
  Status recover(std::string* refused) {
    testing::HeldGroup held;
    const Status s = held.open(resolve_group("C", "GRP1"));
    if (refused) *refused = held.session.journal_refused();
    return s;
  }
  JournalState inspect() {
    GroupFolder folder;
    EXPECT_EQ(folder.open("C", "GRP1"), Status::ok);
    JournalState state;
    EXPECT_EQ(inspect_journal(folder, &state), Status::ok);
    return state;
  }
  void expect_refused(const std::string& reason) {
    EXPECT_EQ(inspect().kind, JournalState::Kind::refused);
    std::string refused;
    EXPECT_EQ(recover(&refused), Status::open_failed);
    EXPECT_NE(refused.find(reason), std::string::npos) << refused;
    EXPECT_TRUE(fs::exists(fs::symlink_status(journal())));  // left for whoever sets it aside
    EXPECT_EQ(read_host_file(outside()), Bytes(kPrecious.begin(), kPrecious.end()));
  }

  testing::TempDrive drive_;
  testing::StoreTree tree_{drive_};
  testing::TempDir elsewhere_;
};

// Each kind of step the program writes, naming `name`; committed when the
// step is one that finishes a change (played only past the point of no return).
struct StepKind {
  const char* what;
  bool committed;
  std::function<void(JournalRecord&, const std::string&)> add;
};

const std::vector<StepKind>& step_kinds() {
  static const uint8_t kBytes[] = {'X', 'X', 'X', 'X'};
  static const std::vector<StepKind> kinds = {
      {"restore", false, [](JournalRecord& r, const std::string& n) { r.restore(n, 0, kBytes, 4); }},
      {"restore length", false, [](JournalRecord& r, const std::string& n) { r.restore_length(n, 2); }},
      {"made", false, [](JournalRecord& r, const std::string& n) { r.made(n); }},
      {"commit test", false, [](JournalRecord& r, const std::string& n) { r.commit_when(n, 0, kBytes, 4); }},
      {"rename", true, [](JournalRecord& r, const std::string& n) { r.then_rename(n, "moved.xxx"); }},
      {"rename onto", true, [](JournalRecord& r, const std::string& n) { r.then_rename("spare.xxx", n); }},
      {"remove", true, [](JournalRecord& r, const std::string& n) { r.then_remove(n); }},
      {"write", true, [](JournalRecord& r, const std::string& n) { r.then_write(n, 0, kBytes, 4); }},
      {"appends", false, [](JournalRecord& r, const std::string& n) { r.appends(n); }},
      {"run of appends", false,
       [](JournalRecord& r, const std::string& n) {
         uint8_t header[kIndexHeaderSize];
         encode_index_header(IndexHeader{}, header);
         r.run_of_appends(n, 1, 10, header);
       }},
  };
  return kinds;
}

// Where a crafted step points: the name it gives, what is done to the group
// after the record was written, and the reason the refusal names.
struct Target {
  const char* what;
  std::function<std::string(const JournalPlayback&)> name;
  std::function<void(const JournalPlayback&)> after;
  const char* reason;
};

TEST_F(JournalPlayback, ACraftedStepOfEachKindIsRefusedAndTouchesNothing) {
  const std::vector<Target> targets = {
      {"a link to a file outside the group", [](const JournalPlayback&) { return std::string("evil.xxx"); },
       [](const JournalPlayback& t) {
         fs::remove(t.dir() + "/evil.xxx");
         fs::create_symlink(t.outside(), t.dir() + "/evil.xxx");
       },
       "is not a plain file"},
      {"an absolute path", [](const JournalPlayback& t) { return t.outside(); }, [](const JournalPlayback&) {},
       "which is no name of a"},
      {"a path out through ..", [](const JournalPlayback&) { return std::string("../victim.xxx"); },
       [](const JournalPlayback& t) { fs::copy_file(t.outside(), t.tree_.root() + "/victim.xxx"); },
       "which is no name of a"},
      {"a folder", [](const JournalPlayback&) { return std::string("evil.xxx"); },
       [](const JournalPlayback& t) {
         fs::remove(t.dir() + "/evil.xxx");
         fs::create_directory(t.dir() + "/evil.xxx");
         write_host_file(t.dir() + "/evil.xxx/inside", std::string("inside"));
       },
       "is a folder"},
  };
  for (const StepKind& kind : step_kinds()) {
    for (const Target& target : targets) {
      SCOPED_TRACE(std::string(kind.what) + " naming " + target.what);
      fs::remove_all(dir());
      fs::remove(tree_.root() + "/victim.xxx");
      SetUp();
      JournalRecord record;
      kind.add(record, target.name(*this));
      write_journal(record, kind.committed);
      target.after(*this);
      expect_refused(target.reason);
      if (fs::exists(tree_.root() + "/victim.xxx")) {
        EXPECT_EQ(read_host_file(tree_.root() + "/victim.xxx"), Bytes(kPrecious.begin(), kPrecious.end()));
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The group's history is the one file a record may cut back that is longer
// than any control or index file: past 16 MiB it is cut back to the length
// the record holds when the change is undone, while a record that writes
// into another file that long is not written at all.
TEST_F(JournalPlayback, OnlyTheHistoryMayBeCutBackFromPastSixteenMebibytes) {
  constexpr uint32_t kLong = 17u * 1024 * 1024;
  const std::string history = dir() + "/history.zh";
  write_host_file(history, std::string("a line\n"));
  fs::resize_file(history, kLong);
  JournalRecord record;
  record.restore_length("history.zh", kLong);
  write_journal(record, false);
  // The change appended its line, then was cut off before its end.
  {
    std::FILE* f = std::fopen(history.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("a line of the change\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(inspect().kind, JournalState::Kind::sound);
  EXPECT_EQ(recover(nullptr), Status::ok);
  EXPECT_FALSE(fs::exists(journal()));
  // Cut back: past the old length only the line of the play-back itself.
  const Bytes text = read_host_file(history);
  ASSERT_GE(text.size(), kLong);
  const std::vector<HistoryEvent> after = parse_history(std::string(text.begin() + kLong, text.end()));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].operation, "recover");
  EXPECT_EQ(after[0].outcome, "played: undone");

  fs::resize_file(dir() + "/" + kSmith, kLong);
  testing::HeldGroup held;
  ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
  JournalRecord too_long;
  too_long.restore_length(kSmith, kLong);
  EXPECT_EQ(held.session.journal().begin(too_long), Status::failed);
}

// Journals that are not what the writer makes, and sound records that the
// group's files contradict.
struct Damage {
  const char* what;
  std::function<void(JournalPlayback&)> make;
  const char* reason;
};

TEST_F(JournalPlayback, ADamagedOrContradictedJournalIsRefused) {
  static const uint8_t old_bytes[] = {'O', 'L', 'D', '!'};
  auto restore_smith = [&](JournalPlayback& t) {
    JournalRecord record;
    record.restore(kSmith, 0, old_bytes, 4);
    t.write_journal(record, false);
  };
  const std::vector<Damage> cases = {
      {"junk", [](JournalPlayback& t) { write_host_file(t.journal(), std::string(64, 'j')); },
       "does not begin as a journal"},
      {"a journal over 4 MiB",
       [](JournalPlayback& t) {
         write_host_file(t.journal(), std::string("ZJ01"));
         fs::resize_file(t.journal(), 4 * 1024 * 1024 + 1);
       },
       "more than any journal"},
      {"a folder", [](JournalPlayback& t) { fs::create_directory(t.journal()); }, "is a folder"},
      {"a named pipe", [](JournalPlayback& t) { ASSERT_EQ(::mkfifo(t.journal().c_str(), 0666), 0); },
       "is not a plain file"},
      {"a link to a journal elsewhere",
       [&](JournalPlayback& t) {
         restore_smith(t);
         fs::rename(t.journal(), t.elsewhere_.path() + "/journal");
         fs::create_symlink(t.elsewhere_.path() + "/journal", t.journal());
       },
       "is not a plain file"},
      {"a record whose bytes were changed",
       [&](JournalPlayback& t) {
         restore_smith(t);
         Bytes bytes = read_host_file(t.journal());
         bytes[bytes.size() - 6] ^= 0x20;  // one of the old bytes
         write_host_file(t.journal(), bytes);
       },
       "check does not match"},
      {"a new record over the tail of a longer one",
       [&](JournalPlayback& t) {
         // Its own check lies in the old record's bytes: what it holds is
         // not what was written, and nothing of it is played.
         const std::vector<uint8_t> many(100, 'm');
         JournalRecord longer;
         longer.restore(kSmith, 0, many.data(), 30);
         longer.then_remove("spare.xxx");
         t.write_journal(longer, false);
         Bytes bytes = read_host_file(t.journal());
         JournalRecord shorter;
         shorter.restore(kSmith, 0, old_bytes, 4);
         const std::vector<uint8_t> head = shorter.encode(7);
         std::copy(head.begin(), head.end() - 2, bytes.begin());
         write_host_file(t.journal(), bytes);
       },
       "check does not match"},
      {"a range past the length it recorded",
       [](JournalPlayback& t) {
         const auto size = static_cast<uint32_t>(fs::file_size(t.dir() + "/" + kSmith));
         JournalRecord record;
         record.restore(kSmith, size - 2, old_bytes, 4);
         t.write_journal(record, false);
       },
       "past the"},
      {"a file it lengthens, then writes into past 16 MiB",
       [](JournalPlayback& t) {
         // Within the length it lets the file grow to, yet past the end of
         // any control file: no change of this system writes there.
         const auto size = static_cast<uint32_t>(fs::file_size(t.dir() + "/groupctl.xxx"));
         JournalRecord record;
         record.restore_length("groupctl.xxx", size);
         record.then_write("groupctl.xxx", 16u * 1024 * 1024, old_bytes, 4);
         t.write_journal(record, true);
       },
       "reaches past the end of any file"},
      {"a file replaced since the record",
       [&](JournalPlayback& t) {
         restore_smith(t);
         const std::string path = t.dir() + "/" + kSmith;
         // Made while the old one exists, so that it is another file.
         write_host_file(path + ".new", read_host_file(path));
         fs::rename(path + ".new", path);
       },
       "is not the file the journal recorded"},
      {"a file cut since the record",
       [&](JournalPlayback& t) {
         restore_smith(t);
         fs::resize_file(t.dir() + "/" + kSmith, 3);
       },
       "shorter than"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir());
    SetUp();
    c.make(*this);
    auto bytes_of = [&](const std::string& name) {
      const std::string path = dir() + "/" + name;
      return fs::exists(path) ? read_host_file(path) : Bytes{};
    };
    const Bytes index_now = bytes_of(kSmith);
    const Bytes control_now = bytes_of("groupctl.xxx");
    expect_refused(c.reason);
    // Nothing of the record was played.
    EXPECT_EQ(bytes_of(kSmith), index_now);
    EXPECT_EQ(bytes_of("groupctl.xxx"), control_now);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_F(JournalPlayback, ASoundRecordIsPlayedAndOneCutShortOrVoidedIsOnlyRemoved) {
  const std::string path = dir() + "/" + kSmith;
  const Bytes before = read_host_file(path);
  // Sound: the change is undone.
  {
    JournalRecord record;
    record.restore(kSmith, 0, before.data(), 4);
    write_journal(record, false);
    Bytes changed = before;
    changed[0] ^= 0x55;
    write_host_file(path, changed);
    EXPECT_EQ(inspect().kind, JournalState::Kind::sound);
    EXPECT_EQ(recover(nullptr), Status::ok);
    EXPECT_EQ(read_host_file(path), before);
    EXPECT_FALSE(fs::exists(journal()));
  }
  // Torn while written (the start of a whole record), or voided by its own
  // program: there is nothing to play, and the journal goes.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"torn", [&] { fs::resize_file(journal(), 21); }},
      {"voided", [&] {
         Bytes bytes = read_host_file(journal());
         std::fill(bytes.begin(), bytes.begin() + 4, 0);
         write_host_file(journal(), bytes);
       }},
      {"empty", [&] { fs::resize_file(journal(), 0); }},
  };
  for (const auto& [what, alter] : cases) {
    SCOPED_TRACE(what);
    const uint8_t other[] = {'Z', 'Z', 'Z', 'Z'};
    JournalRecord record;
    record.restore(kSmith, 0, other, 4);
    write_journal(record, false);
    alter();
    EXPECT_EQ(inspect().kind, JournalState::Kind::nothing);
    EXPECT_EQ(recover(nullptr), Status::ok);
    EXPECT_EQ(read_host_file(path), before);
    EXPECT_FALSE(fs::exists(journal()));
  }
}

TEST_F(JournalPlayback, TheJournalIsMadeExclusivelyNeverThroughALink) {
  testing::HeldGroup held;
  ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
  // Planted after the folder's names were read.
  fs::create_symlink(outside(), journal());
  GroupJournal& writer = held.session.journal();
  JournalRecord record;
  record.made("qv000001._xx");
  EXPECT_EQ(writer.begin(record), Status::failed);
  EXPECT_EQ(read_host_file(outside()), Bytes(kPrecious.begin(), kPrecious.end()));
  EXPECT_TRUE(fs::is_symlink(journal()));
}

TEST_F(JournalPlayback, EachRecordIsWrittenOverAnEmptyFile) {
  // A long record, then a short one: what follows the short one is not the
  // tail of the long one, so a short record torn while written reads as torn.
  testing::HeldGroup held;
  ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
  held.session.break_off();  // the journal stays to be read
  GroupJournal& writer = held.session.journal();
  const std::vector<uint8_t> many(200, 'm');
  JournalRecord first;
  first.restore(kSmith, 0, many.data(), 20);
  first.then_remove("qv000009.xxx");
  ASSERT_EQ(writer.begin(first), Status::ok);
  const auto long_size = fs::file_size(journal());
  JournalRecord second;
  second.made("qv000001._xx");
  ASSERT_EQ(writer.begin(second), Status::ok);
  EXPECT_LT(fs::file_size(journal()), long_size);
  EXPECT_EQ(inspect().kind, JournalState::Kind::sound);
}

}  // namespace
}  // namespace zarn
