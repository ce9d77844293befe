#include "settings/settings_writer.h"

#include <cstring>
#include <optional>
#include <string>

#include "base/text_helpers.h"
#include "platform/host.h"
#include "platform/text_file.h"
#include "settings/product_paths.h"
#include "settings/settings_reader.h"
#include "settings/settings_section.h"
#include "settings/settings_text.h"
#include "settings/settings_words.h"

namespace zarn {

namespace {

const char* yes_no(bool yes) { return yes ? "YES" : "NO"; }

const char* dim_length_format_word(int16_t code) {
  switch (code) {
    case 0: return "DECIMAL";
    case 1: return "SLASH";
    case 2: return "COMPACT";
    default: return "";
  }
}

// The quoted field list: "PN,16,FN, 4" for the defaults; empty when the
// first entry ends the list.
std::string drawing_id_list(const SettingsRecord& r) {
  std::string list;
  for (int i = 0; i < DRAWING_ID_FIELD_COUNT && r.drawing_id_fields[i].width != 0; ++i) {
    const DrawingIdField& f = r.drawing_id_fields[i];
    // The width goes out as a signed byte; the reader takes it back modulo 256.
    list += format_text("%2s,%2d,", field_text(f.name, sizeof f.name).c_str(),
                        static_cast<int>(static_cast<int8_t>(f.width)));
  }
  if (list.empty()) return list;
  list.back() = '"';
  return upper_case("\"" + list);
}

bool is_word_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '\\';
}

// Whether the reader takes "text" (between double quotes) back unchanged:
// inside quotes a backslash before a double quote or a bracket stands for
// that character alone, so such a pair, or a backslash just before the
// closing quote, would not come back.
bool reads_back_quoted(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') return false;
    if (text[i] == '\\') {
      char next = i + 1 < text.size() ? text[i + 1] : '"';
      if (next == '"' || next == '[' || next == ']') return false;
      ++i;  // the pair stays as it is
    }
  }
  return true;
}

// Whether the reader takes text written without quotes back unchanged: one
// word, ended only by the line end.
bool reads_back_bare(const std::string& text) {
  return !text.empty() && is_word_start(text[0]) && text.find_first_of("=;,\t\n") == std::string::npos;
}

// The access path is written between double quotes as it stands. A path
// that would not read back that way, such as the default C:\DRAVIK\ with
// its closing backslash, is written without the quotes when it reads back
// as a plain word.
std::string access_path_value(const std::string& path) {
  if (reads_back_quoted(path) || !reads_back_bare(path)) return "\"" + path + "\"";
  return path;
}

