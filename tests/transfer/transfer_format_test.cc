/*
 * Builds small transfer files in memory and checks how the disk format is detected and how the
 * directory of each format is read. Tests describe models with model and desc, let the builder
 * turn them into bytes, and then damage or join those bytes where a case needs it. From there the
 * bytes go through detect, which records the result, format and final position, or through list,
 * which picks the reader for a given format and copies its table into a Listing. The last tests
 * call the owner, image entry and file header functions directly.
 */
#include "transfer/transfer_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "charset/code_page.h"
#include "platform/bytes.h"
#include "platform/testing/faulty_host.h"
#include "store/record_table.h"
#include "support/memory_file.h"
#include "support/transfer_builder.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::ModelDesc;
using testing::TransferKind;
using testing::TransferDesc;

ModelDesc model(const std::string& name, uint8_t seed = 1) {
  ModelDesc m;
  m.name = name;
  m.seed = seed;
  // The key comes out six characters long for any seed, because only the last digit of the seed is
  // used: seed 12 gives "000002", the same key as seed 2.
  m.key = "00000" + std::to_string(seed % 10);
  return m;
}

TransferDesc desc(TransferKind kind, std::vector<ModelDesc> models) { return {.kind = kind, .models = std::move(models)}; }

// What one detection left behind. The position matters as much as the result, since the tests
// expect the file back at offset 0 after success and after failure alike.
struct Detected {
  Status result;
  DiskFormat format;
  int64_t position_after;
};

Detected detect(Bytes bytes) {
  File f = testing::memory_file(std::move(bytes));
  Detected d{Status::ok, DiskFormat{}, 0};
  d.result = detect_disk_format(f, &d.format);
  d.position_after = f.tell();
  return d;
}

// A file of `n` blocks or images of the smallest kind.
Bytes many_models(TransferKind kind, uint32_t n) {
  TransferDesc s = desc(kind, {});
  for (uint32_t i = 0; i < n; ++i) {
    ModelDesc m = model("M", 1);
    m.count_a = 1;  // an image of 260 bytes: its header and the counts
    m.count_b = 0;
    s.models.push_back(m);
  }
  // The stated count is a signed 16-bit number, so a larger n is stated as 32767 instead of
  // wrapping to a negative count. The 10001 used below still fits and is stated exactly.
  if (kind == TransferKind::headed) s.count = static_cast<int16_t>(n > 32767 ? 32767 : n);
  return testing::build_transfer_file(s);
}

