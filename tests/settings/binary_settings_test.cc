/*
 * Checks how a binary settings file is turned into a settings record, and how that file is then
 * retired under a .bak name. binary_image lays out the bytes and record_of_image states
 * independently what they should read as, so the two must be changed together. The
 * set_defaults_below_ helpers then overwrite the fields that an older extension word leaves to
 * defaults, and the two records are compared as text dumps. The tests put their files on the
 * temporary drive of a SettingsTestEnv, while the retire tests inject host failures to see which
 * file survives.
 */
#include "platform/testing/host_doubles.h"
#include "settings/binary_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "settings/product_paths.h"
#include "settings/settings_reader.h"
#include "settings/settings_text.h"
#include "settings_test_env.h"

namespace zarn {
namespace {

using testing::dump_settings;
using testing::host_file_exists;
using testing::read_host_file;
using testing::ScopedEnv;
using testing::SettingsTestEnv;
using testing::write_host_file;

// A binary settings file of 642 bytes whose fields all differ from the
// defaults, laid out at the offsets of the format.
std::vector<uint8_t> binary_image(int16_t extension_word) {
  // The last field starts at 640 and takes two bytes, hence 642. Zero filling also gives the bytes
  // between and after the texts a known value.
  std::vector<uint8_t> b(642, 0);
  uint8_t* p = b.data();
  put_i16le(p, 0, 77);
  put_text(p, 2, "feet", 6, 0);
  put_i16le(p, 8, 2);
  put_i16le(p, 10, 1);
  // Steps of one from a half are exact in a 32-bit float, so the values can be compared for
  // equality after the round trip; i = 5 puts 6.5 at offset 32, ending right before the word at
  // 36.
  for (int i = 0; i < 6; ++i) put_f32le(p, 12 + 4 * i, 1.5f + i);  // grid_spacing .. note_height
  put_i16le(p, 36, 20);
  put_i16le(p, 38, 21);
  put_i16le(p, 40, 4);
  for (int i = 0; i < 6; ++i) put_f32le(p, 42 + 4 * i, 10.5f + i);  // dim_text_height .. dim_dot_radius
  put_i16le(p, 66, 6);
  put_i16le(p, 68, 201);
  put_f32le(p, 70, 12.0f);
  for (int i = 0; i < 13; ++i) put_i16le(p, 74 + 2 * i, static_cast<int16_t>(100 + i));
  put_f32le(p, 100, 20.5f);
  put_i16le(p, 104, 1);
  for (int i = 0; i < 4; ++i) put_f32le(p, 106 + 4 * i, 30.5f + i);  // plot_shift_x .. note_vertical_spacing
  put_i16le(p, 122, 0);
  put_i16le(p, 124, 5000);
  // This word decides how much of the part from 256 on counts. The callers vary it while the bytes
  // there stay the same.
  put_i16le(p, 126, extension_word);
  // A non-zero filler makes a reader that strays into this gap show up in the compared values,
  // where zeros could go unnoticed.
  std::memset(p + 128, 0xEE, 128);  // passed over
  put_i16le(p, 256, 1);
  put_f32le(p, 258, 40.5f);
  put_i16le(p, 262, 13);
  p[264] = 'D';
  p[265] = 'E';
  put_i16le(p, 266, 6);
  put_i16le(p, 268, 2);
  put_i16le(p, 270, 1);
  put_i16le(p, 272, 4);
  put_i16le(p, 274, 1);
  put_text(p, 276, "D:\\RASTERS\\", 50, 0);
  put_f32le(p, 326, 0.5f);
  put_text(p, 330, "E:\\STORE\\", 256, 0);
  put_text(p, 586, "E:\\STORE\\A.LST", 50, 0);
  put_text(p, 636, "F", 2, 0);
  put_i16le(p, 638, 1600);
  put_i16le(p, 640, 1);
  return b;
}

// What the reader gives from the full image: every field of the file.
SettingsRecord record_of_image(const SettingsRecord& start, int16_t extension_word) {
  // Starting from the caller's record carries over the fields that the file has no place for, so
  // the comparison also shows that the reader left them alone.
  SettingsRecord r = start;
  r.header_word = 77;
  // Copies all six bytes, including the two zeros after the text, to match the padded field in the
  // image.
  std::memcpy(r.unit_name, "feet\0\0", 6);
  r.unit_code = 2;
  r.view_convention = 1;
  // The pointers are in file order: entry i belongs to offset 12 + 4 * i. Swapping two of them
  // would expect the wrong value in both fields.
  float* head_lengths[] = {&r.grid_spacing, &r.dot_radius, &r.triangle_width,
                           &r.rectangle_width, &r.rectangle_height, &r.note_height};
  for (int i = 0; i < 6; ++i) *head_lengths[i] = 1.5f + i;
  r.reserved_a[0] = 20;
  r.reserved_a[1] = 21;
  r.dim_standard = 4;
  float* dim_lengths[] = {&r.dim_text_height, &r.dim_overshoot_length, &r.dim_tail_length,
                          &r.flip_tolerance, &r.gap_size, &r.dim_dot_radius};
  for (int i = 0; i < 6; ++i) *dim_lengths[i] = 10.5f + i;
  r.gap_code = 6;
  r.reserved_b = 201;
  r.upi = 12.0f;
  for (int i = 0; i < 13; ++i) r.reserved_c[i] = static_cast<int16_t>(100 + i);
  r.note_width = 20.5f;
  r.plot_line_map_mode = 1;
  r.plot_shift_x = 30.5f;
  r.plot_shift_y = 31.5f;
  r.note_horizontal_spacing = 32.5f;
  r.note_vertical_spacing = 33.5f;
  r.arrow_scale_mode = 0;
  r.max_model_size = 5000;
  r.extension_word = extension_word;
  r.corner_file_flag = 1;
  r.dim_base_space = 40.5f;
  r.dim_end_cond = 13;
  r.drawing_drive = 'D';
  r.symbol_drive = 'E';
  r.dim_length_precision = 6;
  r.dim_length_format = 2;
  r.dim_angle_precision = 1;
  r.dim_angle_format = 4;
  r.zol_file_flag = 1;
  set_text_field(r.raster_path, sizeof r.raster_path, "D:\\RASTERS\\");
  r.plot_step_size = 0.5f;
  set_text_field(r.access_path, sizeof r.access_path, "E:\\STORE\\");
  set_text_field(r.access_list, sizeof r.access_list, "E:\\STORE\\A.LST");
  set_text_field(r.standard_drive, sizeof r.standard_drive, "F");
  r.access_memory = 1600;
  r.balloon_flag = 1;
  return r;
}

// Applied over record_of_image when the extension word is less than 10. The three helpers touch
// separate fields, so they can be combined in whatever order; for word 0 they and the zol flag
// together replace all that the image holds from 256 on.
void set_defaults_below_10(SettingsRecord& r) {
  r.corner_file_flag = 0;
  r.dim_base_space = 0.31496f;
  r.dim_end_cond = 1;
  // The drives default to the character '0', not to a zero byte.
  r.drawing_drive = '0';
  r.symbol_drive = '0';
}
void set_defaults_below_18(SettingsRecord& r) {
  r.dim_length_precision = 2;
  r.dim_length_format = 0;
  r.dim_angle_precision = 3;
  r.dim_angle_format = 3;
}
void set_defaults_below_180(SettingsRecord& r) {
  set_text_field(r.standard_drive, sizeof r.standard_drive, "C");
  r.access_memory = 0;
  r.balloon_flag = 0;
  r.plot_step_size = 0.01f;
  set_text_field(r.raster_path, sizeof r.raster_path, "C:\\RASTER\\");
  set_text_field(r.access_path, sizeof r.access_path, "C:\\DRAVIK\\");
  set_text_field(r.access_list, sizeof r.access_list, "C:\\DRAVIK\\ACCESS.LST");
}

// A starting record whose fields after balloon_flag must stay as they are.
SettingsRecord start_record() {
  SettingsRecord r = testing::default_settings();
  // EXPECT_TRUE is needed here because the ASSERT_ macros return without a value, which does not
  // compile in a function that returns a record.
  EXPECT_TRUE(settings_apply("DRAWING_ID_FIELDS", "AA,4,BB,6", r));
  r.mainframe_compat = 1;
  r.mousebuttons = 2;
  return r;
}

// One extension word and file length, with the default groups expected to replace the file's
// values. A flag is set when the word is less than the number in its name, so 18 sets below_19 and
// below_180 only.
struct ExtensionCase {
  int16_t word;
  size_t file_size;
  bool below_10, below_18, below_19, below_180;
};

// The words sit on and just under the limits: 179 still gets the default paths though the image
// holds others, while 180 takes them from the file.
TEST(BinarySettings, DefaultsByExtensionWord) {
  const ExtensionCase cases[] = {
      {0, 256, true, true, true, true},      // no extension: every default
      {0, 642, true, true, true, true},      // a word of 0 reads no extension
      {10, 642, false, true, true, true},    // corner flag, base space, end condition, drives
      {18, 642, false, false, true, true},   // the zol flag is defaulted below 19
      {19, 642, false, false, false, true},
      {179, 642, false, false, false, true},  // the paths' block is defaulted below 180
      {180, 642, false, false, false, false},
      {386, 642, false, false, false, false},
  };
  for (const ExtensionCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.word) + " in " + std::to_string(c.file_size));
    // A new environment for each case, so that no file of an earlier case is found.
    SettingsTestEnv env;
    std::vector<uint8_t> image = binary_image(c.word);
    // At 256 bytes the image ends exactly where the extension begins.
    image.resize(c.file_size);
    write_host_file(env.drive_c().path("dravik/pfpfpfpf.pfp"), image);
    SettingsRecord r = start_record();
    // Built before the read, while r still holds the starting values.
    SettingsRecord want = record_of_image(r, c.word);
    if (c.below_10) set_defaults_below_10(want);
    if (c.below_18) set_defaults_below_18(want);
    if (c.below_19) want.zol_file_flag = 0;
    if (c.below_180) set_defaults_below_180(want);
    char path[PRODUCT_PATH_SIZE];
    ASSERT_TRUE(settings_read_binary('C', path, &r));
    EXPECT_STREQ(path, "C:\\dravik\\pfpfpfpf.pfp");
    EXPECT_EQ(dump_settings(r), dump_settings(want));
  }
}

