/*
 * Checks how a model file's header is stamped, read back and measured, by comparing raw bytes at
 * fixed offsets. The fixture writes built images to a temporary drive C through the host, then
 * calls the store functions with a DOS path or with the group's target and a key. An untagged
 * header starts at byte 0 and a tagged one at byte 8, so each offset used for a plain file appears
 * 8 higher for a tagged one. Names and texts in tagged files are also converted between code page
 * 850 and the store's set, which is why the fixture fixes the code page. Results are read back
 * from the host, so a stamp is not judged by the reader under test.
 */
#include "store/model_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "charset/code_page.h"
#include "platform/testing/faulty_host.h"
#include "store/store_access.h"
#include "store/store_target.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::ModelDesc;
using testing::read_host_file;
using testing::TempDrive;
using testing::write_host_file;

// Copies exactly n bytes, zero bytes included, so padding can be compared too. There is no range
// check: offset + n must not exceed the size of b.
std::string text_at(const Bytes& b, size_t offset, size_t n) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(offset),
                     b.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

ModelDesc desc(const std::string& name, const std::string& owner = "SMITH", const std::string& text = "") {
  ModelDesc m;
  m.name = name;
  m.owner = owner;
  m.text = text;
  return m;
}

// The numbers come in the order of the flag bytes in the entry area, p, access, o: 1, ACCESS_RO, 1
// is written as P3O.
ModelEntry model_of(const char* user, const char* name, const char* key, int16_t p, int16_t access, int16_t o) {
  return testing::model_entry({.user = user, .name = name, .key = key, .access = access, .p_flag = p, .o_flag = o});
}

// A group GRP1 on drive C, with the active code page 850.
class ModelFiles : public ::testing::Test {
 protected:
  ModelFiles() { code_page_.set_code_page(850); }

  // Writes a model file of key under GRP1 and gives its DOS path.
  std::string put_model(const std::string& key, const Bytes& bytes) {
    // The host name is in lower case while the path given back is in capitals, so the tests also
    // need DOS names to be matched without regard to case.
    write_host_file(drive_.path("dravik/grp1/qv" + key + ".xxx"), bytes);
    return "C:\\DRAVIK\\GRP1\\QV" + key + ".XXX";
  }
  Bytes model_bytes(const std::string& key) { return read_host_file(drive_.path("dravik/grp1/qv" + key + ".xxx")); }

  TempDrive drive_{'C'};
  FaultyHost code_page_{host()};
  // The order of these members matters. The wrapped host must exist before it is put to use and
  // must outlive that use, and group_ is resolved from grp1_, so it has to follow it.
  ScopedHost use_{&code_page_};
  StoreLocation grp1_ = model_of("", "", "", 0, 1, 0).location;
  StoreTarget group_ = resolve_target(grp1_);
};