TEST(DetectDiskFormat, RecognisesEachFormatAndReturnsToTheStart) {
  ModelDesc with_revisions = model("PART-1", 2);
  // The second revision has no data, so the walk has to step over a revision that is nothing but
  // its header.
  with_revisions.revisions = {{1, Bytes(70, 'a')}, {2, Bytes(0)}};
  struct Case {
    const char* what;
    Bytes bytes;
    DiskFormat want;
  };
  TransferDesc empty_headed = desc(TransferKind::headed, {});
  TransferDesc both_markers = desc(TransferKind::virnax1, {model("A")});
  // The text names V-3 before V-1, yet DISK_VIRNAX1 is expected, so the order of the markers in
  // the text does not decide.
  both_markers.version_text = "(V-3.(V-1.";
  TransferDesc v3_then_v1 = desc(TransferKind::virnax3, {model("A")});
  Bytes v3v1 = testing::build_transfer_file(v3_then_v1);
  Bytes v1_entry = testing::build_transfer_file(desc(TransferKind::virnax1, {model("B")}));
  // Joins two complete files into one whose entries disagree on the version. The walk still ends
  // exactly at the end of the file, and the format expected is that of the entry at the front.
  v3v1.insert(v3v1.end(), v1_entry.begin(), v1_entry.end());
  const Case cases[] = {
      {"headed", testing::build_transfer_file(desc(TransferKind::headed, {with_revisions, model("B", 3)})),
       DISK_HEADED},
      {"headed, count 0, no blocks", testing::build_transfer_file(empty_headed), DISK_HEADED},
      {"v1r5", testing::build_transfer_file(desc(TransferKind::v1r5, {model("A"), model("B", 2)})), DISK_V1R5},
      {"virnax 1", testing::build_transfer_file(desc(TransferKind::virnax1, {model("A"), model("B", 2)})),
       DISK_VIRNAX1},
      {"virnax 3", testing::build_transfer_file(desc(TransferKind::virnax3, {model("A")})), DISK_VIRNAX3},
      {"both markers: the first one wins", testing::build_transfer_file(both_markers), DISK_VIRNAX1},
      {"first entry decides", v3v1, DISK_VIRNAX3},
      {"10000 models", many_models(TransferKind::v1r5, 10000), DISK_V1R5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detected d = detect(c.bytes);
    EXPECT_EQ(d.result, Status::ok);
    EXPECT_EQ(d.format, c.want);
    EXPECT_EQ(d.position_after, 0);
  }
}

// Each case breaks one thing in an otherwise well-formed file. Detection has to reach the exact
// end of the file within 10000 models; a byte over, a byte short or a length that leads elsewhere
// gives Status::failed, with the position still back at 0.
TEST(DetectDiskFormat, RefusesFilesWhoseWalkDoesNotEndAtTheEnd) {
  auto headed = [](std::vector<ModelDesc> models) {
    return testing::build_transfer_file(desc(TransferKind::headed, std::move(models)));
  };
  Bytes one_more = headed({model("A")});
  one_more.push_back(0);
  Bytes one_less = testing::build_transfer_file(desc(TransferKind::v1r5, {model("A"), model("B")}));
  one_less.pop_back();
  Bytes v1r5_more = testing::build_transfer_file(desc(TransferKind::v1r5, {model("A")}));
  v1r5_more.push_back(0);
  ModelDesc backwards = model("A");
  // The length counts from the end of the 256-byte block header, so -256 leads back to the start
  // of the same block. A walk that followed it would read that block again and again.
  backwards.stated_length = -256;  // would land on its own header again
  ModelDesc slightly_back = model("A");
  // With the first block at 28, its header ends at 284, and -10 leads to 274, inside the header
  // just read.
  slightly_back.stated_length = -10;
  ModelDesc past_end = model("A");
  past_end.stated_length = 100000;
  ModelDesc missing_revision = model("A");
  missing_revision.revisions = {{1, Bytes(10, 'r')}};
  Bytes cut_revision = headed({missing_revision});
  // Takes off the 10 data bytes and the 256-byte revision header, then leaves 100 bytes of that
  // header, so the file ends 156 bytes before the revision's data would begin.
  cut_revision.resize(cut_revision.size() - 10 - 256 + 100);  // revision header only partly there
  ModelDesc virnax_back = model("A");
  virnax_back.stated_length = -128;
  Bytes vexal_too_late = headed({model("A")});
  // The 20 digits fill offsets 2 to 21 and push the marker's last letter to 26, one past the last
  // offset allowed.
  std::memcpy(vexal_too_late.data() + 2, "12345678901234567890VEXAL", 25);  // "VEXAL" at 22..26
  Bytes virnax_marker_late = testing::build_transfer_file(desc(TransferKind::virnax1, {model("A")}));
  // The 16 characters fill offsets 16 to 31, so the marker is spelled correctly but ends two bytes
  // past offset 29.
  std::memcpy(virnax_marker_late.data() + 16, "VIRNAX-----(V-1.", 16);  // marker reaches offset 31
  Bytes short_header = headed({model("A")});
  // Keeps the 28 bytes of the file header and only 100 of the 256 bytes of the first block header.
  short_header.resize(28 + 100);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty file", {}},
      {"headed, one byte too many", one_more},
      {"v1r5, one byte too few", one_less},
      {"v1r5, one byte too many", v1r5_more},
      {"headed, length going back over its header", headed({backwards})},
      {"headed, negative length", headed({slightly_back})},
      {"headed, length past the end", headed({past_end})},
      {"headed, revision header cut", cut_revision},
      {"headed, block header cut", short_header},
      {"headed marker beyond offset 25", vexal_too_late},
      {"virnax, length going back", testing::build_transfer_file(desc(TransferKind::virnax1, {virnax_back}))},
      {"virnax marker beyond offset 29", virnax_marker_late},
      {"v1r5 of 10001 models", many_models(TransferKind::v1r5, 10001)},
      {"headed of 10001 models", many_models(TransferKind::headed, 10001)},
      {"virnax of 10001 models", many_models(TransferKind::virnax1, 10001)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Detected d = detect(c.bytes);
    EXPECT_EQ(d.result, Status::failed);
    EXPECT_EQ(d.position_after, 0);
  }
}

// A listed directory: the table, the offsets and the count.
struct Listing {
  Status result = Status::failed;
  // Stays -1 when no reader has set it, which keeps the copying loop in list from running.
  int16_t count = -1;
  std::vector<Bytes> entries;  // the 49 bytes of each listed entry
  std::vector<uint32_t> offsets;
};

// Reads a directory in the format the caller names, without detecting it first, so a test can give
// a reader bytes that detection would refuse.
Listing list(const Bytes& bytes, DiskFormat format) {
  File f = testing::memory_file(bytes);
  RecordTable table;
  OffsetTable offsets;
  Listing out;
  // Both tables must be made before a reader fills them. If either cannot be made, the Listing
  // goes back with its defaults: failed, count -1 and no entries.
  if (table.make(kMaxDiskModels) != Status::ok || offsets.make() != Status::ok) return out;
  if (format == DISK_HEADED) out.result = read_headed_directory(f, table, offsets, &out.count);
  if (format == DISK_V1R5) out.result = read_v1r5_directory(f, table, offsets, &out.count);
  if (format == DISK_VIRNAX1 || format == DISK_VIRNAX3)
    out.result = read_virnax_directory(f, table, offsets, &out.count, format);
  for (int16_t i = 0; i < out.count; ++i) {
    Bytes e(kModelEntrySize);
    table.get_bytes(static_cast<uint32_t>(i), e.data());
    out.entries.push_back(e);
    out.offsets.push_back(offsets.get(static_cast<uint32_t>(i)));
  }
  return out;
}

// Reads up to the first zero byte, so it suits only fields that are closed by a zero within the
// entry.
std::string text_at(const Bytes& e, size_t offset) { return std::string(reinterpret_cast<const char*>(e.data() + offset)); }

TEST(ReadHeadedDirectory, ListsTheStoredEntriesWithStoreNamesConverted) {
  // The host is declared before the ScopedHost that points to it, so it is destroyed after it and
  // outlives its use.
  FaultyHost faulty(host());
  faulty.set_code_page(437);
  ScopedHost scoped(&faulty);
  // The literal is split because a hex escape takes in all the hex digits that follow: written in
  // one piece, "\x08A" would be a single escape and the letter A would be lost.
  ModelDesc a = model("BRACE\x08" "A", 1);  // 0x08 is the store's left brace
  a.p_flag = 1;
  a.access = 3;
  a.o_flag = 1;
  a.owner = "SM\x08TH";
  a.group = "G\x08";
  a.key = "010203";
  // Two revisions of different sizes stand between the blocks, so the second offset matches
  // built.offsets only if the reader steps over both of them.
  a.revisions = {{1, Bytes(33, 'x')}, {4, Bytes(5, 'y')}};
  ModelDesc b = model("PLAIN", 2);
  testing::BuiltTransfer built = testing::build_transfer(desc(TransferKind::headed, {a, b}));
  Listing l = list(built.bytes, DISK_HEADED);
  ASSERT_EQ(l.result, Status::ok);
  ASSERT_EQ(l.count, 2);
  EXPECT_EQ(l.offsets, built.offsets);
  const Bytes& e = l.entries[0];
  EXPECT_EQ(get_i16le(e.data(), kEntryPFlag), 1);
  EXPECT_EQ(get_i16le(e.data(), kEntryAccess), 3);
  EXPECT_EQ(get_i16le(e.data(), kEntryOFlag), 1);
  EXPECT_EQ(text_at(e, kEntryDrive), "C");
  EXPECT_EQ(text_at(e, kEntryGroup), "G{");
  EXPECT_EQ(text_at(e, kEntryUser), "SM{TH");
  EXPECT_EQ(text_at(e, kEntryName), testing::pad_name("BRACE{A"));
  EXPECT_EQ(text_at(e, kEntryKey), "010203");
  EXPECT_EQ(text_at(l.entries[1], kEntryName), testing::pad_name("PLAIN"));
}

TEST(ReadHeadedDirectory, ListsOnlyEntriesThatWereReadWhenTheCountDisagrees) {
  struct Case {
    int16_t stated;
    size_t blocks;
    int16_t want;
  };
  // The expected count is the smaller of the stated count and the blocks present, and not below 0:
  // 5 stated with 2 blocks lists 2, 1 with 2 lists 1, and -3 with 1 lists none. None of these
  // disagreements is a failure.
  const Case cases[] = {{5, 2, 2}, {1, 2, 1}, {0, 2, 0}, {-3, 1, 0}, {0, 0, 0}, {3, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stated) + " stated, blocks " + std::to_string(c.blocks));
    TransferDesc s = desc(TransferKind::headed, {});
    for (size_t i = 0; i < c.blocks; ++i) s.models.push_back(model(std::string("M").append(std::to_string(i)), uint8_t(i + 1)));
    s.count = c.stated;
    Listing l = list(testing::build_transfer_file(s), DISK_HEADED);
    EXPECT_EQ(l.result, Status::ok);
    EXPECT_EQ(l.count, c.want);
  }
}