TEST(BinarySettings, ShortFilesAreReadAsFarAsTheyGo) {
  SettingsTestEnv env;
  // 67 bytes: dim_dot_radius (62..65) is there, gap_code (66..67) is not.
  std::vector<uint8_t> image = binary_image(180);
  image.resize(67);
  write_host_file(env.drive_c().path("dravik/pfpfpfpf.pfp"), image);
  SettingsRecord r = start_record();
  char path[PRODUCT_PATH_SIZE];
  ASSERT_TRUE(settings_read_binary('C', path, &r));
  EXPECT_EQ(r.dim_dot_radius, 15.5f);
  EXPECT_EQ(r.gap_code, 5);
  EXPECT_EQ(r.upi, 1.0f);
  // The record's own extension word (0) decides the defaults.
  EXPECT_STREQ(r.access_path, "C:\\DRAVIK\\");

  // An extension that ends inside raster_path: the fields before it are read.
  image = binary_image(386);
  // raster_path takes 276 to 325, so 24 of its 50 bytes remain. Its 11 characters of text lie
  // within them, yet the incomplete field is not taken; zol_file_flag at 274 is whole and is.
  image.resize(300);
  write_host_file(env.drive_c().path("dravik/pfpfpfpf.pfp"), image);
  r = start_record();
  ASSERT_TRUE(settings_read_binary('C', path, &r));
  EXPECT_EQ(r.zol_file_flag, 1);
  EXPECT_STREQ(r.raster_path, "C:\\RASTER\\");
}