std::string settings_text(const SettingsRecord& r) {
  auto text = [](const char* field, size_t width) { return field_text(field, width); };
  std::string out;
  out += format_text("\n%s\n", "[qv_defaults]");
  out += format_text("upi=%f\n", r.upi);
  out += format_text("view_convention=%s\n", r.view_convention == 1 ? "1ST" : "3RD");
  out += format_text("grid_spacing=%f\n", r.grid_spacing);
  out += format_text("dot_radius=%f\n", r.dot_radius);
  out += format_text("triangle_width=%f\n", r.triangle_width);
  out += format_text("rectangle_height=%f\n", r.rectangle_height);
  out += format_text("rectangle_width=%f\n", r.rectangle_width);
  out += format_text("note_height=%f\n", r.note_height);
  out += format_text("dim_standard=%d\n", r.dim_standard);
  out += format_text("dim_text_height=%f\n", r.dim_text_height);
  out += format_text("dim_overshoot_length=%f\n", r.dim_overshoot_length);
  out += format_text("dim_tail_length=%f\n", r.dim_tail_length);
  out += format_text("flip_tolerance=%f\n", r.flip_tolerance);
  out += format_text("gap_size=%f\n", r.gap_size);
  out += format_text("dim_dot_radius=%f\n", r.dim_dot_radius);
  out += format_text("gap_code=%d\n", r.gap_code);
  out += format_text("note_width=%f\n", r.note_width);
  out += format_text("plot_line_map_mode=%s\n", r.plot_line_map_mode == 1 ? "WEIGHT" : "COLOR");
  out += format_text("plot_shift_x=%f\n", r.plot_shift_x);
  out += format_text("plot_shift_y=%f\n", r.plot_shift_y);
  out += format_text("plot_step_size=%f\n", r.plot_step_size);
  out += format_text("note_horizontal_spacing=%f\n", r.note_horizontal_spacing);
  out += format_text("note_vertical_spacing=%f\n", r.note_vertical_spacing);
  out += format_text("arrow_scale_mode=%s\n", r.arrow_scale_mode == 1 ? "SCALE" : "NOSCALE");
  out += format_text("max_model_size=%d\n", r.max_model_size);
  out += format_text("corner_file_flag=%s\n", yes_no(r.corner_file_flag != 0));
  out += format_text("dim_base_space=%f\n", r.dim_base_space);
  out += format_text("dim_end_cond=%s\n", dim_end_cond_word(r.dim_end_cond));
  out += format_text("drawing_drive=%c\n", r.drawing_drive);
  out += format_text("symbol_drive=%c\n", r.symbol_drive);
  out += format_text("standard_drive=%c\n", r.standard_drive[0]);
  out += format_text("dim_length_precision=%d\n", r.dim_length_precision);
  out += format_text("dim_length_format=%s\n", dim_length_format_word(r.dim_length_format));
  out += format_text("dim_angle_precision=%d\n", r.dim_angle_precision);
  out += format_text("dim_angle_format=%s\n", r.dim_angle_format == 4 ? "DECIMAL" : "MINUS");
  out += format_text("zol_file_flag=%s\n", yes_no(r.zol_file_flag != 0));
  out += format_text("raster_path=%s\n", text(r.raster_path, sizeof r.raster_path).c_str());
  out += format_text("access_path=%s\n", access_path_value(text(r.access_path, sizeof r.access_path)).c_str());
  out += format_text("access_list=%s\n", text(r.access_list, sizeof r.access_list).c_str());
  out += format_text("access_memory=%d\n", r.access_memory);
  out += format_text("balloon_flag=%s\n", yes_no(r.balloon_flag != 0));
  out += format_text("mainframe_compat=%s\n", yes_no(r.mainframe_compat != 0));
  std::string character_sets = text(r.character_set_list, sizeof r.character_set_list);
  if (!character_sets.empty()) out += format_text("character_set_list=%s\n", character_sets.c_str());
  std::string fields = drawing_id_list(r);
  if (!fields.empty()) out += format_text("drawing_id_fields=%s\n", fields.c_str());
  out += format_text("drawing_id_set_field=%s\n",
                     upper_case(text(r.drawing_id_set_field, sizeof r.drawing_id_set_field)).c_str());
  out += format_text("plot_format_group_user=\"%c,%s,%s\"\n", r.plot_format_drive,
                     text(r.plot_format_group, sizeof r.plot_format_group).c_str(),
                     text(r.plot_format_user, sizeof r.plot_format_user).c_str());
  out += format_text("performance=%s\n", yes_no(r.performance != 0));
  out += format_text("curve_quality=%f\n", r.curve_quality);
  out += format_text("panel_style_rc_file=%s\n", text(r.panel_style_rc_file, sizeof r.panel_style_rc_file).c_str());
  out += format_text("pointer_port=%s\n", text(r.pointer_port, sizeof r.pointer_port).c_str());
  out += format_text("fkb_port=%s\n", text(r.fkb_port, sizeof r.fkb_port).c_str());
  out += format_text("fkb_sidebar_placement=%s\n", sidebar_placement_word(r.fkb_sidebar_placement));
  out += format_text("fkb_sidebar_format=%s\n", r.fkb_sidebar_format == 1 ? "iconic" : "text");
  out += format_text("point_type=%s\n", point_symbol_word(r.point_type[0]));
  out += format_text("point_size=%f\n", r.point_size);
  out += format_text("grid_type=%s\n", point_symbol_word(r.grid_type[0]));
  out += format_text("grid_size=%f\n", r.grid_size);
  out += format_text("display_height=%f\n", r.display_height);
  out += format_text("display_width=%f\n", r.display_width);
  out += format_text("message_line_mask=%d\n", r.message_line_mask);
  out += format_text("command_bar_mask=%d\n", r.command_bar_mask);
  out += format_text("text_box_limit=%d\n", r.text_box_limit);
  out += format_text("display_arrow_scale=%s\n", yes_no(r.display_arrow_scale == 1));
  out += format_text("dim_leading_zero=%s\n", yes_no(r.dim_leading_zero == 1));
  out += format_text("dim_trailing_zero=%s\n", yes_no(r.dim_trailing_zero == 1));
  out += format_text("\n%s\n", "[hoops]");
  out += format_text("hoops_picture=%s\n", text(r.hoops_picture, sizeof r.hoops_picture).c_str());
  out += "hoops_driver_options=\"subscreen stretching\"\n";
  out += format_text("mousebuttons=%1d\n", r.mousebuttons);
  return out;
}

