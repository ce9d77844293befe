// The export in-process, on a store built by the store tree builder: the
// bytes it writes in each format, its refusals, and that every model is a
// complete addition or none at all.
#include "transfer/transfer_export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "charset/code_page.h"
#include "platform/bytes.h"
#include "platform/testing/faulty_host.h"
#include "report/export_report.h"
#include "store/record_table.h"
#include "support/memory_file.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"
#include "transfer/transfer_format.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::ModelDesc;

// One question mark for each of the 20 characters of a padded model name, so the selector matches
// every model.
const char kEvery[] = "????????????????????";

// The fixture fills a store on a temporary drive, and run() exports from it through console_, a
// host wrapper that captures what is printed and can be told to fail writes. The status of an
// export says little about single models, so the tests also compare the printed lines and the
// bytes of the transfer file.
class TransferExport : public ::testing::Test {
 protected:
  void SetUp() override { console_.capture_console(true); }

  // User SMITH (number 3) of group GRP1 with these models, keys 030001...;
  // each model file a 300-byte image.
  std::vector<ModelDesc> store(const std::vector<std::string>& names) {
    // Control file, index and model files must agree: user number 3 in the index is also the start
    // of every model key.
    tree_.make_group("grp1");
    tree_.put_control("grp1", testing::control_file_with_users({"SMITH"}));
    tree_.put_index("grp1", "smith", testing::linked_index_bytes(3, names));
    std::vector<ModelDesc> models;
    for (size_t i = 0; i < names.size(); ++i) {
      ModelDesc m;
      m.name = names[i];
      // Keys count from 1 in the order of the names: the first is 030001, the second 030002. Tests
      // that add revision files such as qv030002.r03 rely on this order.
      m.key = testing::model_key(3, static_cast<int>(i + 1));
      m.seed = static_cast<uint8_t>(i + 1);
      m.count_a = 11;  // 256 + 44 bytes
      m.count_b = 0;
      tree_.put_model("grp1", m.key, m);
      models.push_back(m);
    }
    return models;
  }
  // Returns ok even when single models were refused or could not be copied; those outcomes appear
  // only in the console lines. The scoped host is needed for the output to be captured and for
  // write failures set on console_ to take effect.
  Status run(DiskFormat format, const char* file = "out.dat") {
    ScopedHost scoped(&console_);
    Status s =
        export_models_to_disk_file(source(), kEvery, (std::string("c:\\") + file).c_str(), format, lines_);
    return s;
  }
  // The copy lengths are one more than the text, so that the terminating null is copied too.
  static StoreLocation source() {
    StoreLocation s;
    std::memcpy(s.drive, "C", 2);
    std::memcpy(s.group, "GRP1", 5);
    std::memcpy(s.user, "SMITH", 6);
    return s;
  }
  Bytes file(const char* name = "out.dat") { return testing::read_host_file(drive_.path(name)); }
  // The listing splits the 20-character name after 16 characters: SHAFT is printed as SHAFT and 11
  // blanks, a comma, then the last 4 blanks, with the result text directly behind.
  std::string line(const std::string& name, const std::string& result) {
    std::string n = testing::pad_name(name);
    return "    R/W C  GRP1 SMITH  " + n.substr(0, 16) + "," + n.substr(16) + result + "\n";
  }

  // Members are built in the order declared, so drive_ must stay before tree_ and out_ before
  // lines_, which are constructed from them.
  testing::TempDrive drive_{'C'};
  testing::StoreTree tree_{drive_};
  FaultyHost console_{host()};
  Output out_;
  ExportLines lines_{out_};
};

// Format and listing of a transfer file's bytes.
struct Listed {
  // The starting values fit no good listing: if list() returns early, count stays -1 and a test
  // that expects a count fails.
  Status detected = Status::failed;
  DiskFormat format{};
  int16_t count = -1;
  std::vector<ModelEntry> entries;
};

