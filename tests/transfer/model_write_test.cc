#include "store/model_write.h"
#include "transfer/import_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "charset/code_page.h"
#include "platform/testing/faulty_host.h"
#include "report/import_report.h"
#include "rebuild/group_rebuild.h"
#include "report/rebuild_report.h"
#include "store/file_hash.h"
#include "store/group_control.h"
#include "store/group_history.h"
#include "store/group_journal.h"
#include "store/group_lock.h"
#include "store/group_session.h"
#include "store/model_delete.h"
#include "store/record_table.h"
#include "store/user_index.h"
#include "support/counting_host.h"
#include "support/group_soundness.h"
#include "support/held_group.h"
#include "support/locked_rebuild.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"
#include "transfer/disk_format.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::GroupEntry;
using testing::ModelDesc;
using testing::read_host_file;
using testing::TransferKind;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

ModelDesc model_desc(const std::string& name, uint8_t seed, std::vector<testing::RevisionDesc> revisions = {}) {
  ModelDesc m;
  m.name = name;
  m.key = "123456";  // the transfer file's key; the store gives its own
  m.owner = "OTHER";
  m.seed = seed;
  m.revisions = std::move(revisions);
  return m;
}

// A model of 160 KiB: most of its bytes are copied after those read with
// its header, in the host or 32 KiB at a time.
ModelDesc large_model(const std::string& name, uint8_t seed, std::vector<testing::RevisionDesc> revisions = {}) {
  ModelDesc m = model_desc(name, seed, std::move(revisions));
  m.count_a = 40000;
  return m;
}

// The model file the store keeps for data: owner and entry area stamped.
Bytes stamped(Bytes data, const std::string& owner, const std::string& name, const std::string& key,
              const std::string& flags) {
  std::string area = testing::pad_name(name) + key + flags + " ";
  std::string own = owner + "00";
  own.resize(8, ' ');
  std::memcpy(data.data() + 2, own.data(), 8);
  std::memcpy(data.data() + 24, area.data(), 30);
  return data;
}

// Every file of a directory with its bytes.
using Snapshot = std::map<std::string, Bytes>;

// A snapshot without the group's history.
Snapshot without_history(Snapshot s) {
  s.erase("history.zh");
  return s;
}

// The names and sizes of a snapshot, for a failure message.
std::string names_of(const Snapshot& s) {
  std::string out;
  for (const auto& [name, bytes] : s) out += name + "(" + std::to_string(bytes.size()) + ") ";
  return out;
}

// A group GRP1 on drive C with the user SMITH (number 00, no models); the
// active code page is 850; console output is captured.
class ModelWrite : public ::testing::Test {
 protected:
  ModelWrite() : tree_(drive_) {
    faulty_.set_code_page(850);
    faulty_.capture_console(true);
    make_store();
    target_.drive[0] = 'C';
    std::snprintf(target_.group, sizeof target_.group, "GRP1");
    std::snprintf(target_.user, sizeof target_.user, "SMITH");
  }

  void make_store() {
    std::filesystem::remove_all(tree_.root());
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
    tree_.put_index("GRP1", "SMITH", testing::linked_index_bytes(0, {}));
  }

  // Writes a transfer file of the models and keeps their offsets.
  void put_transfer(TransferKind kind, const std::vector<ModelDesc>& models, const std::string& file = "parts.dat") {
    testing::TransferDesc desc;
    desc.kind = kind;
    desc.models = models;
    const testing::BuiltTransfer built = testing::build_transfer(desc);
    testing::write_host_file(drive_.path(file), built.bytes);
    offsets_ = built.offsets;
  }

  ModelEntry source_of(const ModelDesc& m) {
    ModelEntry e;
    std::snprintf(e.name, sizeof e.name, "%s", testing::pad_name(m.name).c_str());
    e.access = m.access;
    return e;
  }

  Status write(const ModelDesc& m, int16_t format, size_t index = 0, const std::string& file = "C:\\parts.dat") {
    return write_as(target_, m, format, index, file);
  }
  // The write and the delete as a program calls them, holding the lock.
  Status write_as(const StoreLocation& target, const ModelDesc& m, int16_t format, size_t index = 0,
                  const std::string& file = "C:\\parts.dat") {
    return testing::with_lock(resolve_target(target), [&](const GroupLock& lock) {
      return write_model(lock, source_of(m), offsets_[index], file, target, format, lines_);
    });
  }
  Status delete_locked(const ModelEntry& m, DeleteResult* result = nullptr) {
    return testing::with_lock(resolve_target(m.location), [&](const GroupLock& lock) {
      return delete_model(lock, m, result);
    });
  }
  // The delete with its result line, as zarnstore delete prints it.
  Status delete_reported(const ModelEntry& m) {
    DeleteResult result = DeleteResult::denied;
    const Status s = delete_locked(m, &result);
    put_delete_result(out_, m, result);
    last_delete_ = result;
    return s;
  }
  DeleteResult last_delete_ = DeleteResult::denied;

  // What the next holder of the group lock does first.
  void mend() {
    if (!std::filesystem::exists(group_dir())) return;
    ASSERT_EQ(testing::mend_group(resolve_target(target_)), Status::ok);
  }

  // Output since the last call.
  std::string output() {
    std::string all = faulty_.console_out();
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }
  std::string name_column(const ModelDesc& m) {
    output();
    out_.put_model_line(source_of(m), 5, 5, 0);
    return output();
  }

  std::string group_dir() const { return tree_.group_dir("GRP1"); }
  Bytes file(const std::string& name) const { return read_host_file(group_dir() + "/" + name); }
  uint8_t attributes(const std::string& name) {
    FileInfo info;
    EXPECT_EQ(host().stat("C:\\dravik\\grp1\\" + name, &info), HostError::ok) << name;
    return info.attributes;
  }
  Snapshot snapshot() const {
    Snapshot s;
    for (const std::string& n : testing::list_host_dir(group_dir())) s[n] = file(n);
    return s;
  }
  // The model files and revision files of the group (not set-aside ones).
  std::vector<std::string> model_files() const {
    std::vector<std::string> out;
    for (const std::string& n : testing::list_host_dir(group_dir()))
      if (n.rfind("qv", 0) == 0 && n.find(".~") == std::string::npos) out.push_back(n);
    return out;
  }
  std::vector<GroupEntry> entries() {
    std::vector<GroupEntry> e;
    EXPECT_EQ(testing::check_group(drive_, "GRP1", &e), "");
    return e;
  }

  // Writes m from parts.dat (over an older model of its name when
  // replacing) with the faults that `arm` sets, the host's copy offered or
  // not: the write must fail with the writing text, and once the next lock
  // holder has been, the group's files are as before.
  template <typename Arm>
  void expect_failed_write_keeps_the_store(const ModelDesc& m, bool replacing, bool in_host, Arm arm) {
    make_store();
    if (replacing) {
      const ModelDesc old_model = model_desc(m.name, 1, {{1, bytes_of("old one")}, {3, bytes_of("old three")}});
      put_transfer(TransferKind::headed, {old_model}, "old.dat");
      ASSERT_EQ(write(old_model, DISK_HEADED, 0, "C:\\old.dat"), Status::ok);
    }
    put_transfer(TransferKind::headed, {m});
    const Snapshot before = snapshot();
    const std::string column = name_column(m);
    faulty_.refuse_host_copies(!in_host);
    arm();
    const Status s = write(m, DISK_HEADED);
    faulty_.refuse_host_copies(false);
    faulty_.cut_files_matching("", -1);
    faulty_.fail_writes_matching("", 0, FaultyHost::WriteFault::shortened);
    faulty_.fail_closes_matching("");
    EXPECT_EQ(s, Status::failed);
    EXPECT_EQ(output(), column + kWriteFailed + "\n");
    mend();
    EXPECT_EQ(testing::check_group(drive_, "GRP1"), "");
    EXPECT_TRUE(snapshot() == before) << names_of(snapshot());
  }