TEST(ReadHeadedDirectory, FailsOnlyOnAnUnreadableHeaderOrABrokenWalk) {
  // A short file header is no failure: its count reads as 0.
  Listing short_header = list(Bytes{1}, DISK_HEADED);
  EXPECT_EQ(short_header.result, Status::ok);
  EXPECT_EQ(short_header.count, 0);
  ModelDesc back = model("A");
  // From the header's end at 284 this leads to -16, before the start of the file.
  back.stated_length = -300;
  EXPECT_EQ(list(testing::build_transfer_file(desc(TransferKind::headed, {back})), DISK_HEADED).result,
            Status::failed);
  EXPECT_EQ(list(many_models(TransferKind::headed, 10001), DISK_HEADED).result, Status::failed);
}

TEST(ReadImageDirectories, BuildEntriesFromTheImageHeaders) {
  ModelDesc a = model("SHAFT", 1);
  a.owner = "ABC";
  a.key = "120034";
  a.p_flag = 1;
  a.access = 2;
  a.o_flag = 1;
  // No flags or access are set here, and the entry is expected to show 0 for the P flag and 1 for
  // the access.
  ModelDesc b = model("HUB", 2);
  b.count_a = 0;
  b.count_b = 7;
  for (TransferKind kind : {TransferKind::v1r5, TransferKind::virnax1}) {
    SCOPED_TRACE(kind == TransferKind::v1r5 ? "v1r5" : "virnax 1");
    testing::BuiltTransfer built = testing::build_transfer(desc(kind, {a, b}));
    Listing l = list(built.bytes, kind == TransferKind::v1r5 ? DISK_V1R5 : DISK_VIRNAX1);
    ASSERT_EQ(l.result, Status::ok);
    ASSERT_EQ(l.count, 2);
    EXPECT_EQ(l.offsets, built.offsets);
    const Bytes& e = l.entries[0];
    EXPECT_EQ(get_i16le(e.data(), kEntryPFlag), 1);
    EXPECT_EQ(get_i16le(e.data(), kEntryAccess), 2);
    EXPECT_EQ(get_i16le(e.data(), kEntryOFlag), 1);
    EXPECT_EQ(text_at(e, kEntryDrive), "C");
    // The group does not come from the model, which sets none: it is a fixed text chosen by the
    // format.
    EXPECT_EQ(text_at(e, kEntryGroup), kind == TransferKind::v1r5 ? "V1R5" : "ZOL");
    EXPECT_EQ(text_at(e, kEntryUser), "ABC");
    EXPECT_EQ(text_at(e, kEntryName), testing::pad_name("SHAFT"));
    EXPECT_EQ(text_at(e, kEntryKey), "120034");
    EXPECT_EQ(get_i16le(l.entries[1].data(), kEntryPFlag), 0);
    EXPECT_EQ(get_i16le(l.entries[1].data(), kEntryAccess), 1);
    EXPECT_EQ(text_at(l.entries[1], kEntryName), testing::pad_name("HUB"));
  }
}