// Reads the bytes back with the program's own format detection and directory readers, so an
// exported file is also shown to be readable. The directory call is checked with EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
Listed list(const Bytes& bytes) {
  File f = testing::memory_file(bytes);
  Listed out;
  out.detected = detect_disk_format(f, &out.format);
  if (out.detected != Status::ok) return out;
  RecordTable table;
  OffsetTable offsets;
  if (table.make(kMaxDiskModels) != Status::ok || offsets.make() != Status::ok) return out;
  if (out.format == DISK_HEADED) {
    EXPECT_EQ(read_headed_directory(f, table, offsets, &out.count), Status::ok);
  } else if (out.format == DISK_VIRNAX1) {
    EXPECT_EQ(read_virnax_directory(f, table, offsets, &out.count, out.format), Status::ok);
  }
  for (int16_t i = 0; i < out.count; ++i) out.entries.push_back(table.get(static_cast<uint32_t>(i)));
  return out;
}

TEST_F(TransferExport, HeadedFileOfOneModel) {
  std::vector<ModelDesc> models = store({"SHAFT"});
  ASSERT_EQ(run(DISK_HEADED), Status::ok);
  EXPECT_EQ(console_.console_out(), line("SHAFT", " SUCCESS."));
  Bytes out = file();
  // A 28-byte file header, then one block of a 256-byte header and the 300-byte model image, 584
  // bytes in all.
  ASSERT_EQ(out.size(), 28u + 256 + 300);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 28), testing::headed_file_header(1));
  const uint8_t* block = out.data() + 28;
  EXPECT_EQ(get_u32le(block, 0), 300u);
  // Offset 4 of a model's header counts its revision blocks, none here; in a revision block the
  // same offset holds the revision number.
  EXPECT_EQ(get_i16le(block, 4), 0);
  EXPECT_EQ(get_i16le(block, 8), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 12)), "C");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 14)), "GRP1");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 19)), "SMITH");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 26)), testing::pad_name("SHAFT"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 48)), "030001");
  EXPECT_EQ(Bytes(out.begin() + 28 + 256, out.end()), testing::read_host_file(tree_.model_path("grp1", "030001")));
  Listed l = list(out);
  EXPECT_EQ(l.format, DISK_HEADED);
  ASSERT_EQ(l.count, 1);
  EXPECT_EQ(std::string(l.entries[0].name), testing::pad_name("SHAFT"));
}

// A symbolic link under a revision name is no revision file of the model:
// the model is refused whole (as verify calls it damaged), naming the link,
// and the other models are exported.
TEST_F(TransferExport, ALinkUnderARevisionNameRefusesItsModel) {
  store({"SHAFT", "GEAR"});
  // GEAR is the second model, so its key is 030002. Reading /dev/zero never reaches an end, so an
  // export that followed the link would not finish copying it.
  std::filesystem::create_symlink("/dev/zero", tree_.group_dir("grp1") + "/qv030002.r05");
  ASSERT_EQ(run(DISK_HEADED), Status::ok);
  EXPECT_EQ(console_.console_out(), line("SHAFT", " SUCCESS.") + line("GEAR", " MODEL READ ERROR."));
  EXPECT_NE(console_.console_err().find("qv030002.r05 is a symbolic link"), std::string::npos) << console_.console_err();
  Listed l = list(file());
  EXPECT_EQ(l.count, 1);
}

TEST_F(TransferExport, HeadedModelsAddUpWithTheirRevisionBlocks) {
  store({"SHAFT", "GEAR"});
  testing::write_host_file(tree_.group_dir("grp1") + "/qv030002.r03", Bytes(17, 'v'));
  ASSERT_EQ(run(DISK_HEADED), Status::ok);
  Bytes out = file();
  // 28 + 2 * 556 + 273 = 1413 bytes. The second model's header starts at 584, and its revision
  // block, which comes directly after its image, at 1140.
  ASSERT_EQ(out.size(), 28u + 2 * (256 + 300) + 256 + 17);
  EXPECT_EQ(get_i16le(out.data(), 0), 2);
  const uint8_t* second = out.data() + 28 + 256 + 300;
  EXPECT_EQ(get_i16le(second, 4), 1);
  const uint8_t* revision = second + 256 + 300;
  EXPECT_EQ(get_u32le(revision, 0), 17u);
  EXPECT_EQ(get_i16le(revision, 4), 3);
  Listed l = list(out);
  EXPECT_EQ(l.format, DISK_HEADED);
  EXPECT_EQ(l.count, 2);
  // A second export appends: the count goes on.
  ASSERT_EQ(run(DISK_HEADED), Status::ok);
  // The same two names are added again rather than replaced, so 2 + 2 = 4 models.
  EXPECT_EQ(list(file()).count, 4);
}

