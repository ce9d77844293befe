// A journal left by one client of a shared file system is played back by
// any other: device numbers are given per mount (each client's differ), so
// a record tells its files by length, file number and a fingerprint of the
// bytes its change does not write. A file put in the recorded one's place
// is still refused, and records of the older form (with the device number)
// are still played.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/group_folder.h"
#include "store/group_journal.h"
#include "store/user_index.h"
#include "support/client_host.h"
#include "support/held_group.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ClientHost;
using testing::read_host_file;
using testing::write_host_file;

const std::string kSmith = "smith00.xxx";
const uint8_t kOld[4] = {'O', 'L', 'D', '!'};

class JournalClients : public ::testing::Test {
 public:  // the cases' lambdas reach the fixture's files
  void SetUp() override {
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
    tree_.put_index("GRP1", "SMITH", testing::linked_index_bytes(0, {"A1", "B2", "C3"}));
    // The change's range at offset 100 is as the record keeps it.
    Bytes index = read_host_file(file());
    std::copy(kOld, kOld + 4, index.begin() + 100);
    write_host_file(file(), std::string(index.begin(), index.end()));
  }
  std::string dir() const { return tree_.group_dir("GRP1"); }
  std::string file() const { return dir() + "/" + kSmith; }
  std::string journal() const { return dir() + "/" + kJournalName; }

  // Client A: the record written, then the change begun (its range written)
  // and the program killed.
  void crash_in_change_on(ClientHost& client) {
    ScopedHost on(&client);
    JournalRecord record;
    record.restore(kSmith, 100, kOld, 4);
    testing::HeldGroup held;
    ASSERT_EQ(held.open(resolve_group("C", "GRP1")), Status::ok);
    held.session.break_off();
    ASSERT_EQ(held.session.journal().begin(record), Status::ok);
    put_bytes(100, "NEW!");
  }
  void put_bytes(size_t at, const std::string& bytes) {
    Bytes index = read_host_file(file());
    std::copy(bytes.begin(), bytes.end(), index.begin() + static_cast<std::ptrdiff_t>(at));
    write_host_file(file(), std::string(index.begin(), index.end()));
  }
  // What the next lock holder on `client` does: 0, or the refusal.
  Status recover_on(ClientHost& client, std::string* refused = nullptr) {
    ScopedHost on(&client);
    testing::HeldGroup held;
    const Status s = held.open(resolve_group("C", "GRP1"));
    if (refused) *refused = held.session.journal_refused();
    return s;
  }
  std::string bytes_at(size_t at, size_t n) {
    const Bytes index = read_host_file(file());
    return std::string(index.begin() + static_cast<std::ptrdiff_t>(at),
                       index.begin() + static_cast<std::ptrdiff_t>(at + n));
  }

  testing::TempDrive drive_;
  testing::StoreTree tree_{drive_};
  ClientHost client_a_{host(), 0x4600};
  ClientHost client_b_{host(), 0x4700};
};

TEST_F(JournalClients, AJournalLeftByOneClientIsPlayedBackByAnother) {
  crash_in_change_on(client_a_);
  ASSERT_TRUE(fs::exists(journal()));
  std::string refused;
  EXPECT_EQ(recover_on(client_b_, &refused), Status::ok) << refused;
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(bytes_at(100, 4), "OLD!");
}

