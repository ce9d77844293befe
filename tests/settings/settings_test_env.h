// The surroundings of a settings test: drive C in a temporary folder, the
// product's environment variables unset, a fresh current folder, and the
// error stream captured.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "settings/settings_record.h"
#include "support/temp_drive.h"

namespace zarn::testing {

// Members are built in the order they are declared and destroyed in reverse, and the class depends
// on that. faulty_ takes host() before scoped_ receives its address, and scoped_ is gone before
// the faulty_ it points to. Keep these two last and in this order.
class SettingsTestEnv {
 public:
  SettingsTestEnv()
      : zarnenv_("ZARNENV", std::nullopt),
        zarnmsg_("ZARNMSG", std::nullopt),
        zarnhelp_("ZARNHELP", std::nullopt),
        previous_folder_(std::filesystem::current_path()),
        faulty_(host()),
        scoped_(&faulty_) {
    // The constructor body runs after every member is built, so previous_folder_ already holds the
    // folder to go back to. Moving this change ahead of that member would make the destructor
    // return to the temporary folder.
    std::filesystem::current_path(current_.path());
    faulty_.capture_console(true);
  }
  // The destructor body runs before any member is destroyed, so the process has left the temporary
  // folder by the time current_ goes.
  ~SettingsTestEnv() { std::filesystem::current_path(previous_folder_); }

  TempDrive& drive_c() { return drive_c_; }
  FaultyHost& faulty() { return faulty_; }
  // The text adds up over the life of the environment: two failing calls leave two lines here.
  const std::string& errors() const { return faulty_.console_err(); }
  // Host paths of the two places the settings file is looked for.
  std::string current_ini() const { return current_.path() + "/zarn.ini"; }
  // This is the host's view of the file that the product names with drive C, as in
  // C:\dravik\sysDOS.
  std::string system_ini() const { return drive_c_.path("dravik/sysDOS/zarn.ini"); }
  const std::string& current_folder() const { return current_.path(); }

 private:
  TempDrive drive_c_{'C'};
  ScopedEnv zarnenv_;
  ScopedEnv zarnmsg_;
  ScopedEnv zarnhelp_;
  TempDir current_;
  std::filesystem::path previous_folder_;
  FaultyHost faulty_;
  ScopedHost scoped_;
};

// Every field of a record as "name=value" lines, for comparisons that name
// the field that differs.
inline std::string dump_settings(const SettingsRecord& r) {
  std::string out;
  auto f = [&](const char* name, double v) {
    char text[64];
    // Nine significant digits tell any two different floats apart, so a one-bit change in a field
    // shows in the dump. A grid_spacing of 0.3937f, for example, prints as 0.393700004.
    std::snprintf(text, sizeof text, "%s=%.9g\n", name, v);
    out += text;
  };
  auto t = [&](const char* name, const char* field, size_t width) {
    // strnlen stops at the field's width, so text that fills its field without a closing null is
    // still read within bounds. Bytes after the first null don't count: two records that differ
    // only there give the same dump.
    out += std::string(name) + "=" + std::string(field, strnlen(field, width)) + "\n";
  };
#define ZF(x) f(#x, r.x)
// sizeof gives the field's width only while x is a char array; for a pointer it would give the
// pointer's size.
#define ZT(x) t(#x, r.x, sizeof r.x)
  ZF(header_word); ZT(unit_name); ZF(unit_code); ZF(view_convention); ZF(grid_spacing); ZF(dot_radius);
  ZF(triangle_width); ZF(rectangle_width); ZF(rectangle_height); ZF(note_height); ZF(reserved_a[0]);
  ZF(reserved_a[1]); ZF(dim_standard); ZF(dim_text_height); ZF(dim_overshoot_length); ZF(dim_tail_length);
  ZF(flip_tolerance); ZF(gap_size); ZF(dim_dot_radius); ZF(gap_code); ZF(reserved_b); ZF(upi);
  for (int i = 0; i < 13; ++i) f(("reserved_c" + std::to_string(i)).c_str(), r.reserved_c[i]);
  ZF(note_width); ZF(plot_line_map_mode); ZF(plot_shift_x); ZF(plot_shift_y); ZF(note_horizontal_spacing);
  ZF(note_vertical_spacing); ZF(arrow_scale_mode); ZF(max_model_size); ZF(extension_word); ZF(corner_file_flag);
  ZF(dim_base_space); ZF(dim_end_cond); ZF(drawing_drive); ZF(symbol_drive); ZF(dim_length_precision);
  ZF(dim_length_format); ZF(dim_angle_precision); ZF(dim_angle_format); ZF(zol_file_flag); ZT(raster_path);
  ZF(plot_step_size); ZT(access_path); ZT(access_list); ZT(standard_drive); ZF(access_memory); ZF(balloon_flag);
  ZF(mainframe_compat); ZT(character_set_list);
  for (int i = 0; i < DRAWING_ID_FIELD_COUNT; ++i) {
    t(("field_name" + std::to_string(i)).c_str(), r.drawing_id_fields[i].name, 3);
    f(("field_width" + std::to_string(i)).c_str(), r.drawing_id_fields[i].width);
  }
  ZT(drawing_id_set_field); ZF(plot_format_drive); ZT(plot_format_group); ZT(plot_format_user);
  ZF(curve_quality); ZF(performance); ZT(panel_style_rc_file); ZT(hoops_picture); ZT(pointer_port); ZT(fkb_port);
  ZF(fkb_sidebar_placement); ZT(point_type); ZF(point_size); ZT(grid_type); ZF(grid_size); ZF(fkb_sidebar_format);
  ZF(mousebuttons); ZF(display_height); ZF(display_width); ZF(message_line_mask); ZF(command_bar_mask);
  ZF(text_box_limit); ZF(display_arrow_scale); ZF(dim_leading_zero); ZF(dim_trailing_zero);
#undef ZF
#undef ZT
  return out;
}

// A record with the inch defaults.
inline SettingsRecord default_settings() {
  // The record is zeroed first, so a field that settings_defaults might not set still has a fixed
  // value when dumps are compared.
  SettingsRecord r{};
  settings_defaults(&r);
  return r;
}

}  // namespace zarn::testing