// Without a file the reader returns false and leaves the record untouched, but still fills in the
// path it tried. Setting ZARNENV then moves the search from C:\dravik to the named folder, even
// though 'C' is still passed.
TEST(BinarySettings, PathUnderTheProductRoot) {
  SettingsTestEnv env;
  SettingsRecord r = start_record();
  const std::string before = dump_settings(r);
  char path[PRODUCT_PATH_SIZE];
  EXPECT_FALSE(settings_read_binary('C', path, &r));
  EXPECT_STREQ(path, "C:\\dravik\\pfpfpfpf.pfp");
  EXPECT_EQ(dump_settings(r), before);
  testing::TempDrive drive_d('D');
  ScopedEnv zarnenv("ZARNENV", "D:\\prod");
  write_host_file(drive_d.path("prod/pfpfpfpf.pfp"), binary_image(386));
  EXPECT_TRUE(settings_read_binary('C', path, &r));
  EXPECT_STREQ(path, "D:\\prod\\pfpfpfpf.pfp");
  EXPECT_EQ(r.header_word, 77);
}

TEST(BinarySettingsRetire, MovesTheFileToItsBackupName) {
  SettingsTestEnv env;
  const std::vector<uint8_t> bytes = binary_image(10);
  write_host_file(env.drive_c().path("dravik/pfpfpfpf.pfp"), bytes);
  EXPECT_TRUE(settings_retire_binary("C:\\dravik\\pfpfpfpf.pfp"));
  EXPECT_EQ(read_host_file(env.drive_c().path("dravik/pfpfpfpf.bak")), bytes);
  EXPECT_FALSE(host_file_exists(env.drive_c().path("dravik/pfpfpfpf.pfp")));
  EXPECT_EQ(env.errors(), "");
}

