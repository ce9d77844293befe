// The product settings record: every key of the settings file has a field,
// a few fields carry words without a key. The field order is the order of
// the binary settings file (binary_settings.cc), which encodes the first
// part of the record field by field; nothing relies on this struct's memory
// layout.
#pragma once

#include <cstdint>

#include "base/drawing_id.h"

namespace zarn {

enum UnitCode : int16_t {
  UNIT_INCH = 1,
  UNIT_FEET = 2,
  UNIT_MM = 3,
  UNIT_CM = 4,
  UNIT_METER = 5,
  UNIT_OTHER = 6,
};

// Text fields of n bytes hold a terminated string when the text is shorter
// than n; `unit_name` may hold six letters without a terminator. Lengths are
// in drawing units (`upi` units per inch).
struct SettingsRecord {
  int16_t header_word;  // first word of the binary settings file
  char unit_name[6];
  int16_t unit_code;
  int16_t view_convention;  // 1 first angle, 3 third angle
  float grid_spacing;
  float dot_radius;
  float triangle_width;
  float rectangle_width;
  float rectangle_height;
  float note_height;
  int16_t reserved_a[2];  // no key; carried for the binary file
  int16_t dim_standard;
  float dim_text_height;
  float dim_overshoot_length;
  float dim_tail_length;
  float flip_tolerance;
  float gap_size;
  float dim_dot_radius;
  int16_t gap_code;
  int16_t reserved_b;  // no key
  float upi;
  int16_t reserved_c[13];  // no key
  float note_width;
  int16_t plot_line_map_mode;
  float plot_shift_x;
  float plot_shift_y;
  float note_horizontal_spacing;
  float note_vertical_spacing;
  int16_t arrow_scale_mode;
  int16_t max_model_size;  // used as unsigned: 65535 is all bits set
  int16_t extension_word;  // byte count of the binary file's extension
  int16_t corner_file_flag;
  float dim_base_space;
  int16_t dim_end_cond;
  char drawing_drive;  // "A" to "Z", or "0" for the current drive
  char symbol_drive;
  int16_t dim_length_precision;
  int16_t dim_length_format;
  int16_t dim_angle_precision;
  int16_t dim_angle_format;
  int16_t zol_file_flag;
  char raster_path[50];
  float plot_step_size;
  char access_path[256];
  char access_list[50];
  char standard_drive[2];
  int16_t access_memory;
  int16_t balloon_flag;
  int16_t mainframe_compat;
  char character_set_list[64];
  DrawingIdField drawing_id_fields[DRAWING_ID_FIELD_COUNT];
  char drawing_id_set_field[3];
  char plot_format_drive;
  char plot_format_group[8];
  char plot_format_user[16];
  float curve_quality;
  uint8_t performance;
  char panel_style_rc_file[64];
  char hoops_picture[64];
  char pointer_port[32];
  char fkb_port[32];
  uint8_t fkb_sidebar_placement;  // 0 left, 1 right, 2 off, 3 top, 4 bottom
  char point_type[4];
  float point_size;
  char grid_type[4];
  float grid_size;
  uint8_t fkb_sidebar_format;  // 0 text, 1 iconic
  int16_t mousebuttons;
  float display_height;
  float display_width;
  int16_t message_line_mask;
  int16_t command_bar_mask;
  int16_t text_box_limit;
  uint8_t display_arrow_scale;
  int16_t dim_leading_zero;
  int16_t dim_trailing_zero;
};

// Fills `record` with the defaults; lengths are given in the record's current
// `upi` (1.0 when it is 0).
void settings_defaults(SettingsRecord* record);

// Gives the fields of the binary settings file's extension their defaults
// where a file whose extension word is `extension_words` did not reach them
// (every one for 0 or less), lengths times `upi`.
void settings_extension_defaults(SettingsRecord* record, int16_t extension_words, float upi);

// The drawing identifier layout the record's field table and set field give.
DrawingIdLayout drawing_id_layout(const SettingsRecord& record);

}  // namespace zarn
