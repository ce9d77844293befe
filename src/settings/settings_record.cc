/*
 * Fills a settings record with its start values, scaling lengths from inches to drawing units.
 * settings_defaults saves the caller's upi, clears the whole record, sets the fields and puts upi
 * back last. On the way it calls settings_extension_defaults with 0, which fills all of that
 * function's groups; called with a larger number, it fills just the groups a shorter extension
 * left out. drawing_id_layout copies the drawing identifier fields out of a filled record.
 */
#include "settings/settings_record.h"

#include <cstring>

#include "settings/settings_text.h"

namespace zarn {

namespace {

// The writer ends its list at the first width of 0, so an entry in use needs another width.
void set_drawing_id_field(DrawingIdField* field, const char* name, uint8_t width) {
  set_text_field(field->name, sizeof field->name, name);
  field->width = width;
}

}  // namespace

void settings_defaults(SettingsRecord* record) {
  // Read before the record is cleared, so upi must be set on entry, if only to 0. With 25.4,
  // grid_spacing becomes 0.3937 * 25.4, about 10.0.
  float upi = record->upi;
  if (upi == 0.0f) upi = 1.0f;
  // Also leaves character_set_list empty and any drawing identifier entries after the second at
  // width 0, which ends their list.
  std::memset(record, 0, sizeof *record);
  SettingsRecord& r = *record;

  // Every length is an inch value times upi, multiplied as 32-bit floats.
  r.header_word = 126;
  std::memcpy(r.unit_name, "inches", 6);  // fills the field, no terminator
  r.unit_code = UNIT_INCH;
  r.view_convention = 3;
  r.grid_spacing = 0.3937f * upi;
  r.dot_radius = 0.03937f * upi;
  r.triangle_width = 0.314961f * upi;
  r.rectangle_width = 0.393701f * upi;
  r.rectangle_height = 0.19685f * upi;
  r.note_height = 0.164062f * upi;
  r.reserved_a[0] = 2;
  r.reserved_a[1] = -3;
  r.dim_standard = 1;
  r.dim_text_height = 0.164062f * upi;
  r.dim_overshoot_length = 0.09f * upi;
  r.dim_tail_length = 0.25f * upi;
  r.flip_tolerance = 0.39f * upi;
  r.gap_size = 0.1f * upi;
  r.dim_dot_radius = 0.05f * upi;
  r.gap_code = 5;
  r.reserved_b = 200;
  constexpr int16_t kReservedC[13] = {0, 2, 63, 36, 0, 6930, 13860, 6693, 13372, 2329, 16168, 36, 63};
  std::memcpy(r.reserved_c, kReservedC, sizeof r.reserved_c);
  r.note_width = 0.117188f * upi;
  r.plot_line_map_mode = 0;
  r.plot_shift_x = 0.0f * upi;
  r.plot_shift_y = 0.0f * upi;
  r.note_horizontal_spacing = 0.164062f * upi;
  r.note_vertical_spacing = 0.246094f * upi;
  r.arrow_scale_mode = 1;
  r.max_model_size = -1;  // 65535
  r.extension_word = 0;
  // Takes upi as an argument because r.upi is still 0 here.
  settings_extension_defaults(&r, 0, upi);
  r.mainframe_compat = 0;
  set_drawing_id_field(&r.drawing_id_fields[0], "PN", 16);
  set_drawing_id_field(&r.drawing_id_fields[1], "FN", 4);
  set_text_field(r.drawing_id_set_field, sizeof r.drawing_id_set_field, "PN");
  r.plot_format_drive = 'C';
  set_text_field(r.plot_format_group, sizeof r.plot_format_group, "sys");
  set_text_field(r.plot_format_user, sizeof r.plot_format_user, "format");
  r.curve_quality = 32.0f;
  r.performance = 0;
  set_text_field(r.panel_style_rc_file, sizeof r.panel_style_rc_file, "Tide-Marblish");
  set_text_field(r.hoops_picture, sizeof r.hoops_picture, "metawindows/i-23");
  set_text_field(r.pointer_port, sizeof r.pointer_port, "com1");
  set_text_field(r.fkb_port, sizeof r.fkb_port, "nofkb");
  r.fkb_sidebar_placement = 0;
  set_text_field(r.point_type, sizeof r.point_type, "@");
  r.point_size = 1.0f;
  set_text_field(r.grid_type, sizeof r.grid_type, "@");
  r.grid_size = 1.0f;
  r.fkb_sidebar_format = 0;
  r.mousebuttons = 3;
  r.display_height = 0.0f;
  r.display_width = 0.0f;
  r.message_line_mask = 7;
  r.command_bar_mask = 15;
  r.text_box_limit = 5;
  r.display_arrow_scale = 0;
  r.dim_leading_zero = 1;
  r.dim_trailing_zero = 1;

  r.upi = upi;
}

// The limits build on each other: a file that stops early misses its own group and those after it.
// With 12 the first group is kept and the other three are filled; with 18 zol_file_flag and the
// last group are filled; from 180 on nothing changes.
void settings_extension_defaults(SettingsRecord* record, int16_t extension_words, float upi) {
  SettingsRecord& r = *record;
  const int16_t words = extension_words;
  if (words < 10) {
    r.corner_file_flag = 0;
    r.dim_base_space = 0.31496f * upi;
    r.dim_end_cond = 1;
    r.drawing_drive = '0';
    r.symbol_drive = '0';
  }
  if (words < 18) {
    r.dim_length_precision = 2;
    r.dim_length_format = 0;
    r.dim_angle_precision = 3;
    r.dim_angle_format = 3;
  }
  if (words < 19) r.zol_file_flag = 0;
  if (words < 180) {
    set_text_field(r.standard_drive, sizeof r.standard_drive, "C");
    r.access_memory = 0;
    r.balloon_flag = 0;
    r.plot_step_size = 0.01f * upi;
    set_text_field(r.raster_path, sizeof r.raster_path, "C:\\RASTER\\");
    set_text_field(r.access_path, sizeof r.access_path, "C:\\DRAVIK\\");
    set_text_field(r.access_list, sizeof r.access_list, "C:\\DRAVIK\\ACCESS.LST");
  }
}

// Both copies take their size from the layout, so the record's arrays must be at least as large.
DrawingIdLayout drawing_id_layout(const SettingsRecord& record) {
  DrawingIdLayout layout;
  std::memcpy(layout.fields, record.drawing_id_fields, sizeof layout.fields);
  std::memcpy(layout.set_field, record.drawing_id_set_field, sizeof layout.set_field);
  return layout;
}

}  // namespace zarn