// The expected owner is the user up to its first blank, in capitals, then 00, then blanks up to
// eight bytes: "AB CD" gives AB, 00 and four blanks.
TEST_F(ModelFiles, StampWritesOwnerAndEntryArea) {
  struct Case {
    const char* user;
    const char* owner;
  };
  const Case cases[] = {{"SMITH", "SMITH00 "}, {"ABCDEF", "ABCDEF00"}, {"AB CD", "AB00    "}, {"smi", "SMI00   "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // The image starts with another owner and a shorter name, so the values found afterwards can
    // only come from the stamp.
    ModelDesc bolt = desc("BOLT", "OLD");
    const Bytes before = testing::make_model_image(bolt);
    const std::string path = put_model("000001", before);
    ModelEntry m = model_of(c.user, "BOLT,M10", "000001", 1, ACCESS_RO, 1);
    ASSERT_EQ(stamp_model_file(path, m), Status::ok);

    Bytes after = model_bytes("000001");
    // The size is settled first because the slices below, up to the end of the file, would run out
    // of range on a shorter one.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(text_at(after, 2, 8), c.owner);
    // 30 bytes from 24: the name padded to 20, the key in 6, then P or N, the access digit, O or a
    // blank, and a closing blank.
    EXPECT_EQ(text_at(after, 24, 30), "BOLT,M10            000001P3O ");
    // Nothing else of the model changes.
    EXPECT_EQ(text_at(after, 0, 2), text_at(before, 0, 2));
    // With the owner in bytes 2 to 9 and the entry area in 24 to 53, the ranges 0 to 1, 10 to 23
    // and 54 to the end cover the rest of the file.
    EXPECT_EQ(text_at(after, 10, 14), text_at(before, 10, 14));
    EXPECT_EQ(text_at(after, 54, after.size() - 54), text_at(before, 54, before.size() - 54));
  }
}

TEST_F(ModelFiles, FlagsAreWrittenAsLettersAndDigits) {
  const std::string path = put_model("000002", testing::make_model_image(desc("A")));
  struct Case {
    int16_t p, access, o;
    const char* bytes;
  };
  // The access digits are 1 for ACCESS_RW and 2 for ACCESS_PW. The value 7 is written as 1, the
  // same as ACCESS_RW.
  const Case cases[] = {{0, ACCESS_RW, 0, "N1  "}, {1, ACCESS_PW, 0, "P2  "}, {0, 7, 1, "N1O "}};
  for (const Case& c : cases) {
    // Each case stamps over the one before in the same file, so flags must be cleared as well as
    // set: the P of the second case has to become N in the third.
    ASSERT_EQ(stamp_model_file(path, model_of("SMITH", "A", "000002", c.p, c.access, c.o)), Status::ok);
    EXPECT_EQ(text_at(model_bytes("000002"), 50, 4), c.bytes);
  }
}

TEST_F(ModelFiles, TaggedFileIsStampedAndReadAtBaseEight) {
  Bytes tagged = testing::make_tagged_model_file(desc("OLD", "JONES"));
  // A tag in small letters must be recognised as well, and the stamp must leave the first 8 bytes
  // as they were.
  tagged[0] = 'v';
  tagged[1] = 'e';
  tagged[2] = 'r';
  const std::string path = put_model("000003", tagged);

  // A name with a character above 7Ah goes into a tagged file in the
  // store's set (0x9B under 850 is 0xD6 there).
  ModelEntry m = model_of("SMITH", "N\x9B", "000003", 0, ACCESS_PW, 1);
  ASSERT_EQ(stamp_model_file(path, m), Status::ok);
  Bytes after = model_bytes("000003");
  EXPECT_EQ(text_at(after, 0, 8), text_at(tagged, 0, 8));
  EXPECT_EQ(text_at(after, 10, 8), "SMITH00 ");
  EXPECT_EQ(text_at(after, 32, 30), "N\xD6                  000003N2O ");

  ModelEntry back;
  ASSERT_EQ(read_model_header(path, grp1_, &back), Status::ok);
  EXPECT_STREQ(back.name, "N\x9B                  ");
  EXPECT_STREQ(back.key, "000003");
  EXPECT_STREQ(back.location.user, "SMITH ");
  EXPECT_STREQ(back.location.group, "GRP1");
  EXPECT_EQ(back.access, ACCESS_PW);
  EXPECT_EQ(back.o_flag, 1);
  EXPECT_EQ(back.p_flag, 0);

  // An untagged file keeps the name as it is.
  const std::string plain = put_model("000004", testing::make_model_image(desc("X")));
  // The entry still carries the key 000003 while the path is that of 000004, and the stamp returns
  // ok all the same.
  ASSERT_EQ(stamp_model_file(plain, m), Status::ok);
  EXPECT_EQ(text_at(model_bytes("000004"), 24, 2), "N\x9B");
}

TEST_F(ModelFiles, HeaderBaseLeavesThePositionAlone) {
  const std::string tagged = put_model("000005", Bytes{'V', 'e', 'R', '0', 1, 2, 3, 4, 5, 6});
  const std::string plain = put_model("000006", Bytes{'V', 'E', 'X', 'R', 1, 2, 3});
  // Two bytes are fewer than the tag's three letters, so a file too short to carry a tag counts as
  // untagged.
  const std::string tiny = put_model("000007", Bytes{'V', 'E'});
  struct Case {
    std::string path;
    int16_t base;
  };
  for (const Case& c : {Case{tagged, 8}, Case{plain, 0}, Case{tiny, 0}}) {
    File f;
    ASSERT_EQ(host().open(c.path, kOpenRead, &f), HostError::ok);
    // Starting at 1 shows two things: the tag is looked for at the start of the file, not at the
    // current position, and that position is put back afterwards.
    ASSERT_EQ(f.seek(1), 1);
    EXPECT_EQ(model_header_base(f), c.base) << c.path;
    EXPECT_EQ(f.tell(), 1);
  }
}

TEST_F(ModelFiles, OwnerIsCutWhereItsZerosEnd) {
  struct Case {
    const char* owner;  // 8 bytes
    const char* user;
  };
  // Only zeros that end the owner are cut: A00B00 loses its last pair and keeps the inner one, and
  // 007 stays whole. The result is cut or padded to six characters, so NOZEROS becomes NOZERO.
  const Case cases[] = {{"SMITH00 ", "SMITH "}, {"ABCDEF00", "ABCDEF"}, {"A00B00  ", "A00B  "},
                        {"NOZEROS ", "NOZERO"}, {"X00\0\0\0\0\0", "X     "}, {"007     ", "007   "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    Bytes image = testing::make_model_image(desc("M"));
    // Copied by length because one owner holds zero bytes, where a string copy would stop.
    std::memcpy(image.data() + 2, c.owner, 8);
    ModelEntry m;
    ASSERT_EQ(read_model_header(put_model("000010", image), grp1_, &m), Status::ok);
    EXPECT_STREQ(m.location.user, c.user);
  }
}

TEST_F(ModelFiles, EntryAreaGivesNameKeyAndFlags) {
  struct Case {
    const char* area;  // 29 bytes
    int16_t p, access, o;
  };
  // The digit 4 reads as ACCESS_RW, like 1. The letters count only as capitals: p and o leave both
  // flags at 0.
  const Case cases[] = {
      {"PART                123456N3O", 0, ACCESS_RO, 1},
      {"PART                123456P4 ", 1, ACCESS_RW, 0},
      {"PART                123456p2o", 0, ACCESS_PW, 0},
      {"PART                123456P1O", 1, ACCESS_RW, 1},
  };
  StoreLocation at = grp1_;
  // The entry area holds no user, so it is kept as the location gives it, without padding.
  // read_model_header instead takes it from the owner and pads it to six.
  std::snprintf(at.user, sizeof at.user, "SMITH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    ModelEntry m;
    header_entry_to_model(reinterpret_cast<const uint8_t*>(c.area), at, 0, &m);
    EXPECT_STREQ(m.name, "PART                ");
    EXPECT_STREQ(m.key, "123456");
    EXPECT_STREQ(m.location.user, "SMITH");
    EXPECT_EQ(m.p_flag, c.p);
    EXPECT_EQ(m.access, c.access);
    EXPECT_EQ(m.o_flag, c.o);
  }
  // Tagged: the name comes from the store's set.
  ModelEntry m;
  header_entry_to_model(reinterpret_cast<const uint8_t*>("\xD6                   000001N1 "), at, 1, &m);
  EXPECT_EQ(static_cast<uint8_t>(m.name[0]), 0x9B);
  uint8_t area[29];
  // The way back: base 1 turns 0x9B into 0xD6 again, while base 0 writes the byte unchanged.
  model_to_header_entry(m, 1, area);
  EXPECT_EQ(area[0], 0xD6);
  model_to_header_entry(m, 0, area);
  EXPECT_EQ(area[0], 0x9B);
}

TEST_F(ModelFiles, TextAndFieldAndSize) {
  Bytes image = testing::make_model_image(desc("T", "SMITH", "a bolt, m10 x 40"));
  // The field is six bytes at 150, and at 158 in the tagged file below.
  std::memcpy(image.data() + 150, "ABCDEF", 6);
  put_model("000020", image);
  Bytes tagged = testing::make_tagged_model_file(desc("T", "SMITH", "n\xD6"));
  std::memcpy(tagged.data() + 158, "TAGGED", 6);
  put_model("000021", tagged);

  char text[59];
  ASSERT_EQ(read_model_text(group_, "000020", text), Status::ok);
  // The text comes back in capitals and padded to 58 characters, here 16 and 42 blanks; the 59th
  // byte of the buffer is for the closing zero.
  EXPECT_EQ(std::string(text), "A BOLT, M10 X 40" + std::string(42, ' '));
  ASSERT_EQ(read_model_text(group_, "000021", text), Status::ok);
  EXPECT_EQ(std::string(text, 3), "N\x9B ");

  char field[8];
  // Filled with z so that a missing closing zero after the six characters would show in the
  // comparison.
  std::memset(field, 'z', sizeof field);
  ASSERT_EQ(read_model_field150(group_, "000020", field), Status::ok);
  EXPECT_STREQ(field, "ABCDEF");
  ASSERT_EQ(read_model_field150(group_, "000021", field), Status::ok);
  EXPECT_STREQ(field, "TAGGED");

  uint32_t size = 0;
  ASSERT_EQ(model_file_size("C:\\dravik\\grp1\\qv000020.xxx", &size), Status::ok);
  EXPECT_EQ(size, image.size());
}

TEST_F(ModelFiles, UnreadableOrReadOnlyFilesGiveOpenFailed) {
  ModelEntry missing = model_of("S", "T", "009999", 0, 1, 0);
  char text[59];
  char field[8];
  ModelEntry m;
  uint32_t size = 0;
  EXPECT_EQ(read_model_text(group_, missing.key, text), Status::open_failed);
  EXPECT_EQ(read_model_field150(group_, missing.key, field), Status::open_failed);
  EXPECT_EQ(read_model_header(group_.model_file(missing.key), grp1_, &m), Status::open_failed);
  EXPECT_EQ(stamp_model_file(group_.model_file(missing.key), missing), Status::open_failed);
  EXPECT_EQ(model_file_size(group_.model_file(missing.key), &size), Status::open_failed);

  const Bytes image = testing::make_model_image(desc("RO"));
  const std::string path = put_model("000030", image);
  ASSERT_EQ(host().set_attributes(path, kAttrReadOnly), HostError::ok);
  EXPECT_EQ(stamp_model_file(path, model_of("SMITH", "NEW", "000030", 0, 1, 0)), Status::open_failed);
  // A refused stamp must leave the file byte for byte as it was.
  EXPECT_EQ(model_bytes("000030"), image);
}

}  // namespace
}  // namespace zarn