  testing::TempDrive drive_{'C'};
  testing::StoreTree tree_;
  FaultyHost faulty_{host()};
  ScopedHost use_{&faulty_};
  Output out_;
  ImportLines lines_{out_};
  StoreLocation target_;
  std::vector<uint32_t> offsets_;
  size_t seen_ = 0;
};

TEST_F(ModelWrite, EachFormatStoresItsModel) {
  const ModelDesc headed = model_desc("BOLT", 3, {{1, bytes_of("rev one")}, {2, bytes_of("rev two")}});
  const ModelDesc image = model_desc("NUT", 4);
  struct Case {
    TransferKind kind;
    int16_t format;
    ModelDesc desc;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {TransferKind::headed, DISK_HEADED, headed, {"qv000001.r01", "qv000001.r02", "qv000001.xxx"}},
      {TransferKind::v1r5, DISK_V1R5, image, {"qv000001.xxx"}},
      {TransferKind::virnax1, DISK_VIRNAX1, image, {"qv000001.xxx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    make_store();
    put_transfer(c.kind, {model_desc("FIRST", 9), c.desc});
    const std::string column = name_column(c.desc);
    ASSERT_EQ(write(c.desc, c.format, 1), Status::ok);
    EXPECT_EQ(output(), column + " SUCCESS.\n");

    std::vector<GroupEntry> e = entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].name, testing::pad_name(c.desc.name));
    EXPECT_EQ(e[0].key, "000001");
    EXPECT_EQ(model_files(), c.files);
    // A block's main file, or the whole image, with the store's stamp.
    EXPECT_EQ(file("qv000001.xxx"), stamped(testing::model_data(c.desc), "SMITH", c.desc.name, "000001", "N1 "));
    for (const std::string& f : c.files) EXPECT_EQ(attributes(f), kAttrHidden | kAttrArchive) << f;
  }
  EXPECT_EQ(file("qv000001.xxx").size(), testing::make_model_image(image).size());
}

// Large models and revision files are whole in the host's copy and in the
// program's 32 KiB copy alike.
TEST_F(ModelWrite, LargeFilesAreCopiedWholeInTheHostOrThroughTheBuffer) {
  const Bytes revision = testing::model_data(large_model("REV", 9));  // bytes of no 32 KiB multiple
  const ModelDesc headed = large_model("BOLT", 3, {{1, revision}, {2, bytes_of("two")}});
  const ModelDesc image = large_model("NUT", 4);
  struct Case {
    TransferKind kind;
    int16_t format;
    ModelDesc desc;
  };
  const Case cases[] = {
      {TransferKind::headed, DISK_HEADED, headed},
      {TransferKind::v1r5, DISK_V1R5, image},
      {TransferKind::virnax1, DISK_VIRNAX1, image},
  };
  for (bool in_host : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.format) + (in_host ? ", in the host" : ", through the buffer"));
      make_store();
      put_transfer(c.kind, {model_desc("FIRST", 9), c.desc});
      const std::string column = name_column(c.desc);
      faulty_.refuse_host_copies(!in_host);
      const Status s = write(c.desc, c.format, 1);
      faulty_.refuse_host_copies(false);
      ASSERT_EQ(s, Status::ok);
      EXPECT_EQ(output(), column + " SUCCESS.\n");
      EXPECT_EQ(file("qv000001.xxx"), stamped(testing::model_data(c.desc), "SMITH", c.desc.name, "000001", "N1 "));
      if (c.format == DISK_HEADED) {
        EXPECT_EQ(file("qv000001.r01"), revision);
        EXPECT_EQ(file("qv000001.r02"), bytes_of("two"));
      }
      EXPECT_EQ(entries().size(), 1u);
    }
  }
}

TEST_F(ModelWrite, HeadedRevisionsAndFlagsComeFromTheBlock) {
  ModelDesc m = model_desc("FLAGGED", 5, {{7, bytes_of("seventh")}});
  m.p_flag = 1;
  m.access = ACCESS_RO;
  m.o_flag = 1;
  put_transfer(TransferKind::headed, {m});
  ASSERT_EQ(write(m, DISK_HEADED), Status::ok);
  EXPECT_EQ(file("qv000001.r07"), bytes_of("seventh"));
  EXPECT_EQ(file("qv000001.xxx"), stamped(testing::model_data(m), "SMITH", m.name, "000001", "P3O"));
  const testing::IndexRecordDesc r = testing::index_record_of(file("smith00.xxx"), 1);
  EXPECT_EQ(r.flags, 'P' | 0x80);
  EXPECT_EQ(r.access, '3');
}

TEST_F(ModelWrite, OtherFormatsAreRefusedSilently) {
  const ModelDesc m = model_desc("LATER", 2);
  put_transfer(TransferKind::virnax3, {m});
  const Snapshot before = snapshot();
  EXPECT_EQ(write(m, DISK_VIRNAX3), Status::failed);
  EXPECT_EQ(write(m, 7), Status::failed);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ModelWrite, TransferFileThatCannotBeReadOrOpened) {
  const ModelDesc m = model_desc("BOLT", 2);
  put_transfer(TransferKind::v1r5, {m});
  const std::string column = name_column(m);
  EXPECT_EQ(write(m, DISK_V1R5, 0, "C:\\missing.dat"), Status::failed);
  EXPECT_EQ(output(), column + " READ ACCESS FAILED.\n");

  faulty_.fail_opens_matching("parts.dat");
  EXPECT_EQ(write(m, DISK_V1R5), Status::open_failed);
  EXPECT_EQ(output(), column);  // the line stays open
  EXPECT_TRUE(entries().empty());
}

TEST_F(ModelWrite, ReplacingKeepsTheKeyAndDropsOldRevisions) {
  const ModelDesc old_model = model_desc("BOLT", 3, {{1, bytes_of("old one")}, {2, bytes_of("old two")}});
  ModelDesc new_model = model_desc("BOLT", 8, {{1, bytes_of("new one")}});
  new_model.p_flag = 1;
  put_transfer(TransferKind::headed, {model_desc("OTHER", 1), old_model}, "old.dat");
  ASSERT_EQ(write(model_desc("OTHER", 1), DISK_HEADED, 0, "C:\\old.dat"), Status::ok);
  ASSERT_EQ(write(old_model, DISK_HEADED, 1, "C:\\old.dat"), Status::ok);
  ASSERT_EQ(model_files(),
            (std::vector<std::string>{"qv000001.xxx", "qv000002.r01", "qv000002.r02", "qv000002.xxx"}));

  put_transfer(TransferKind::headed, {new_model}, "new.dat");
  const std::string column = name_column(new_model);
  ASSERT_EQ(write(new_model, DISK_HEADED, 0, "C:\\new.dat"), Status::ok);
  EXPECT_EQ(output(), column + " SUCCESS.\n");
  EXPECT_EQ(model_files(), (std::vector<std::string>{"qv000001.xxx", "qv000002.r01", "qv000002.xxx"}));
  EXPECT_EQ(file("qv000002.r01"), bytes_of("new one"));
  EXPECT_EQ(file("qv000002.xxx"), stamped(testing::model_data(new_model), "SMITH", "BOLT", "000002", "P1 "));
  EXPECT_EQ(testing::list_host_dir(group_dir()).size(), 6u);  // no set-aside file is left, and the history
  std::vector<GroupEntry> e = entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].key, "000002");
}