// What was put in the recorded file's place, and the words of the refusal.
TEST_F(JournalClients, AFilePutInTheRecordedOnesPlaceIsStillRefused) {
  struct Case {
    const char* what;
    std::optional<MountFacts> mount;  // client B's mount: nothing, the real one
    std::function<void(JournalClients&)> replace;
    const char* reason;  // empty: played (nothing tells it from the recorded file)
  };
  const auto new_file_same_bytes = [](JournalClients& t) {
    // Made while the old one still stands: a file number of its own.
    const Bytes bytes = read_host_file(t.file());
    write_host_file(t.file() + ".new", std::string(bytes.begin(), bytes.end()));
    fs::rename(t.file() + ".new", t.file());
  };
  const auto untouched_byte_changed = [](JournalClients& t) { t.put_bytes(40, "#"); };
  const auto new_file_other_bytes = [&](JournalClients& t) {
    untouched_byte_changed(t);
    new_file_same_bytes(t);
  };
  const MountFacts made_up_numbers = testing::mount_of("cifs", "vers=3.1.1,noserverino,nolease");
  const Case cases[] = {
      {"another file with the same bytes", std::nullopt, new_file_same_bytes, "file number"},
      {"the same file with a byte changed that the change does not write", std::nullopt, untouched_byte_changed,
       "that the change does not write differ"},
      {"another file, numbers made up by the client", made_up_numbers, new_file_other_bytes,
       "that the change does not write differ"},
      {"a copy, numbers made up by the client", made_up_numbers, new_file_same_bytes, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir());
    SetUp();
    crash_in_change_on(client_a_);
    c.replace(*this);
    client_b_.set_mount(c.mount);
    std::string refused;
    const Status s = recover_on(client_b_, &refused);
    client_b_.set_mount(std::nullopt);
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(s, Status::ok) << refused;
      EXPECT_EQ(bytes_at(100, 4), "OLD!");
      continue;
    }
    EXPECT_EQ(s, Status::open_failed);
    EXPECT_NE(refused.find("is not the file the journal recorded: it was replaced since"), std::string::npos) << refused;
    EXPECT_NE(refused.find(c.reason), std::string::npos) << refused;
    EXPECT_TRUE(fs::exists(journal()));
    EXPECT_EQ(bytes_at(100, 4), "NEW!");  // nothing played into it
  }
}

// A record of the older form: the file's device number (of the mount that
// wrote it, no other) and its file number; the device is not compared.
TEST_F(JournalClients, ARecordOfTheOlderFormIsStillPlayedItsDeviceIgnored) {
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  struct Case {
    const char* what;
    uint64_t inode;
    bool played;
  };
  const Case cases[] = {
      {"its file number", static_cast<uint64_t>(st.st_ino), true},
      {"another file number", static_cast<uint64_t>(st.st_ino) + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_bytes(100, "NEW!");
    JournalRecord record;
    record.saw_with_device(kSmith, static_cast<uint32_t>(fs::file_size(file())), 0x12345, c.inode);
    record.restore(kSmith, 100, kOld, 4);
    const std::vector<uint8_t> bytes = record.encode(7);
    write_host_file(journal(), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(bytes[16], 9);  // the older kind of a file seen
    std::string refused;
    const Status s = recover_on(client_b_, &refused);
    if (c.played) {
      EXPECT_EQ(s, Status::ok) << refused;
      EXPECT_EQ(bytes_at(100, 4), "OLD!");
      EXPECT_FALSE(fs::exists(journal()));
    } else {
      EXPECT_EQ(s, Status::open_failed);
      EXPECT_NE(refused.find("it was replaced since"), std::string::npos) << refused;
      fs::remove(journal());
    }
  }
}

// The newer form records no device, and says what it fingerprinted.
TEST_F(JournalClients, TheRecordTellsItsFilesWithoutADevice) {
  crash_in_change_on(client_a_);
  const Bytes on_disk = read_host_file(journal());
  const JournalReading reading = JournalReading::of(on_disk.data(), on_disk.size());
  ASSERT_EQ(reading.form, JournalReading::Form::record);
  ASSERT_EQ(reading.record.files().size(), 1u);
  const JournalRecord::FileSeen& seen = reading.record.files()[0];
  EXPECT_TRUE(seen.has_fingerprint);
  EXPECT_EQ(seen.old_device, 0u);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(seen.inode, static_cast<uint64_t>(st.st_ino));
  const std::vector<std::string> lines = describe_record(reading.record);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].find("seen: \"smith00.xxx\" of "), 0u) << lines[0];
  EXPECT_NE(lines[0].find("file number " + std::to_string(st.st_ino) + ", fingerprint "), std::string::npos) << lines[0];
  // The mask leaves out the record's range and nothing else.
  const std::vector<bool> mask = reading.record.fingerprint_mask(kSmith, 200);
  for (size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(mask[i], i >= 100 && i < 104) << i;
}

}  // namespace
}  // namespace zarn