TEST(ReadImageDirectories, OddFlagBytesReadAsDefaults) {
  ModelDesc a = model("ODD");
  Bytes image = testing::make_model_image(a);
  // Lower-case letters and the digit 7 are not accepted as flag or access values, so the entry
  // falls back to 0, 1 and 0 and the model is still listed.
  image[50] = 'p';
  image[51] = '7';
  image[52] = 'o';
  a.data = image;
  Listing l = list(testing::build_transfer_file(desc(TransferKind::v1r5, {a})), DISK_V1R5);
  ASSERT_EQ(l.count, 1);
  EXPECT_EQ(get_i16le(l.entries[0].data(), kEntryPFlag), 0);
  EXPECT_EQ(get_i16le(l.entries[0].data(), kEntryAccess), 1);
  EXPECT_EQ(get_i16le(l.entries[0].data(), kEntryOFlag), 0);
}

TEST(ReadVirnaxDirectory, Version3EntriesCarryOnlyTheirName) {
  testing::BuiltTransfer built =
      testing::build_transfer(desc(TransferKind::virnax3, {model("NEWER-1"), model("NEWER-2", 2)}));
  Listing l = list(built.bytes, DISK_VIRNAX3);
  ASSERT_EQ(l.result, Status::ok);
  ASSERT_EQ(l.count, 2);
  EXPECT_EQ(l.offsets, built.offsets);
  // The whole entry is compared, so every byte outside the name and its closing zero must be a
  // space. That includes the number fields, which would read as 0x2020 and not as 0.
  Bytes want(kModelEntrySize, ' ');
  std::string name = testing::pad_name("NEWER-1");
  std::memcpy(want.data() + kEntryName, name.data(), 20);
  want[kEntryName + 20] = 0;
  EXPECT_EQ(l.entries[0], want);
  EXPECT_EQ(text_at(l.entries[1], kEntryName), testing::pad_name("NEWER-2"));
}