TEST_F(ModelWrite, ProtectedOrReadOnlyModelIsNotReplaced) {
  for (int16_t access : {ACCESS_RO, ACCESS_PW}) {
    SCOPED_TRACE(access);
    make_store();
    ModelDesc stored = model_desc("BOLT", 3, {{1, bytes_of("keep")}});
    stored.access = access;
    put_transfer(TransferKind::headed, {stored});
    ASSERT_EQ(write(stored, DISK_HEADED), Status::ok);
    const Snapshot before = snapshot();

    const ModelDesc again = model_desc("BOLT", 4);
    put_transfer(TransferKind::v1r5, {again}, "new.dat");
    const std::string column = name_column(again);
    EXPECT_EQ(write(again, DISK_V1R5, 0, "C:\\new.dat"), Status::failed);
    EXPECT_EQ(output(), column + "\n" + kWriteProtected + "\n");
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(ModelWrite, IndexThatCannotBeUpdatedIsReported) {
  const ModelDesc m = model_desc("BOLT", 3);
  put_transfer(TransferKind::v1r5, {m});
  std::filesystem::remove(tree_.index_path("GRP1", "SMITH"));
  const std::string column = name_column(m);
  EXPECT_EQ(write(m, DISK_V1R5), Status::failed);
  EXPECT_EQ(output(), column + "\n" + kWriteIndexFailed + "\n");
  EXPECT_TRUE(model_files().empty());
}

// A headed name holds the store's set: the index gets the block's bytes,
// and reading the index back gives the name the transfer file's directory
// gives, so that the import finds the model as a duplicate.
TEST_F(ModelWrite, HeadedNamesAreConvertedOnce) {
  const ModelDesc m = model_desc("N\xD6T", 3);  // 0xD6 in the store's set is 0x9B under 850
  put_transfer(TransferKind::headed, {m});
  ASSERT_EQ(write(m, DISK_HEADED), Status::ok);

  EXPECT_EQ(testing::index_record_of(file("smith00.xxx"), 1).name, testing::pad_name("N\xD6T"));
  // The untagged model file holds the name in the working set.
  EXPECT_EQ(file("qv000001.xxx"), stamped(testing::model_data(m), "SMITH", "N\x9BT", "000001", "N1 "));

  RecordTable table;
  ASSERT_EQ(table.make(10), Status::ok);
  int16_t count = 0;
  StoreLocation user = target_;
  ASSERT_EQ(read_user_index(user, table, &count), Status::ok);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(table.get(0).name, "N\x9BT                 ");
}

TEST_F(ModelWrite, FailedWritesLeaveNothingBehind) {
  ModelDesc read_only = model_desc("LOCKED", 3, {{1, bytes_of("one")}, {2, bytes_of("two")}});
  read_only.access = ACCESS_RO;
  const ModelDesc plain = model_desc("PLAIN", 4, {{1, bytes_of("one")}, {2, bytes_of("two")}});
  struct Case {
    const char* what;
    ModelDesc desc;
    std::string fail_open, short_write;
    Status want;
    std::string text;
  };
  const Case cases[] = {
      {"model file cannot be created", plain, "qv000001.xxx", "", Status::cannot_create, kWriteCannotCreate},
      {"short write of the model", plain, "", "qv000001.xxx", Status::failed, kWriteFailed},
      {"short write of a revision", plain, "", "qv000001.r02", Status::failed, kWriteFailed},
      {"revision cannot be created", plain, "qv000001.r01", "", Status::failed, kWriteFailed},
      {"read-only model, short write", read_only, "", "qv000001.xxx", Status::failed, kWriteFailed},
      {"read-only model, no model file", read_only, "qv000001.xxx", "", Status::cannot_create, kWriteCannotCreate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_store();
    put_transfer(TransferKind::headed, {c.desc});
    faulty_.fail_opens_matching(c.fail_open);
    faulty_.short_writes_matching(c.short_write);
    const std::string column = name_column(c.desc);
    EXPECT_EQ(write(c.desc, DISK_HEADED), c.want);
    faulty_.fail_opens_matching("");
    faulty_.short_writes_matching("");
    EXPECT_EQ(output(), column + c.text + "\n");
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(model_files().empty());
    EXPECT_TRUE(std::filesystem::exists(tree_.index_path("GRP1", "SMITH")));  // the user stays
  }
}

// A file's bytes count as written only once its close has taken them: a
// close that loses them fails the write, and nothing of the model stays.
TEST_F(ModelWrite, AFileWhoseCloseLosesItsBytesFailsTheWrite) {
  const ModelDesc small = model_desc("BOLT", 3, {{1, bytes_of("one")}});
  const ModelDesc large = large_model("BOLT", 3, {{1, Bytes(100000, 'r')}});
  for (const ModelDesc& m : {small, large}) {
    for (bool in_host : {true, false}) {
      for (const char* file : {"qv000001.xxx", "qv000001.r01", "smith00.xxx"}) {
        SCOPED_TRACE(std::string(file) + (&m == &small ? ", small" : ", large") + (in_host ? ", in the host" : ""));
        make_store();
        put_transfer(TransferKind::headed, {m});
        const std::string column = name_column(m);
        faulty_.fail_closes_matching(file);
        faulty_.refuse_host_copies(!in_host);
        EXPECT_NE(write(m, DISK_HEADED), Status::ok);
        faulty_.fail_closes_matching("");
        faulty_.refuse_host_copies(false);
        const std::string out = output();
        EXPECT_TRUE(out == column + kWriteFailed + "\n" || out == column + "\n" + kWriteIndexFailed + "\n") << out;
        EXPECT_TRUE(entries().empty());
        EXPECT_TRUE(model_files().empty());
      }
      // A replace: the old model keeps its files and entry.
      for (const char* file : {"qv000001._xx", "qv000001._01"}) {
        SCOPED_TRACE(std::string(file) + ", replacing" + (&m == &small ? ", small" : ", large") +
                     (in_host ? ", in the host" : ""));
        expect_failed_write_keeps_the_store(m, true, in_host, [&] { faulty_.fail_closes_matching(file); });
      }
    }
  }
}

// A transfer file that ends or shrinks while a model is copied from it
// (truncated by someone after the listing): the model is not stored, and
// nothing of it stays; a model it would replace keeps its files and entry.
// The cut comes once the model file is made, when its first bytes have been
// read with its header; a small model's bytes are all read with its header,
// so its cut comes before.
TEST_F(ModelWrite, ATransferFileCutWhileAModelIsCopiedFailsTheModel) {
  const ModelDesc large = large_model("BOLT", 3);
  const ModelDesc large_revised = large_model("BOLT", 3, {{1, Bytes(100000, 'r')}, {2, bytes_of("second")}});
  const ModelDesc small = model_desc("BOLT", 3);
  const ModelDesc small_revised = model_desc("BOLT", 3, {{1, Bytes(5000, 'r')}, {2, bytes_of("second")}});
  enum class Where { model, first_revision, second_revision };
  struct Case {
    const char* what;
    ModelDesc desc;
    Where where;
    int64_t into;         // bytes into it
    const char* when;     // the cut comes when such a file is opened ("" at once)
  };
  const Case cases[] = {
      {"a large model", large, Where::model, 80000, "qv000001."},
      {"a large model, at its first copied byte", large, Where::model, 8192, "qv000001."},
      {"a large model, one byte short", large, Where::model, -1, "qv000001."},
      {"a large model with revisions", large_revised, Where::model, 80000, "qv000001."},
      {"a large revision file", large_revised, Where::first_revision, 50000, "qv000001."},
      {"a small revision file", small_revised, Where::first_revision, 2000, "qv000001."},
      {"a revision file of a few bytes", small_revised, Where::second_revision, 3, "qv000001."},
      {"a small model", small, Where::model, 100, ""},
  };
  for (const Case& c : cases) {
    for (bool replacing : {false, true}) {
      for (bool in_host : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + (replacing ? ", replacing" : ", new") + (in_host ? ", in the host" : ""));
        const int64_t model_at = static_cast<int64_t>(testing::model_data(c.desc).size());
        int64_t start = 0, length = model_at;  // of the part cut, from the block's data
        if (c.where != Where::model) {
          start = model_at + 256;
          length = static_cast<int64_t>(c.desc.revisions[0].bytes.size());
        }
        if (c.where == Where::second_revision) {
          start += length + 256;
          length = static_cast<int64_t>(c.desc.revisions[1].bytes.size());
        }
        expect_failed_write_keeps_the_store(c.desc, replacing, in_host, [&] {
          const int64_t data = static_cast<int64_t>(offsets_[0]) + 256;
          faulty_.cut_files_matching("parts.dat", data + start + (c.into < 0 ? length + c.into : c.into), c.when);
        });
      }
    }
  }
}

// A write inside the copy of a model's or a revision file's bytes that is
// short, or fails, fails the model: in the host's copy, and in the program's
// 32 KiB copy when the host offers none.
TEST_F(ModelWrite, AWriteInsideTheCopyThatFallsShortFailsTheModel) {
  // Both longer than 50000 bytes: only the model file of the one, only the
  // revision file of the other.
  const ModelDesc large = large_model("BOLT", 3, {{1, bytes_of("one")}});
  const ModelDesc revised = model_desc("BOLT", 3, {{1, Bytes(100000, 'r')}});
  using Fault = FaultyHost::WriteFault;
  for (const ModelDesc* m : {&large, &revised}) {
    for (Fault fault : {Fault::shortened, Fault::failing}) {
      for (bool replacing : {false, true}) {
        for (bool in_host : {true, false}) {
          SCOPED_TRACE(std::string(m == &large ? "model file" : "revision file") +
                       (fault == Fault::failing ? ", failing" : ", short") + (replacing ? ", replacing" : ", new") +
                       (in_host ? ", in the host" : ""));
          expect_failed_write_keeps_the_store(*m, replacing, in_host,
                                              [&] { faulty_.fail_writes_matching("qv000001.", 50000, fault); });
        }
      }
    }
  }
}

// The stored model of a model description, as the index reading gives it.
class DeleteModel : public ModelWrite {
 protected:
  ModelEntry stored(const ModelDesc& m, const char* key) {
    ModelEntry e = source_of(m);
    e.location = target_;
    std::snprintf(e.key, sizeof e.key, "%s", key);
    return e;
  }
  std::string columns(const ModelEntry& e, int16_t line_end) {
    output();
    out_.put_model_line(e, 1, 5, line_end);
    return output();
  }
  // The store root holds nothing but the removed group's history, kept as
  // "grp1-removed-<UTC time>.zh", with these operations and users.
  void expect_only_kept_history(const std::vector<std::string>& operations) {
    const std::vector<std::string> names = testing::list_host_dir(tree_.root());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("grp1-removed-", 0), 0u) << names[0];
    EXPECT_EQ(names[0].size(), std::string("grp1-removed-20261225T084218Z.zh").size()) << names[0];
    const Bytes text = testing::read_host_file(tree_.root() + "/" + names[0]);
    std::vector<std::string> found;
    for (const HistoryEvent& e : parse_history(std::string(text.begin(), text.end())))
      found.push_back(e.operation + " " + e.user);
    EXPECT_EQ(found, operations);
  }
};

TEST_F(DeleteModel, RemovesTheModelWithItsFilesAndReports) {
  const ModelDesc keep = model_desc("KEEP", 2);
  const ModelDesc gone = model_desc("GONE", 3, {{1, bytes_of("one")}, {4, bytes_of("four")}});
  put_transfer(TransferKind::headed, {keep, gone});
  ASSERT_EQ(write(keep, DISK_HEADED, 0), Status::ok);
  ASSERT_EQ(write(gone, DISK_HEADED, 1), Status::ok);

  const ModelEntry e = stored(gone, "000002");
  const std::string line = columns(e, 0);
  EXPECT_EQ(delete_reported(e), Status::ok);
  EXPECT_EQ(output(), line + kDeleteDone + "\n");
  EXPECT_EQ(model_files(), std::vector<std::string>{"qv000001.xxx"});
  std::vector<GroupEntry> left = entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, testing::pad_name("KEEP"));

  // Silently, and by name: the files are those of the stored key.
  ModelEntry by_name = stored(keep, "000077");
  tree_.put_control("GRP1", testing::control_file_with_users({"SMITH", "OTHER"}));
  tree_.put_index("GRP1", "OTHER", testing::linked_index_bytes(1, {}));
  EXPECT_EQ(delete_locked(by_name), Status::ok);
  EXPECT_EQ(output(), "");
  EXPECT_TRUE(model_files().empty());
}