TEST_F(TransferExport, HeadedNamesAreWrittenInTheStoreSet) {
  FaultyHost cp437(host());
  cp437.set_code_page(437);
  ScopedHost scoped(&cp437);
  // The literal is split because a hex escape takes in all hex digits that follow; unsplit, the 1
  // would become part of the escape.
  store({"BRACE\x08" "1"});  // the index holds names in the store set
  ASSERT_EQ(run(DISK_HEADED), Status::ok);
  Bytes out = file();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data() + 28 + 26)), testing::pad_name("BRACE\x08" "1"));
}

TEST_F(TransferExport, VirnaxOneFileOfOneModel) {
  store({"SHAFT"});
  ASSERT_EQ(run(DISK_VIRNAX1), Status::ok);
  EXPECT_EQ(console_.console_out(), line("SHAFT", " SUCCESS."));
  Bytes out = file();
  ASSERT_EQ(out.size(), 128u + 300);
  // This format has no file header, only 128 bytes before the image: blanks apart from the image
  // size at 0 and the 14-character mark at 16. The mark is copied without its null, so the byte
  // after it stays blank.
  Bytes want_header(128, ' ');
  put_u32le(want_header.data(), 0, 300);
  std::memcpy(want_header.data() + 16, "VIRNAX(V-1.60)", 14);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 128), want_header);
  EXPECT_EQ(Bytes(out.begin() + 128, out.end()), testing::read_host_file(tree_.model_path("grp1", "030001")));
  Listed l = list(out);
  EXPECT_EQ(l.format, DISK_VIRNAX1);
  EXPECT_EQ(l.count, 1);
}

TEST_F(TransferExport, TaggedModelsGoOnlyIntoHeadedFiles) {
  std::vector<ModelDesc> models = store({"TAGGED"});
  // Replaces the image that store() wrote, while the index entry and the key stay the same.
  testing::write_host_file(tree_.model_path("grp1", models[0].key), testing::make_tagged_model_file(models[0]));
  ASSERT_EQ(run(DISK_VIRNAX1), Status::ok);
  EXPECT_EQ(console_.console_out(),
            line("TAGGED", "") + " MODEL IS NOT IN ZOL V1.X/2.0 - V1R5 FORMAT. CANNOT BE CONVERTED.\n");
  // A refused model must not leave an empty transfer file behind.
  EXPECT_FALSE(testing::host_file_exists(drive_.path("out.dat")));
  ASSERT_EQ(run(DISK_HEADED), Status::ok);
  EXPECT_EQ(list(file()).count, 1);
}

TEST_F(TransferExport, RefusesToAppendToAFileOfAnotherFormat) {
  store({"SHAFT"});
  ASSERT_EQ(run(DISK_VIRNAX1), Status::ok);
  Bytes virnax = file();
  {
    ScopedHost scoped(&console_);
    ModelEntry e;
    std::memcpy(e.location.drive, "C", 2);
    std::memcpy(e.location.group, "GRP1", 5);
    std::memcpy(e.location.user, "SMITH", 6);
    std::string name = testing::pad_name("SHAFT");
    std::memcpy(e.name, name.data(), 21);
    std::memcpy(e.key, "030001", 7);
    e.access = 1;
    // Called directly, since run() would not return the status of a single model. The entry is
    // therefore filled in by hand with the name and key that store() gave SHAFT.
    EXPECT_EQ(export_model(e, "c:\\out.dat", DISK_HEADED, lines_), Status::cannot_create);
  }
  EXPECT_EQ(file(), virnax);
  EXPECT_NE(console_.console_out().find(" TARGET OPEN ERROR.\n"), std::string::npos);
  // An empty file counts as a new one.
  testing::write_host_file(drive_.path("empty.dat"), Bytes{});
  ASSERT_EQ(run(DISK_HEADED, "empty.dat"), Status::ok);
  EXPECT_EQ(list(file("empty.dat")).count, 1);
}

