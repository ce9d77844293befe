// What the journal's play-back does with the files of a group, and what it
// refuses to take for done: a run of appends undone as far as the index
// header tells (also a header cut part way), a lengthened file cut back, and
// a removal that the host refuses (a file held open elsewhere) or a journal
// that cannot go, which leave the journal for the next lock holder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/testing/faulty_host.h"
#include "store/group_folder.h"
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

const std::string kSmith = "smith00.xxx";

class JournalFaults : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void fresh() {
    fs::remove_all(drive_.root());
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
    tree_.put_index("GRP1", "SMITH", testing::linked_index_bytes(0, {"OLD"}));
  }
  std::string dir() const { return tree_.group_dir("GRP1"); }
  std::string at(const std::string& name) const { return dir() + "/" + name; }
  // committed: past its point of no return, so that its finishing steps
  // are what is left to do.
  void write_journal(const JournalRecord& record, bool committed = false) {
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
  Status recover() {
    // What the next lock holder does first.
    testing::HeldGroup held;
    return held.open(resolve_group("C", "GRP1"));
  }

  testing::TempDrive drive_;
  testing::StoreTree tree_{drive_};
};

// The index as a batch of `k` appends to the old index leaves it: records
// 2 .. k + 1 linked after record 1, the header counting them.
Bytes index_after_batch(const Bytes& old, int k) {
  Bytes now = old;
  now.resize(static_cast<size_t>(2 + k) * 32, ' ');
  for (int i = 0; i < k; ++i) {
    const uint16_t r = static_cast<uint16_t>(2 + i);
    uint8_t* rec = now.data() + r * 32;
    put_u16le(rec, 0, i + 1 < k ? static_cast<uint16_t>(r + 1) : 0);
    put_u16le(rec, 2, static_cast<uint16_t>(r - 1));
    std::snprintf(reinterpret_cast<char*>(rec + 4), 21, "%-20s", ("NEW" + std::to_string(i)).c_str());
    std::memcpy(rec + 24, ("00000" + std::to_string(r)).c_str(), 6);
    rec[30] = 'N';
    rec[31] = '1';
  }
  IndexHeader h;
  decode_index_header(old.data(), &h);
  put_u16le(now.data() + 32, 0, 2);  // the old last entry links to the run
  h.last = static_cast<uint16_t>(1 + k);
  h.next_record = static_cast<uint16_t>(2 + k);
  h.entry_count = static_cast<uint16_t>(h.entry_count + k);
  encode_index_header(h, now.data());
  return now;
}

TEST_F(JournalFaults, ARunOfAppendsIsUndoneUnlessTheHeaderListsItWhole) {
  const Bytes old = read_host_file(at(kSmith));
  ASSERT_EQ(old.size(), 64u);  // the header and record 1
  struct Case {
    const char* what;
    int written;     // records of the run whose files were made
    int listed;      // how many of them the header on disk lists (-1: header cut part way)
    bool undone;     // the index is put back as it was
  };
  const Case cases[] = {
      {"files made, nothing written to the index", 3, 0, true},
      {"records written, header not", 3, 0, true},
      {"header cut part way through", 3, -1, true},
      {"whole", 3, 3, false},
      {"whole, then the files of a failed model", 3, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    JournalRecord record;
    record.run_of_appends(kSmith, 2, 10, old.data());
    write_journal(record);
    for (int i = 0; i < c.written; ++i) {
      write_host_file(at("qv00000" + std::to_string(2 + i) + ".xxx"), std::string("model"));
      write_host_file(at("qv00000" + std::to_string(2 + i) + ".r01"), std::string("revision"));
    }
    const int in_index = c.listed < 0 ? c.written : c.listed;
    Bytes now = index_after_batch(old, in_index);
    if (c.listed == 0 && std::string(c.what).find("records written") != std::string::npos) {
      std::copy(old.begin(), old.begin() + 14, now.begin());  // the old header over the new records
    } else if (c.listed == 0) {
      now = old;
    } else if (c.listed < 0) {
      // The first 10 bytes of the new header landed (its next record among
      // them), its entry count did not.
      std::copy(old.begin() + 10, old.begin() + 14, now.begin() + 10);
    }
    write_host_file(at(kSmith), now);
    ASSERT_EQ(recover(), Status::ok);
    EXPECT_FALSE(fs::exists(at(kJournalName)));
    if (c.undone) {
      EXPECT_EQ(read_host_file(at(kSmith)), old);
    } else {
      EXPECT_EQ(read_host_file(at(kSmith)), now);
    }
    const int kept = c.undone ? 0 : c.listed;
    for (int i = 0; i < c.written; ++i) {
      const std::string key = "00000" + std::to_string(2 + i);
      EXPECT_EQ(fs::exists(at("qv" + key + ".xxx")), i < kept) << key;
      EXPECT_EQ(fs::exists(at("qv" + key + ".r01")), i < kept) << key;
    }
  }
}

TEST_F(JournalFaults, AnUndoneChangePutsBackTheBytesAndTheLength) {
  // A new user's control file grows by a row of slots; undone, it is the
  // file it was, length and all.
  const Bytes before = read_host_file(at("groupctl.xxx"));
  Bytes after = before;
  after[0] = 2;
  after.resize(before.size() + 32, 0xFF);
  JournalRecord record;
  record.restore("groupctl.xxx", 0, before.data(), before.size());
  record.restore_length("groupctl.xxx", static_cast<uint32_t>(before.size()));
  record.commit_when("groupctl.xxx", 0, after.data(), after.size());
  write_journal(record);
  Bytes cut = after;
  cut.resize(before.size() + 16);  // the write stopped short: the commit test fails
  write_host_file(at("groupctl.xxx"), cut);
  ASSERT_EQ(recover(), Status::ok);
  EXPECT_EQ(read_host_file(at("groupctl.xxx")), before);
}

TEST_F(JournalFaults, ARemovalTheHostRefusesIsNoRemoval) {
  struct Case {
    const char* what;
    std::string refused;  // the name whose removal the host refuses
    HostError why;
  };
  const Case cases[] = {
      {"the journal, held open elsewhere", kJournalName, HostError::locked},
      {"the journal, no permission", kJournalName, HostError::access_denied},
      {"a file the change made, held open elsewhere", "qv000002.xxx", HostError::locked},
      {"a file the change removes, held open elsewhere", "qv000009.xxx", HostError::locked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    write_host_file(at("qv000002.xxx"), std::string("made"));
    write_host_file(at("qv000009.xxx"), std::string("old"));
    const bool finishing = c.refused == "qv000009.xxx";
    JournalRecord record;
    if (finishing) {
      // A change past its mark whose last step removes an old file.
      record.then_remove("qv000009.xxx");
    } else {
      // An unfinished change that made a file: undone.
      const uint8_t done[] = {'d', 'o', 'n', 'e'};
      record.made("qv000002.xxx");
      record.commit_when(kSmith, 0, done, 4);
    }
    write_journal(record, finishing);
    FaultyHost refusing(host());
    refusing.refuse_removals_matching(c.refused, c.why);
    {
      ScopedHost use(&refusing);
      EXPECT_EQ(recover(), Status::open_failed);
    }
    // The journal stays for the next lock holder, who plays it once the
    // host lets the removal through.
    EXPECT_TRUE(fs::exists(at(kJournalName)));
    EXPECT_EQ(recover(), Status::ok);
    EXPECT_FALSE(fs::exists(at(kJournalName)));
    EXPECT_FALSE(fs::exists(at(finishing ? "qv000009.xxx" : "qv000002.xxx")));
  }
}

}  // namespace
}  // namespace zarn