// A model whose file could not be removed is no model deleted: its entry
// went, its change stays in the journal for the next lock holder, and the
// line is the old line of a delete that failed, never " DELETE SUCCESSFUL.".
TEST_F(DeleteModel, AModelWhoseFileStaysIsNotReportedDeleted) {
  const ModelDesc keep = model_desc("KEEP", 2);
  const ModelDesc gone = model_desc("GONE", 3, {{1, bytes_of("one")}});
  struct Case {
    const char* refused;  // the file whose removal the host refuses
    HostError why;
  };
  const Case cases[] = {{"qv000002.xxx", HostError::access_denied}, {"qv000002.r01", HostError::io_error}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    make_store();
    put_transfer(TransferKind::headed, {keep, gone});
    ASSERT_EQ(write(keep, DISK_HEADED, 0), Status::ok);
    ASSERT_EQ(write(gone, DISK_HEADED, 1), Status::ok);
    const ModelEntry e = stored(gone, "000002");
    const std::string line = columns(e, 1);
    faulty_.refuse_removals_matching(c.refused, c.why);
    std::string cause;
    DeleteResult result = DeleteResult::deleted;
    EXPECT_EQ(testing::with_lock(resolve_target(target_),
                                 [&](const GroupLock& lock) {
                                   ModelsDeleted done;
                                   const Status s = delete_models(
                                       lock, target_, {e}, ModelsGiven::entries,
                                       [&](const ModelEntry&, DeleteResult r) { result = r; }, &done);
                                   cause = done.cause;
                                   EXPECT_TRUE(done.broken_off);
                                   return s;
                                 }),
              Status::ok);
    faulty_.refuse_removals_matching("");
    EXPECT_EQ(result, DeleteResult::files_left);
    EXPECT_EQ(cause, std::string("cannot remove ") + c.refused + ": " + host_error_text(c.why));
    put_delete_result(out_, e, result);
    EXPECT_EQ(output(), line + kDeleteDenied + "\n");
    EXPECT_TRUE(std::filesystem::exists(group_dir() + "/" + kJournalName));
    // The next lock holder finishes the delete.
    mend();
    EXPECT_EQ(model_files(), std::vector<std::string>{"qv000001.xxx"});
    EXPECT_FALSE(std::filesystem::exists(group_dir() + "/" + kJournalName));
    EXPECT_EQ(testing::check_group(drive_, "GRP1"), "");
  }
}

// An import, a replace and a delete each leave their line in the group's
// history, with the model's name and key, its revision files, the bytes
// written and the hashes of its files as they are in the store.
TEST_F(DeleteModel, EachChangeWritesItsHistoryLine) {
  const ModelDesc first = model_desc("BOLT", 2, {{1, bytes_of("one")}, {2, bytes_of("two!")}});
  const ModelDesc second = model_desc("BOLT", 5, {{3, bytes_of("three")}});
  // A model that stays, so that the delete leaves the user and its group.
  const ModelDesc keep = model_desc("KEEP", 7);
  put_transfer(TransferKind::headed, {keep, first});
  ASSERT_EQ(write(keep, DISK_HEADED, 0), Status::ok);
  ASSERT_EQ(write(first, DISK_HEADED, 1), Status::ok);
  const Bytes imported = file("qv000002.xxx");
  put_transfer(TransferKind::headed, {second});
  ASSERT_EQ(write(second, DISK_HEADED), Status::ok);
  const Bytes replaced = file("qv000002.xxx");
  ASSERT_NE(imported, replaced);
  ASSERT_EQ(delete_locked(stored(second, "000002")), Status::ok);

  const Bytes text = file(kHistoryFileName);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<HistoryEvent> events = parse_history(std::string(text.begin(), text.end()));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].name, "KEEP");
  events.erase(events.begin());
  struct Want {
    const char* operation;
    int64_t revisions;
    int64_t bytes;
    std::string hash;
  };
  auto hex = [](const Bytes& b) { return hash_hex(hash_bytes(b.data(), b.size())); };
  const Want want[] = {
      {"import", 2, static_cast<int64_t>(imported.size() + 3 + 4),
       hex(imported) + ",r01=" + hex(bytes_of("one")) + ",r02=" + hex(bytes_of("two!"))},
      {"replace", 1, static_cast<int64_t>(replaced.size() + 5), hex(replaced) + ",r03=" + hex(bytes_of("three"))},
      {"delete", 1, 0, "-"},
  };
  ASSERT_EQ(events.size(), std::size(want));
  for (size_t i = 0; i < events.size(); ++i) {
    const HistoryEvent& e = events[i];
    SCOPED_TRACE(want[i].operation);
    EXPECT_EQ(e.operation, want[i].operation);
    EXPECT_EQ(e.group, "GRP1");
    EXPECT_EQ(e.user, "SMITH");
    EXPECT_EQ(e.name, "BOLT");
    EXPECT_EQ(e.key, "000002");
    EXPECT_EQ(e.revisions, want[i].revisions);
    EXPECT_EQ(e.bytes, want[i].bytes);
    EXPECT_EQ(e.hash, want[i].hash);
    EXPECT_EQ(e.outcome, "done");
    EXPECT_EQ(e.time.size(), 20u) << e.time;
    EXPECT_FALSE(e.host.empty());
    EXPECT_FALSE(e.account.empty());
    EXPECT_FALSE(e.program.empty());
  }
  // The field names each file by its extension.
  const auto files = history_file_hashes(events[0].hash);
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].first, "xxx");
  EXPECT_EQ((*files)[2].first, "r02");
  EXPECT_EQ(hash_hex((*files)[2].second), hex(bytes_of("two!")));
}

