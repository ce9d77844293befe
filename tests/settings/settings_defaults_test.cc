/*
 * Pins the values settings_defaults puts into a SettingsRecord and the drawing identifier layout
 * taken from it. The upi field is input as well as output: a zero becomes 1, another value is kept
 * and scales the default lengths, while the other fields checked here are overwritten whatever
 * they held. A record must therefore have a meaningful upi before the call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings/settings_record.h"

namespace zarn {
namespace {

// The width bounds the scan, because a field that is filled completely has no terminator.
std::string field_text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

TEST(SettingsDefaults, ZeroRecordGetsInchDefaults) {
  SettingsRecord r;
  std::memset(&r, 0, sizeof r);
  settings_defaults(&r);
  EXPECT_EQ(r.upi, 1.0f);
  EXPECT_EQ(r.grid_spacing, 0.3937f);
  EXPECT_EQ(r.plot_step_size, 0.01f);
  EXPECT_EQ(r.max_model_size, -1);
  // The field is a signed 16-bit number, so the limit of 65535 is stored as -1 and has to be read
  // back as unsigned.
  EXPECT_EQ(static_cast<uint16_t>(r.max_model_size), 65535);
  EXPECT_EQ(r.drawing_drive, '0');
  EXPECT_EQ(r.symbol_drive, '0');
  EXPECT_STREQ(r.standard_drive, "C");
  EXPECT_STREQ(r.drawing_id_fields[0].name, "PN");
  // The two default widths, 16 and 4, add up to the 20 characters of the drawing identifier.
  EXPECT_EQ(r.drawing_id_fields[0].width, 16);
  EXPECT_STREQ(r.drawing_id_fields[1].name, "FN");
  EXPECT_EQ(r.drawing_id_fields[1].width, 4);
  for (int i = 2; i < DRAWING_ID_FIELD_COUNT; ++i) {
    EXPECT_EQ(r.drawing_id_fields[i].width, 0);
    EXPECT_STREQ(r.drawing_id_fields[i].name, "");
  }
  EXPECT_STREQ(r.drawing_id_set_field, "PN");
  EXPECT_EQ(r.plot_format_drive, 'C');
  EXPECT_STREQ(r.plot_format_group, "sys");
  EXPECT_STREQ(r.plot_format_user, "format");
  EXPECT_STREQ(r.access_path, "C:\\DRAVIK\\");
  EXPECT_STREQ(r.access_list, "C:\\DRAVIK\\ACCESS.LST");
  EXPECT_STREQ(r.raster_path, "C:\\RASTER\\");
  EXPECT_EQ(r.header_word, 126);
  EXPECT_EQ(r.reserved_a[0], 2);
  EXPECT_EQ(r.reserved_a[1], -3);
  EXPECT_EQ(r.reserved_b, 200);
  EXPECT_EQ(r.reserved_c[5], 6930);
  EXPECT_EQ(r.reserved_c[12], 63);
  EXPECT_EQ(r.mousebuttons, 3);
  EXPECT_EQ(r.message_line_mask, 7);
  EXPECT_EQ(r.command_bar_mask, 15);
}

TEST(SettingsDefaults, UnitNameFillsItsSixBytesWithoutTerminator) {
  SettingsRecord r{};
  settings_defaults(&r);
  // Six letters fill the six bytes, so a plain string comparison would read on into the next
  // field.
  EXPECT_EQ(std::memcmp(r.unit_name, "inches", 6), 0);
  EXPECT_EQ(field_text(r.unit_name, sizeof r.unit_name), "inches");
  EXPECT_EQ(r.unit_code, UNIT_INCH);
}

TEST(SettingsDefaults, LengthsFollowTheRecordsUpi) {
  SettingsRecord r{};
  r.upi = 25.4f;
  r.unit_code = UNIT_MM;
  std::memcpy(r.unit_name, "mm\0\0\0\0", 6);
  settings_defaults(&r);
  EXPECT_EQ(r.upi, 25.4f);
  EXPECT_FLOAT_EQ(r.grid_spacing, 9.99998f);
  // Inch values are multiplied by upi in float arithmetic: 0.3937 times 25.4 gives about 9.99998.
  EXPECT_EQ(r.grid_spacing, 0.3937f * 25.4f);
  EXPECT_EQ(r.plot_step_size, 0.25399998f);
  EXPECT_EQ(r.dim_tail_length, 0.25f * 25.4f);
  // Curve quality, point size and grid size are no lengths and stay the same for any upi.
  EXPECT_EQ(r.curve_quality, 32.0f);
  EXPECT_EQ(r.point_size, 1.0f);
  EXPECT_EQ(r.grid_size, 1.0f);
  // Name and code go back to inches even though upi stays 25.4.
  EXPECT_EQ(field_text(r.unit_name, sizeof r.unit_name), "inches");
  EXPECT_EQ(r.unit_code, UNIT_INCH);
}

TEST(SettingsDefaults, ClearsEverythingElse) {
  SettingsRecord r;
  std::memset(&r, 0x5A, sizeof r);
  // The fill pattern would otherwise be taken as a upi to keep and would scale the lengths.
  r.upi = 0.0f;
  settings_defaults(&r);
  EXPECT_EQ(r.upi, 1.0f);
  EXPECT_EQ(r.character_set_list[0], '\0');
  EXPECT_EQ(r.display_height, 0.0f);
  EXPECT_EQ(r.drawing_id_fields[7].width, 0);
  EXPECT_EQ(r.plot_format_group[7], '\0');
  EXPECT_EQ(r.extension_word, 0);
}

TEST(SettingsDefaults, TheLayoutIsTheRecordsFieldTableAndSetField) {
  SettingsRecord r;
  std::memset(&r, 0, sizeof r);
  settings_defaults(&r);
  std::strcpy(r.drawing_id_fields[1].name, "RV");
  r.drawing_id_fields[1].width = 3;
  std::strcpy(r.drawing_id_set_field, "RV");
  // The layout is taken after the edits, so it has to show the changed second field and not the
  // defaults.
  const DrawingIdLayout layout = drawing_id_layout(r);
  EXPECT_STREQ(layout.fields[0].name, "PN");
  EXPECT_EQ(layout.fields[0].width, 16);
  EXPECT_STREQ(layout.fields[1].name, "RV");
  EXPECT_EQ(layout.fields[1].width, 3);
  EXPECT_EQ(layout.fields[2].width, 0);
  EXPECT_STREQ(layout.set_field, "RV");
}

}  // namespace
}  // namespace zarn