// With no ".pfp" in the name the backup name equals the source, so the move is refused and the
// file must remain, alone in its folder.
TEST(BinarySettingsRetire, NamesItCannotMove) {
  SettingsTestEnv env;
  write_host_file(env.drive_c().path("dravik/settings.dat"), std::string("x"));
  EXPECT_FALSE(settings_retire_binary("C:\\dravik\\settings.dat"));
  EXPECT_EQ(env.errors(), "Can't move C:\\dravik\\settings.dat to C:\\dravik\\settings.dat\n");
  EXPECT_TRUE(host_file_exists(env.drive_c().path("dravik/settings.dat")));
  EXPECT_EQ(testing::list_host_dir(env.drive_c().path("dravik")).size(), 1u);
}

TEST(BinarySettingsRetire, MissingFile) {
  SettingsTestEnv env;
  EXPECT_FALSE(settings_retire_binary("C:\\dravik\\a.pfp.pfp"));
  // The backup name ends where the first ".pfp" was.
  EXPECT_EQ(env.errors(), "Can't move C:\\dravik\\a.pfp.pfp to C:\\dravik\\a.bak\n");
}

// The backup has to be complete before the original is deleted, so a failure at either step still
// leaves the settings in the .pfp file.
TEST(BinarySettingsRetire, FailuresLeaveThePfpFileAndSayNotMoved) {
  const std::vector<uint8_t> bytes = binary_image(10);
  {
    SettingsTestEnv env;
    write_host_file(env.drive_c().path("dravik/pfpfpfpf.pfp"), bytes);
    env.faulty().fail_opens_matching(".bak");
    EXPECT_FALSE(settings_retire_binary("C:\\dravik\\pfpfpfpf.pfp"));
    EXPECT_EQ(read_host_file(env.drive_c().path("dravik/pfpfpfpf.pfp")), bytes);
    EXPECT_EQ(env.errors(), "");
  }
  {
    SettingsTestEnv env;
    write_host_file(env.drive_c().path("dravik/pfpfpfpf.pfp"), bytes);
    // Here the backup opens but cannot be written in full, which must count as a failure and not
    // lead to the delete.
    env.faulty().short_writes_matching(".bak");
    EXPECT_FALSE(settings_retire_binary("C:\\dravik\\pfpfpfpf.pfp"));
    EXPECT_EQ(read_host_file(env.drive_c().path("dravik/pfpfpfpf.pfp")), bytes);
  }
  {
    SettingsTestEnv env;
    write_host_file(env.drive_c().path("dravik/pfpfpfpf.pfp"), bytes);
    env.faulty().fail_allocations(true);
    EXPECT_FALSE(settings_retire_binary("C:\\dravik\\pfpfpfpf.pfp"));
    EXPECT_EQ(read_host_file(env.drive_c().path("dravik/pfpfpfpf.pfp")), bytes);
  }
  {
    SettingsTestEnv env;
    write_host_file(env.drive_c().path("dravik/pfpfpfpf.pfp"), bytes);
    // Wraps the host in force, so messages still reach env.errors(). Being declared after env, the
    // wrapper and its scope end before the environment does.
    NoRemovalHost no_removals(host());
    ScopedHost scoped(&no_removals);
    EXPECT_FALSE(settings_retire_binary("C:\\dravik\\pfpfpfpf.pfp"));
    EXPECT_EQ(env.errors(), "Can't delete C:\\dravik\\pfpfpfpf.pfp\n");
    // When only the delete fails, both files exist with the backup complete, and the result is
    // still false.
    EXPECT_EQ(read_host_file(env.drive_c().path("dravik/pfpfpfpf.bak")), bytes);
    EXPECT_TRUE(host_file_exists(env.drive_c().path("dravik/pfpfpfpf.pfp")));
  }
}

}  // namespace
}  // namespace zarn