// Written in text mode: every line end goes out as CR LF.
bool write_text_file(const char* path, const std::string& text) {
  File file;
  if (host().open(path, stream_mode_flags("w"), &file) != HostError::ok) return false;
  if (!TextWriter(file).write(text)) return false;
  return file.close() == HostError::ok;
}

// The file is rewritten whole: a name that stands for a device, a named pipe
// or a folder is not a settings file to rewrite (opening a pipe to write
// waits for a reader, and a device would take the lines), so it is left
// alone with a line that says why.
bool not_a_settings_file(const char* path) {
  FileInfo info;
  if (host().stat(path, &info) != HostError::ok || info.is_regular) return false;
  write_settings_error(format_text("settings file %s was not changed: it is not a regular file\n", path));
  return true;
}

}  // namespace

bool settings_write_file(int mode, char drive, char* path, SettingsRecord* record) {
  if (!path || !record) return false;
  // A file that cannot be made here shows when it is opened to be written.
  if (!settings_find_file(mode, drive, path)) static_cast<void>(settings_create_file(mode, drive, path));
  if (not_a_settings_file(path)) return false;
  // A file that cannot take all its lines counts as not written.
  if (!write_text_file(path, settings_text(*record))) {
    write_settings_error(format_text("Can't open ini file for writing/update %s\n", path));
    return false;
  }
  return true;
}

bool settings_update_key(char drive, char* path, const char* key, const char* value) {
  if (!path || !key || !value) return false;
  if (!settings_find_file(0, drive, path)) return false;
  if (not_a_settings_file(path)) return false;
  SettingsRecord record;
  std::memset(&record, 0, sizeof record);
  settings_defaults(&record);
  if (!settings_read_file(0, drive, path, &record)) return false;
  if (!settings_apply(key, value, record)) return false;
  return settings_write_file(0, drive, path, &record);
}

SettingsKeyRead settings_read_key(char drive, const char* key, char* value, SettingsRecord* record) {
  if (!key || !value) return SettingsKeyRead::no_file;
  char path[PRODUCT_PATH_SIZE];
  if (!settings_find_file(0, drive, path)) return SettingsKeyRead::no_file;
  SettingsSection section;
  if (!section.open(path)) return SettingsKeyRead::no_file;
  while (section.next_token()) {
    if (std::strcmp(section.upper(), key) != 0) continue;
    // The next token is the value, whatever ended it.
    section.next_value();
    std::strcpy(value, section.raw());
    if (record) {
      if (const std::optional<SettingsKey> k = find_settings_key(key)) k->apply(value, *record);
    }
    return SettingsKeyRead::found;
  }
  return SettingsKeyRead::not_in_file;
}

}  // namespace zarn