// A model file and a revision file larger than what is read with the
// header are copied in pieces and hashed on the way: the line's hashes and
// bytes are those of the files as stored (the header stamped), for sizes
// of three sizes around a whole number of pieces (imported, then replaced).
TEST_F(DeleteModel, ALargeModelsLineHashesItsFilesAsStored) {
  for (const uint16_t count_a : {uint16_t{40000}, uint16_t{65471}, uint16_t{65535}}) {
    SCOPED_TRACE(count_a);
    ModelDesc big = large_model("BIG", 3, {{4, Bytes(300 * 1024 + 7, 0x5a)}});
    big.count_a = count_a;
    big.count_b = 0;
    put_transfer(TransferKind::headed, {big});
    ASSERT_EQ(write(big, DISK_HEADED, 0), Status::ok);
    const Bytes model = file("qv000001.xxx");
    const Bytes revision = file("qv000001.r04");
    ASSERT_GT(model.size(), 128u * 1024);
    const Bytes text = file(kHistoryFileName);
    const std::vector<HistoryEvent> events = parse_history(std::string(text.begin(), text.end()));
    ASSERT_FALSE(events.empty());
    const HistoryEvent& e = events.back();
    EXPECT_EQ(e.hash, hash_hex(hash_bytes(model.data(), model.size())) + ",r04=" +
                          hash_hex(hash_bytes(revision.data(), revision.size())));
    EXPECT_EQ(e.operation, count_a == 40000 ? "import" : "replace");
    EXPECT_EQ(e.bytes, static_cast<int64_t>(model.size() + revision.size()));
  }
}