TEST_F(TransferExport, AFailedAdditionIsUndone) {
  store({"SHAFT", "GEAR"});
  // Into a new file: it is removed again.
  console_.short_writes_matching("new.dat");
  ASSERT_EQ(run(DISK_VIRNAX1, "new.dat"), Status::ok);
  // GEAR fails with the same message as SHAFT: a failed model does not end the run, and the next
  // one is tried afresh.
  EXPECT_EQ(console_.console_out(), line("SHAFT", " ERROR WHILE COPYING MODEL.") + line("GEAR", " ERROR WHILE COPYING MODEL."));
  EXPECT_FALSE(testing::host_file_exists(drive_.path("new.dat")));
  // A new headed file whose header cannot be written is not made.
  ASSERT_EQ(run(DISK_HEADED, "new.dat"), Status::ok);
  EXPECT_NE(console_.console_out().find(line("SHAFT", " TARGET OPEN ERROR.")), std::string::npos);
  EXPECT_FALSE(testing::host_file_exists(drive_.path("new.dat")));
  // Into an existing file: it is cut back to what it held.
  for (DiskFormat format : {DISK_VIRNAX1, DISK_HEADED}) {
    SCOPED_TRACE(static_cast<int>(format));
    // Each format gets its own file, because a file of one format is refused as the target of
    // another.
    const char* name = format == DISK_HEADED ? "old.dat" : "old1.dat";
    console_.short_writes_matching("");
    ASSERT_EQ(run(format, name), Status::ok);
    // The bytes are taken after a complete export and before writes to this name are made to fail,
    // so they are what the failed additions must leave behind.
    Bytes before = file(name);
    console_.short_writes_matching(name);
    ASSERT_EQ(run(format, name), Status::ok);
    EXPECT_EQ(file(name), before);
  }
}

// Whichever host call fails, the transfer file is afterwards either as it was
// or a consistent headed file whose count matches its blocks.
TEST_F(TransferExport, EveryModelIsACompleteAdditionOrNone) {
  store({"SHAFT", "GEAR"});
  testing::write_host_file(tree_.group_dir("grp1") + "/qv030001.r01", Bytes(9, 'v'));
  ASSERT_EQ(run(DISK_HEADED), Status::ok);
  const Bytes start = file();
  // Round n lets host call n fail. The loop ends with the first round in which no call failed,
  // which means the export needed fewer than n calls and every one of them has had its turn.
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    // Every round starts from the same two-model file; otherwise additions from earlier rounds
    // would pile up and break the upper bound of 4.
    testing::write_host_file(drive_.path("out.dat"), start);
    FaultyHost failing(host());
    failing.capture_console(true);
    failing.fail_call(n);
    {
      ScopedHost scoped(&failing);
      // Whatever the failed call makes of the export, the file stays whole.
      static_cast<void>(export_models_to_disk_file(source(), kEvery, "c:\\out.dat", DISK_HEADED, lines_));
    }
    // Read back after the failing host has gone out of scope, so the check itself cannot meet the
    // planned failure.
    Listed l = list(file());
    ASSERT_EQ(l.detected, Status::ok);
    ASSERT_EQ(l.format, DISK_HEADED);
    // The two models from the start must survive, and each of the two additions may be there or
    // not, so 2, 3 or 4 are all valid.
    EXPECT_GE(l.count, 2);
    EXPECT_LE(l.count, 4);
    EXPECT_EQ(get_i16le(file().data(), 0), l.count);
    if (!failing.failed()) {
      EXPECT_EQ(l.count, 4);
      break;
    }
  }
}

TEST_F(TransferExport, ModelsThatCannotBeReadAreReported) {
  store({"SHAFT"});
  // The index still lists SHAFT, so the model is selected and fails only when its file is read.
  std::remove(tree_.model_path("grp1", "030001").c_str());
  ASSERT_EQ(run(DISK_HEADED), Status::ok);
  EXPECT_EQ(console_.console_out(), line("SHAFT", " MODEL READ ERROR."));
  EXPECT_FALSE(testing::host_file_exists(drive_.path("out.dat")));
  StoreLocation nobody = source();
  std::memcpy(nobody.user, "NOBODY", 7);
  ScopedHost scoped(&console_);
  // An unknown user fails the export as a whole, unlike an unreadable model, which gets its line
  // while the run returns ok.
  EXPECT_EQ(export_models_to_disk_file(nobody, kEvery, "c:\\out.dat", DISK_HEADED, lines_), Status::failed);
}

}  // namespace
}  // namespace zarn