TEST(OwnerUser, CutsWhereTheClosingZerosBegin) {
  struct Case {
    const char* owner;  // 8 bytes
    const char* want;
  };
  // In these cases the cut falls at the last pair of zeros: "A00B00" keeps its inner pair and
  // gives "A00B", and "A000" gives "A0". A zero byte ends the owner early, and an owner with no
  // pair keeps all 8 characters.
  const Case cases[] = {
      {"ABC00   ", "ABC"},     {"A00B00  ", "A00B"}, {"SMITH00 ", "SMITH"}, {"ABCDEF00", "ABCDEF"},
      {"00      ", ""},        {"ABCDEFGH", "ABCDEFGH"}, {"AB00\0XYZ", "AB"}, {"A000    ", "A0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    EXPECT_EQ(owner_user(reinterpret_cast<const uint8_t*>(c.owner)), c.want);
  }
}

TEST(OwnerUser, AnOwnerTooLongForTheUserFieldKeepsSixCharacters) {
  ModelDesc m = model("LONG");
  Bytes image = testing::make_model_image(m);
  // Fills the owner's 8 bytes at offset 2 and leaves no closing zeros. owner_user alone would
  // return all eight characters; the entry's user field keeps the first six and must still end in
  // a zero.
  std::memcpy(image.data() + 2, "ABCDEFGH", 8);
  ModelEntry e = image_entry(image.data(), "V1R5");
  EXPECT_STREQ(e.location.user, "ABCDEF");
}

TEST(FileHeader, ShortReadIsNoFailureAndWriteGivesTheBytes) {
  Bytes header = testing::headed_file_header(7);
  File f = testing::memory_file({});
  ASSERT_EQ(write_file_header(f, header.data()), Status::ok);
  // Writing leaves the position after the header, so without this step the read would start at the
  // end of the file.
  f.seek(0);
  uint8_t back[kFileHeaderSize] = {};
  ASSERT_EQ(read_file_header(f, back), Status::ok);
  EXPECT_EQ(Bytes(back, back + kFileHeaderSize), header);
  File shorter = testing::memory_file(Bytes{9, 0, 'T'});
  uint8_t partial[kFileHeaderSize];
  // The fill shows which bytes the read touched. Only 3 bytes are in the file, so partial[3] keeps
  // 0xEE: a caller that needs zeros for missing bytes has to clear the buffer beforehand.
  std::memset(partial, 0xEE, sizeof partial);
  EXPECT_EQ(read_file_header(shorter, partial), Status::ok);
  EXPECT_EQ(partial[0], 9);
  EXPECT_EQ(partial[2], 'T');
  EXPECT_EQ(partial[3], 0xEE);
}

}  // namespace
}  // namespace zarn