// Every operation of these programs leaves its lines in the group's
// history, filled as the store says: group and user, the model's name and
// key with its files' count, bytes and hashes as they are now (a user's
// events and the group's carry no model, and "-" for the hash), and the
// outcome. Each case starts from a group whose user SMITH holds KEEP.
TEST_F(DeleteModel, EveryOperationWritesItsLineWithItsFields) {
  const ModelDesc keep = model_desc("KEEP", 7);
  const ModelDesc bolt = model_desc("BOLT", 2, {{1, bytes_of("one")}, {2, bytes_of("two!")}});
  const ModelDesc new_bolt = model_desc("BOLT", 5, {{3, bytes_of("three")}});
  auto hex = [](const Bytes& b) { return hash_hex(hash_bytes(b.data(), b.size())); };
  struct Want {
    std::string operation, user, name, key;
    int64_t revisions = 0;
    int64_t bytes = 0;
    std::string hash = "-";
    std::string outcome = "done";
  };
  // The line of a model as it is stored now, under its key.
  auto stored_line = [&](const char* operation, const char* name, const std::string& key,
                         const std::vector<std::pair<int, Bytes>>& revisions) {
    const Bytes main = file("qv" + key + ".xxx");
    Want w{operation, "SMITH", name, key, static_cast<int64_t>(revisions.size()), static_cast<int64_t>(main.size()),
           hex(main)};
    for (const auto& [number, bytes] : revisions) {
      char extension[8];
      std::snprintf(extension, sizeof extension, ",r%02d=", number);
      w.hash += extension + hex(bytes);
      w.bytes += static_cast<int64_t>(bytes.size());
    }
    return w;
  };
  auto add = [&](const char* user) {
    StoreLocation l = target_;
    std::snprintf(l.user, sizeof l.user, "%s", user);
    return add_user(l);
  };
  auto remove = [&](const char* user) {
    StoreLocation l = target_;
    std::snprintf(l.user, sizeof l.user, "%s", user);
    return remove_user(l);
  };
  // A journal left by a change that did not finish: its record makes a
  // half-written file, which the next lock holder removes.
  auto leave_journal = [&] {
    testing::HeldGroup held;
    ASSERT_EQ(held.open(resolve_target(target_)), Status::ok);
    held.session.break_off();  // the record stays for the next lock holder
    JournalRecord record;
    record.made("qv000009._xx");
    ASSERT_EQ(held.session.journal().begin(record), Status::ok);
  };
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::function<void()> run;
    std::function<std::vector<Want>()> want;  // after the run
  };
  const Case cases[] = {
      {"import", [] {}, [&] { put_transfer(TransferKind::headed, {bolt}); ASSERT_EQ(write(bolt, DISK_HEADED), Status::ok); },
       [&] { return std::vector<Want>{stored_line("import", "BOLT", "000002", {{1, bytes_of("one")}, {2, bytes_of("two!")}})}; }},
      {"replace",
       [&] { put_transfer(TransferKind::headed, {bolt}); ASSERT_EQ(write(bolt, DISK_HEADED), Status::ok); },
       [&] { put_transfer(TransferKind::headed, {new_bolt}); ASSERT_EQ(write(new_bolt, DISK_HEADED), Status::ok); },
       [&] { return std::vector<Want>{stored_line("replace", "BOLT", "000002", {{3, bytes_of("three")}})}; }},
      {"delete",
       [&] { put_transfer(TransferKind::headed, {bolt}); ASSERT_EQ(write(bolt, DISK_HEADED), Status::ok); },
       [&] { ASSERT_EQ(delete_locked(stored(bolt, "000002")), Status::ok); },
       [&] { return std::vector<Want>{{"delete", "SMITH", "BOLT", "000002", 2}}; }},
      {"new user", [] {}, [&] { ASSERT_EQ(add("JONES"), Status::ok); },
       [&] { return std::vector<Want>{{"new user", "JONES", "", ""}}; }},
      {"user removed", [&] { ASSERT_EQ(add("JONES"), Status::ok); }, [&] { ASSERT_EQ(remove("JONES"), Status::ok); },
       [&] { return std::vector<Want>{{"user removed", "JONES", "", ""}}; }},
      // A model file that an old program left with a name KEEP has already:
      // the rebuild renames it and stamps its header, and only that model's
      // line is written, with the hash of the file as stamped.
      {"rebuild",
       [&] {
         ModelDesc twin = model_desc("KEEP", 9);
         twin.key = "000003";
         tree_.put_model("GRP1", "000003", twin);
       },
       [&] {
         Output out;
         RebuildLines lines(out);
         const DrawingIdLayout layout;
         ASSERT_EQ(testing::rebuild_locked(target_, layout, lines), Status::ok);
       },
       [&] {
         std::string renamed;
         for (const GroupEntry& e : entries())
           if (e.key == "000003") renamed = e.name.substr(0, e.name.find_last_not_of(' ') + 1);
         EXPECT_NE(renamed, "KEEP");
         return std::vector<Want>{stored_line("rebuild", renamed.c_str(), "000003", {})};
       }},
      {"recover", leave_journal, [&] { mend(); },
       [&] { return std::vector<Want>{{"recover", "", "", "", 0, 0, "-", "played: undone"}}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_store();
    put_transfer(TransferKind::headed, {keep});
    ASSERT_EQ(write(keep, DISK_HEADED), Status::ok);
    c.setup();
    const Bytes earlier = file(kHistoryFileName);
    const size_t before = parse_history(std::string(earlier.begin(), earlier.end())).size();
    c.run();
    const Bytes text = file(kHistoryFileName);
    const std::vector<HistoryEvent> events = parse_history(std::string(text.begin(), text.end()));
    ASSERT_GE(events.size(), before);
    const std::vector<Want> want = c.want();
    ASSERT_EQ(events.size() - before, want.size()) << std::string(text.begin(), text.end());
    for (size_t i = 0; i < want.size(); ++i) {
      const HistoryEvent& e = events[before + i];
      const Want& w = want[i];
      EXPECT_EQ(e.operation, w.operation);
      EXPECT_EQ(e.group, "GRP1");
      EXPECT_EQ(e.user, w.user);
      EXPECT_EQ(e.name, w.name);
      EXPECT_EQ(e.key, w.key);
      EXPECT_EQ(e.revisions, w.revisions);
      EXPECT_EQ(e.bytes, w.bytes);
      EXPECT_EQ(e.hash, w.hash);
      EXPECT_EQ(e.outcome, w.outcome);
      EXPECT_EQ(e.time.size(), 20u) << e.time;
      EXPECT_FALSE(e.host.empty());
      EXPECT_FALSE(e.account.empty());
      EXPECT_FALSE(e.program.empty());
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// A hash field that does not name files by their hashes names none.
TEST(HistoryHashField, OnlyWellFormedFieldsNameFiles) {
  const std::string h(32, 'a');
  for (const std::string& bad : {std::string("-"), std::string(""), h + ",", h + ",r1=" + h, h + ",x01=" + h,
                                h + ",r01" + h, h.substr(1), h + ",r01=" + h.substr(2)})
    EXPECT_FALSE(history_file_hashes(bad).has_value()) << bad;
  const auto two = history_file_hashes(h + ",r07=" + std::string(32, 'B'));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ((*two)[1].first, "r07");
  EXPECT_EQ(history_hash_field((*two)[0].second, {{7, (*two)[1].second}}), h + ",r07=" + std::string(32, 'b'));
}

TEST_F(DeleteModel, RefusalsChangeNothing) {
  ModelDesc ro = model_desc("RO", 2);
  ro.access = ACCESS_RO;
  ModelDesc pw = model_desc("PW", 3);
  pw.access = ACCESS_PW;
  put_transfer(TransferKind::headed, {ro, pw});
  ASSERT_EQ(write(ro, DISK_HEADED, 0), Status::ok);
  ASSERT_EQ(write(pw, DISK_HEADED, 1), Status::ok);
  const Snapshot before = snapshot();

  struct Case {
    ModelEntry model;
    Status want;
    const char* text;
  };
  ModelEntry missing = stored(model_desc("NONE", 1), "000009");
  ModelEntry ro_as_rw = stored(ro, "000001");
  ro_as_rw.access = ACCESS_RW;
  host().set_attributes("C:\\dravik\\grp1\\qv000001.xxx", kAttrReadOnly);
  const Case cases[] = {
      {stored(ro, "000001"), Status::model_read_only, kDeleteRefused},
      {stored(pw, "000002"), Status::model_protected, kDeleteRefused},
      {missing, Status::failed, kDeleteDenied},
      {ro_as_rw, Status::failed, kDeleteDenied},  // its model file may not be written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model.name);
    const std::string line = columns(c.model, 1);
    EXPECT_EQ(delete_reported(c.model), c.want);
    EXPECT_EQ(output(), line + c.text + "\n");
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(DeleteModel, LastModelTakesTheUserAndThenTheGroup) {
  tree_.put_control("GRP1", testing::control_file_with_users({"SMITH", "JONES"}));
  tree_.put_index("GRP1", "JONES", testing::linked_index_bytes(1, {}));
  const ModelDesc a = model_desc("A", 2);
  put_transfer(TransferKind::v1r5, {a});
  ASSERT_EQ(write(a, DISK_V1R5), Status::ok);
  StoreLocation jones = target_;
  std::snprintf(jones.user, sizeof jones.user, "JONES");
  ASSERT_EQ(write_as(jones, a, DISK_V1R5), Status::ok);

  // SMITH's last model: SMITH goes, the group stays for JONES.
  EXPECT_EQ(delete_locked(stored(a, "000001")), Status::ok);
  EXPECT_FALSE(std::filesystem::exists(tree_.index_path("GRP1", "SMITH")));
  EXPECT_EQ(testing::check_group(drive_, "GRP1"), "");
  EXPECT_EQ(testing::list_host_dir(group_dir()), (std::vector<std::string>{"groupctl.xxx", "history.zh", "jones00.xxx", "qv010001.xxx"}));

  // JONES's last model: no user is left, and the group goes; its history
  // alone stays, beside the store, ending with the removals.
  ModelEntry j = stored(a, "010001");
  j.location = jones;
  EXPECT_EQ(delete_locked(j), Status::ok);
  EXPECT_FALSE(std::filesystem::exists(group_dir()));
  expect_only_kept_history({"import SMITH", "import JONES", "delete SMITH", "user removed SMITH", "delete JONES",
                            "user removed JONES"});
}


// One model's delete asks for the names it needs, so it costs the same in a
// group of any size: the lock, the journal, the index, the model file and
// its revision files (as this system and as a DOS program spell them) are
// found without the folder's names being read. Several models read them once.
TEST_F(DeleteModel, OneModelIsDeletedWithoutReadingTheFolderAndSeveralReadItOnce) {
  const ModelDesc a = model_desc("A", 2, {{1, bytes_of("one")}, {4, bytes_of("four")}});
  const ModelDesc b = model_desc("B", 3);
  const ModelDesc c = model_desc("C", 4);
  const ModelDesc d = model_desc("D", 6);
  const ModelDesc keep = model_desc("KEEP", 5);
  put_transfer(TransferKind::headed, {a, b, c, d, keep});
  const ModelDesc* all[] = {&a, &b, &c, &d, &keep};
  for (size_t i = 0; i < 5; ++i) ASSERT_EQ(write(*all[i], DISK_HEADED, i), Status::ok);
  std::filesystem::rename(group_dir() + "/qv000001.r04", group_dir() + "/QV000001.R04");
  // Renamed by hand: only a read of the folder finds it.
  std::filesystem::rename(group_dir() + "/qv000002.xxx", group_dir() + "/qV000002.Xxx");

  testing::ListingCounter counting(host());
  ScopedHost use(&counting);
  GroupLock lock;
  ASSERT_EQ(lock.take(resolve_target(target_)), Status::ok);
  struct Case {
    std::vector<ModelEntry> models;
    ModelsGiven given;
    int lists;
  };
  ModelEntry by_name = source_of(a);
  by_name.location = target_;
  const Case cases[] = {
      {{by_name}, ModelsGiven::names, 0},
      {{stored(b, "000002")}, ModelsGiven::entries, 1},
      {{stored(c, "000003"), stored(d, "000004")}, ModelsGiven::entries, 1},
  };
  for (const Case& k : cases) {
    counting.listings = 0;
    std::vector<std::string> seen;
    ModelsDeleted done;
    ASSERT_EQ(delete_models(lock, target_, k.models, k.given,
                            [&](const ModelEntry& m, DeleteResult r) {
                              EXPECT_EQ(r, DeleteResult::deleted);
                              seen.push_back(std::string(m.name, 1) + std::string(m.key, 6));
                            },
                            &done),
              Status::ok);
    EXPECT_EQ(counting.listings, k.lists);
    EXPECT_EQ(seen.size(), k.models.size());
  }
  EXPECT_EQ(testing::list_host_dir(group_dir()),
            (std::vector<std::string>{"groupctl.xxx", "history.zh", "lock.xxx", "lock.zlh", "qv000005.xxx",
                                      "smith00.xxx"}));
  EXPECT_EQ(testing::check_group(drive_, "GRP1"), "");
  EXPECT_EQ(lock.release(), Status::ok);
}

// The group is locked while its last model goes (drive C is local): the held
// lock file keeps the group directory until the unlock removes it.
// A delete of several models checks before each that its lock file still
// stands: once another program removed it, nothing more is deleted.
TEST_F(DeleteModel, ADeleteWhoseLockIsTakenAwayStopsBeforeItsNextModel) {
  const ModelDesc a = model_desc("A", 2), b = model_desc("B", 3), c = model_desc("C", 4);
  put_transfer(TransferKind::headed, {a, b, c});
  const ModelDesc* all[] = {&a, &b, &c};
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(write(*all[i], DISK_HEADED, i), Status::ok);
  GroupLock lock;
  ASSERT_EQ(lock.take(resolve_target(target_)), Status::ok);
  std::vector<std::string> seen;
  ModelsDeleted done;
  const std::vector<ModelEntry> models = {stored(a, "000001"), stored(b, "000002"), stored(c, "000003")};
  ASSERT_EQ(delete_models(lock, target_, models, ModelsGiven::entries,
                          [&](const ModelEntry& m, DeleteResult r) {
                            seen.push_back(std::string(m.name, 1) + (r == DeleteResult::deleted ? " deleted" : " not"));
                            std::filesystem::remove(group_dir() + "/lock.xxx");  // a client's delete
                          },
                          &done),
            Status::ok);
  EXPECT_TRUE(done.lock_lost);
  EXPECT_EQ(seen, std::vector<std::string>{"A deleted"});
  EXPECT_EQ(model_files(), (std::vector<std::string>{"qv000002.xxx", "qv000003.xxx"}));
  static_cast<void>(lock.release());
  EXPECT_EQ(testing::mend_group(resolve_target(target_)), Status::ok);
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(DeleteModel, LockedGroupLosingItsLastUserGoesAtTheUnlock) {
  const ModelDesc a = model_desc("A", 2);
  put_transfer(TransferKind::v1r5, {a});
  GroupLock lock;
  ASSERT_EQ(lock.take(resolve_target(target_)), Status::ok);
  ASSERT_TRUE(lock.held());
  ASSERT_EQ(write_model(lock, source_of(a), offsets_[0], "C:\\parts.dat", target_, DISK_V1R5, lines_), Status::ok);

  EXPECT_EQ(delete_model(lock, stored(a, "000001")), Status::ok);
  // The lock and its side file, which the unlock removes before the folder.
  EXPECT_EQ(testing::list_host_dir(group_dir()), (std::vector<std::string>{"lock.xxx", "lock.zlh"}));
  EXPECT_EQ(lock.release(), Status::ok);
  EXPECT_FALSE(std::filesystem::exists(group_dir()));
  expect_only_kept_history({"import SMITH", "delete SMITH", "user removed SMITH"});
}

// Fails every host call of one write in turn. After each, the group is
// sound; a model reported " SUCCESS." is complete; any other outcome left
// the store as it was.
class WriteSweep : public ModelWrite {
 protected:
  template <typename Setup, typename Run, typename Check>
  void sweep(Setup setup, Run run, Check check) {
    int64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n));
      make_store();
      setup();
      const Snapshot before = snapshot();
      output();
      faulty_.fail_call(n);
      const Status s = run();
      const bool reached = faulty_.failed();
      faulty_.fail_call(0);
      const std::string out = output();
      // The next holder of the group mends what the failure left.
      mend();
      ASSERT_EQ(testing::check_group(drive_, "GRP1"), "");
      check(s, out, before);
      if (!reached) break;
    }
    EXPECT_GT(n, 10);
  }
  static bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
  }
};

TEST_F(WriteSweep, NewHeadedModelWithTwoRevisions) {
  const ModelDesc m = model_desc("BOLT", 3, {{1, bytes_of("first")}, {2, bytes_of("second")}});
  sweep([&] { put_transfer(TransferKind::headed, {m}); },
        [&] { return write(m, DISK_HEADED); },
        [&](Status s, const std::string& out, const Snapshot&) {
          if (ends_with(out, " SUCCESS.\n")) {
            EXPECT_EQ(s, Status::ok);
            EXPECT_EQ(model_files(), (std::vector<std::string>{"qv000001.r01", "qv000001.r02", "qv000001.xxx"}));
            EXPECT_EQ(file("qv000001.xxx"), stamped(testing::model_data(m), "SMITH", "BOLT", "000001", "N1 "));
            EXPECT_EQ(file("qv000001.r02"), bytes_of("second"));
            EXPECT_EQ(entries().size(), 1u);
          } else {
            EXPECT_NE(s, Status::ok);
            EXPECT_TRUE(model_files().empty());
            EXPECT_TRUE(entries().empty());
          }
        });
}

// The same through the program's 32 KiB copy: every read and write of it
// fails in turn.
TEST_F(WriteSweep, NewLargeModelCopiedThroughTheBuffer) {
  const Bytes revision = testing::model_data(large_model("REV", 9));
  const ModelDesc m = large_model("BOLT", 3, {{1, revision}});
  sweep([&] { put_transfer(TransferKind::headed, {m}); },
        [&] {
          faulty_.refuse_host_copies(true);
          const Status s = write(m, DISK_HEADED);
          faulty_.refuse_host_copies(false);
          return s;
        },
        [&](Status s, const std::string& out, const Snapshot&) {
          if (ends_with(out, " SUCCESS.\n")) {
            EXPECT_EQ(s, Status::ok);
            EXPECT_EQ(file("qv000001.xxx"), stamped(testing::model_data(m), "SMITH", "BOLT", "000001", "N1 "));
            EXPECT_EQ(file("qv000001.r01"), revision);
            EXPECT_EQ(entries().size(), 1u);
          } else {
            EXPECT_NE(s, Status::ok);
            EXPECT_TRUE(model_files().empty());
            EXPECT_TRUE(entries().empty());
          }
        });
}

TEST_F(WriteSweep, ReplaceOfAHeadedModel) {
  const ModelDesc old_model = model_desc("BOLT", 3, {{1, bytes_of("old one")}, {2, bytes_of("old two")}});
  ModelDesc new_model = model_desc("BOLT", 8, {{1, bytes_of("new one")}, {3, bytes_of("new three")}});
  new_model.access = ACCESS_RO;
  sweep(
      [&] {
        put_transfer(TransferKind::headed, {old_model}, "old.dat");
        ASSERT_EQ(write(old_model, DISK_HEADED, 0, "C:\\old.dat"), Status::ok);
        put_transfer(TransferKind::headed, {new_model});
      },
      [&] { return write(new_model, DISK_HEADED); },
      [&](Status s, const std::string& out, const Snapshot& before) {
        if (ends_with(out, " SUCCESS.\n")) {
          EXPECT_EQ(s, Status::ok);
          EXPECT_EQ(model_files(), (std::vector<std::string>{"qv000001.r01", "qv000001.r03", "qv000001.xxx"}));
          EXPECT_EQ(file("qv000001.xxx"), stamped(testing::model_data(new_model), "SMITH", "BOLT", "000001", "N3 "));
          EXPECT_EQ(file("qv000001.r03"), bytes_of("new three"));
          EXPECT_EQ(testing::index_record_of(file("smith00.xxx"), 1).access, '3');
        } else {
          // The old model is back, byte for byte, with its entry; or the
          // replace had passed its point of no return and was finished.
          // (A failed question of the lock's leaves the undo to the next
          // holder, whose play-back the history tells.)
          EXPECT_NE(s, Status::ok);
          const Snapshot now = snapshot();
          if (without_history(now) != without_history(before)) {
            EXPECT_EQ(model_files(), (std::vector<std::string>{"qv000001.r01", "qv000001.r03", "qv000001.xxx"}))
                << names_of(now);
            EXPECT_EQ(file("qv000001.xxx"), stamped(testing::model_data(new_model), "SMITH", "BOLT", "000001", "N3 "));
          }
        }
      });
}

// A replace that fails at any host call while the program runs is undone
// at once, before the next lock holder comes: the group's store files are
// as they were, byte for byte (what is left is under in-progress names,
// for the next holder to clear); one that got past its point of no return
// is the new model, whole. An old revision file that cannot be removed
// (held open elsewhere) fails the model, which keeps its old files.
TEST_F(WriteSweep, AReplaceThatFailsIsUndoneAtOnce) {
  const ModelDesc old_model = model_desc("BOLT", 3, {{1, bytes_of("old one")}, {2, bytes_of("old two")}});
  ModelDesc new_model = model_desc("BOLT", 8, {{1, bytes_of("new one")}, {3, bytes_of("new three")}});
  new_model.access = ACCESS_RO;
  auto store_files = [&] {
    Snapshot s = snapshot();
    for (auto it = s.begin(); it != s.end();) it = is_in_progress_name(it->first) ? s.erase(it) : std::next(it);
    return s;
  };
  auto setup = [&] {
    make_store();
    put_transfer(TransferKind::headed, {old_model}, "old.dat");
    ASSERT_EQ(write(old_model, DISK_HEADED, 0, "C:\\old.dat"), Status::ok);
    put_transfer(TransferKind::headed, {new_model});
    output();
  };
  int64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    setup();
    const Snapshot before = store_files();
    faulty_.fail_call(n);
    const Status s = write(new_model, DISK_HEADED);
    const bool reached = faulty_.failed();
    faulty_.fail_call(0);
    const std::string out = output();
    if (ends_with(out, " SUCCESS.\n")) {
      std::vector<std::string> models;
      for (const auto& [name, bytes] : store_files())
        if (name.rfind("qv", 0) == 0) models.push_back(name);
      EXPECT_EQ(models, (std::vector<std::string>{"qv000001.r01", "qv000001.r03", "qv000001.xxx"}));
      EXPECT_EQ(file("qv000001.xxx"), stamped(testing::model_data(new_model), "SMITH", "BOLT", "000001", "N3 "));
      EXPECT_EQ(testing::index_record_of(file("smith00.xxx"), 1).access, '3');
    } else if (snapshot().count(kJournalName)) {
      // The failed call was a question of the lock's: the lock counts as
      // lost, and a program whose lock is lost undoes nothing (the group
      // may be another's now). Its lock file and side file stay as stale
      // ones; the next holder plays the journal back, and the store is as
      // it was but for the history's line of that play-back, or (a change
      // past its point of no return) the new model, whole.
      EXPECT_NE(s, Status::ok);
      ASSERT_EQ(testing::mend_group(resolve_target(target_)), Status::ok);
      if (without_history(store_files()) != without_history(before)) {
        EXPECT_EQ(file("qv000001.xxx"), stamped(testing::model_data(new_model), "SMITH", "BOLT", "000001", "N3 "));
        EXPECT_EQ(testing::index_record_of(file("smith00.xxx"), 1).access, '3');
      }
    } else {
      // (A lock found lost before anything was changed leaves its lock
      // file and side file as stale ones, for the next taker to replace.)
      EXPECT_NE(s, Status::ok);
      Snapshot now = store_files();
      if (!before.count("lock.xxx")) {
        now.erase("lock.xxx");
        now.erase("lock.zlh");
      }
      EXPECT_EQ(now, before) << names_of(now);
    }
    if (::testing::Test::HasFailure() || !reached) break;
  }
  EXPECT_GT(n, 10);

  // Where the file system has no hard links, the replace is made as before:
  // the new files renamed over the old ones past the mark.
  {
    SCOPED_TRACE("no hard links");
    setup();
    faulty_.refuse_links(true);
    EXPECT_EQ(write(new_model, DISK_HEADED), Status::ok);
    faulty_.refuse_links(false);
    EXPECT_TRUE(ends_with(output(), " SUCCESS.\n"));
    EXPECT_EQ(model_files(), (std::vector<std::string>{"qv000001.r01", "qv000001.r03", "qv000001.xxx"}));
    EXPECT_EQ(file("qv000001.r03"), bytes_of("new three"));
    EXPECT_EQ(testing::check_group(drive_, "GRP1"), "");
  }

  SCOPED_TRACE("an old revision file held open elsewhere");
  setup();
  const Snapshot before = store_files();
  faulty_.refuse_removals_matching("qv000001.r02", HostError::locked);
  EXPECT_NE(write(new_model, DISK_HEADED), Status::ok);
  faulty_.refuse_removals_matching("");
  EXPECT_EQ(output().find("SUCCESS"), std::string::npos);
  EXPECT_EQ(store_files(), before) << names_of(store_files());
}

TEST_F(WriteSweep, DeleteOfAModelWithTwoRevisions) {
  const ModelDesc keep = model_desc("KEEP", 2);
  const ModelDesc gone = model_desc("GONE", 3, {{1, bytes_of("one")}, {2, bytes_of("two")}});
  ModelEntry target;
  sweep(
      [&] {
        put_transfer(TransferKind::headed, {keep, gone});
        ASSERT_EQ(write(keep, DISK_HEADED, 0), Status::ok);
        ASSERT_EQ(write(gone, DISK_HEADED, 1), Status::ok);
        target = source_of(gone);
        target.location = target_;
        std::snprintf(target.key, sizeof target.key, "000002");
      },
      [&] { return delete_reported(target); },
      [&](Status s, const std::string& out, const Snapshot& before) {
        if (ends_with(out, kDeleteDone + std::string("\n"))) {
          EXPECT_EQ(s, Status::ok);
          EXPECT_EQ(model_files(), std::vector<std::string>{"qv000001.xxx"});
          EXPECT_EQ(entries().size(), 1u);
        } else if (last_delete_ == DeleteResult::files_left) {
          // Past its point of no return a file would not go: the line says
          // the delete failed, and the next lock holder finished it.
          EXPECT_EQ(s, Status::failed);
          EXPECT_TRUE(ends_with(out, kDeleteDenied + std::string("\n"))) << out;
          EXPECT_EQ(model_files(), std::vector<std::string>{"qv000001.xxx"});
          EXPECT_EQ(entries().size(), 1u);
        } else {
          EXPECT_EQ(s, Status::failed);
          EXPECT_TRUE(ends_with(out, kDeleteDenied + std::string("\n"))) << out;
          EXPECT_TRUE(snapshot() == before) << names_of(snapshot());
        }
      });
}

TEST_F(WriteSweep, DeleteOfTheLastModelOfTheGroup) {
  const ModelDesc gone = model_desc("GONE", 3, {{1, bytes_of("one")}});
  ModelEntry target;
  sweep(
      [&] {
        put_transfer(TransferKind::headed, {gone});
        ASSERT_EQ(write(gone, DISK_HEADED), Status::ok);
        target = source_of(gone);
        target.location = target_;
        std::snprintf(target.key, sizeof target.key, "000001");
      },
      [&] { return delete_reported(target); },
      [&](Status s, const std::string& out, const Snapshot& before) {
        if (ends_with(out, kDeleteDone + std::string("\n"))) {
          // The model is gone; the user and the group go with it unless
          // their removal failed (then they stay whole, without models).
          EXPECT_EQ(s, Status::ok);
          if (std::filesystem::exists(group_dir())) {
            EXPECT_TRUE(model_files().empty());
            EXPECT_TRUE(entries().empty());
          }
        } else if (last_delete_ == DeleteResult::files_left) {
          // Failed past its point of no return: the next lock holder
          // finished the delete (the user and the group stay, empty).
          EXPECT_EQ(s, Status::failed);
          EXPECT_TRUE(model_files().empty());
          EXPECT_TRUE(entries().empty());
        } else {
          EXPECT_EQ(s, Status::failed);
          EXPECT_TRUE(snapshot() == before) << names_of(snapshot());
        }
      });
}

}  // namespace
}  // namespace zarn
