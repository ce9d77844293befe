// The key table of the settings file: how each key's value is read into its
// field of the SettingsRecord.
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_helpers.h"
#include "settings/settings_number.h"
#include "settings/settings_reader.h"
#include "settings/settings_text.h"
#include "settings/settings_words.h"

namespace zarn {

namespace {

// A value as the key table reads it.
struct Value {
  // The text as written, for the keys whose value keeps its case: the copied paths and ports, and
  // PLOT_FORMAT_GROUP_USER.
  std::string raw;
  std::string upper;  // letters a to z made capital
  double number;      // the raw text read as a decimal number

  // Members are initialised in the order they are declared, so raw must stay declared before
  // upper, which is built from it. The text must not be null; SettingsKey::apply tests that before
  // it makes a Value.
  explicit Value(const char* text) : raw(text), upper(upper_case(raw)), number(read_number(text)) {}
  // An empty value gives '\0', which equals none of the letters the table compares with, so such a
  // value takes the "else" side of each choice.
  char first() const { return upper.empty() ? '\0' : upper[0]; }
  // A value shorter than the prefix is compared at its own length and simply differs, so "M" does
  // not start with "ME".
  bool starts(std::string_view prefix) const { return std::string_view(upper).substr(0, prefix.size()) == prefix; }
  // Whatever begins with neither Y nor ON counts as off: NO and OFF, but also "1" and the empty
  // value.
  bool flag() const { return starts("Y") || starts("ON"); }
  int16_t integer() const { return number_to_int16(number); }
  // The sign is dropped before the conversion, so -3 and 3 store the same number.
  int16_t absolute_integer() const { return number_to_int16(std::fabs(number)); }
};

// Works in two steps: the value first becomes a factor in r.upi, then the name and code are looked
// up from that factor. A typed number therefore gets the same name as the word: "25.4" and "MM"
// both end as "mm" with UNIT_MM.
void apply_units(SettingsRecord& r, const Value& v) {
  if (v.starts("I")) {
    r.upi = 1.0f;
  } else if (v.starts("F")) {
    // 1/12 is 0.083333..., within the tolerance of the 0.08333 in the feet row below.
    r.upi = 1.0f / 12.0f;
  } else if (v.starts("C")) {
    r.upi = 2.54f;
  } else if (v.starts("ME")) {
    // ME has to be tested before the single M. The other way round, METERS would be taken for
    // millimetres and give 25.4.
    r.upi = 0.0254f;
  } else if (v.starts("M")) {
    r.upi = 25.4f;
  } else {
    // No unit letter matched, so the value itself is the factor. "12.7" is stored as it stands and
    // ends up named "other".
    r.upi = static_cast<float>(v.number);
  }
  struct Unit {
    double upi;
    const char* name;
    int16_t code;
  };
  // The rows lie much further apart than the tolerance, so at most one can match and their order
  // does not matter.
  static const Unit kUnits[] = {
      {1.0, "inch", UNIT_INCH}, {0.08333, "feet", UNIT_FEET},   {25.4, "mm", UNIT_MM},
      {2.54, "cm", UNIT_CM},    {0.0254, "meter", UNIT_METER},
  };
  // Kept when no row matches, so the name and the code are both set afresh on each call and cannot
  // disagree with the new factor.
  const char* name = "other";
  int16_t code = UNIT_OTHER;
  for (const Unit& u : kUnits) {
    // r.upi is a float and the table holds doubles, so an exact comparison would miss 2.54 and
    // 25.4. The tolerance also sets how finely feet must be typed: 0.08333 is feet, while 0.0833
    // is off by 0.00003 and becomes "other".
    if (std::fabs(static_cast<double>(r.upi) - u.upi) < 0.00001) {
      name = u.name;
      code = u.code;
      break;
    }
  }
  set_text_field(r.unit_name, sizeof r.unit_name, name);
  r.unit_code = code;
}

// IS is tested before the bare I, so ISO gives 3 and IBM gives 6; swapped, both would give 6. A
// value with none of these letters is read as the code itself, so "2" means the same as JIS.
int16_t dim_standard_code(const Value& v) {
  if (v.starts("S")) return 1;
  if (v.starts("J")) return 2;
  if (v.starts("IS")) return 3;
  if (v.starts("A")) return 5;
  if (v.starts("I")) return 6;
  return v.integer();
}

// Only the first letter counts: NO GAP gives 4, SUBTRACT GAP 5 and ADD GAP 6. Anything else is
// read as the code number.
int16_t gap_code(const Value& v) {
  switch (v.first()) {
    case 'N':
      return 4;
    case 'S':
      return 5;
    case 'A':
      return 6;
    default:
      return v.integer();
  }
}

void apply_dim_end_cond(SettingsRecord& r, const Value& v) {
  // An unknown word yields no code and leaves the field as it was.
  if (const std::optional<int16_t> code = dim_end_cond_code(v.upper)) r.dim_end_cond = *code;
}

// Any other letter leaves the symbol as it was.
void apply_point_symbol(char* field, size_t width, const Value& v) {
  if (const std::optional<std::string_view> symbol = point_symbol_of_letter(v.first())) {
    // The width comes from the caller because field is a plain pointer here, and sizeof would give
    // the size of the pointer.
    set_text_field(field, width, *symbol);
  }
}

// Brings a size into 1 to 32: 40 becomes 32, 0 becomes 1, and 7.5 stays.
float clamp_symbol_size(double number) {
  float size = static_cast<float>(number);
  if (size > 32.0f) size = 32.0f;
  if (size < 1.0f) size = 1.0f;
  return size;
}

// The widths of a field list, up to its end mark, must fit the 20-character
// drawing identifier.
int drawing_id_length(const DrawingIdField* fields) {
  int total = 0;
  // The first width of 0 is the end mark; entries behind it are not counted. Widths 8, 4, 2, 0
  // give 14. The index is tested first so that a full list without an end mark stops at the
  // array's end.
  for (int i = 0; i < DRAWING_ID_FIELD_COUNT && fields[i].width != 0; ++i) total += fields[i].width;
  return total;
}

// Reads the value as name, width, name, width and so on. The list is built in a local copy and
// stored only once its total width is known to fit, so a refused list leaves the record's old one
// whole.
void apply_drawing_id_fields(SettingsRecord& r, const Value& v) {
  DrawingIdField fields[DRAWING_ID_FIELD_COUNT];
  std::memcpy(fields, r.drawing_id_fields, sizeof fields);
  // Clearing the widths lets a new list that is shorter than the old one end after its last pair,
  // instead of running on into old entries.
  for (DrawingIdField& f : fields) f.width = 0;  // the names stay
  int entry = 0;
  bool name_next = true;
  for (const std::string& piece : comma_pieces(v.upper)) {
    // Tested before either branch writes to fields[entry], which would otherwise run past the
    // array.
    if (entry == DRAWING_ID_FIELD_COUNT) break;  // the first eight pairs are kept
    if (name_next) {
      // A last name without a width is stored, but its width stays 0, so the list ends in front of
      // it: "NO,8,SH" counts as the one field NO.
      set_text_field(fields[entry].name, sizeof fields[entry].name, piece);  // cut to 2 characters
    } else {
      fields[entry].width = read_byte_integer(piece.c_str());
      ++entry;
    }
    name_next = !name_next;
  }
  // A list wider than the identifier cannot lay out a name: it is not taken.
  if (drawing_id_length(fields) > kDrawingIdLength) {
    write_settings_error(format_text("WARNING: drawing id fields %s are wider than %d characters, not taken\n",
                                     v.upper.c_str(), kDrawingIdLength));
    return;
  }
  // Only a list that passed the width test gets here. One without any pairs has a total of 0 and
  // passes too, which leaves the record with an empty list.
  std::memcpy(r.drawing_id_fields, fields, sizeof fields);
}

// The name is checked against the field list the record holds at this moment, so DRAWING_ID_FIELDS
// has to be applied before this key.
void apply_drawing_id_set_field(SettingsRecord& r, const Value& v) {
  // Stored before the search so that the comparison runs on the name as kept, cut to 2 characters
  // like the names in the list.
  set_text_field(r.drawing_id_set_field, sizeof r.drawing_id_set_field, v.upper.substr(0, 2));
  for (int i = 0; i < DRAWING_ID_FIELD_COUNT && r.drawing_id_fields[i].width != 0; ++i) {
    if (std::strcmp(r.drawing_id_fields[i].name, r.drawing_id_set_field) == 0) return;
  }
  write_settings_error(
      format_text("WARNING: drawing id field with the name %s doesn't exist\n", v.upper.c_str()));
  // With no match the name of the first field takes over, replacing the one stored above.
  set_text_field(r.drawing_id_set_field, sizeof r.drawing_id_set_field, r.drawing_id_fields[0].name);
}

// Takes up to three pieces: drive, group and user. A piece that is missing leaves its field as it
// was, so "C" alone changes only the drive.
void apply_plot_format(SettingsRecord& r, const Value& v) {
  std::vector<std::string> pieces = comma_pieces(v.raw);  // not upper-cased
  if (pieces.empty()) return;
  size_t first = pieces[0].find_first_not_of(' ');
  // The drive is the first character that is not a blank, in the case it was written; a piece of
  // blanks alone clears it to '\0'.
  r.plot_format_drive = first == std::string::npos ? '\0' : pieces[0][first];
  if (pieces.size() > 1) set_text_field(r.plot_format_group, sizeof r.plot_format_group, pieces[1]);
  if (pieces.size() > 2) set_text_field(r.plot_format_user, sizeof r.plot_format_user, pieces[2]);
  // The blank and all after it are dropped, so "GROUP1 OLD" is kept as "GROUP1".
  cut_at_blank(r.plot_format_group);
  cut_at_blank(r.plot_format_user);
}

// N is deduced from the array, so the width always fits the field and a bare pointer does not
// compile. Blanks inside the value are kept.
template <size_t N>
void copy_value(char (&field)[N], const Value& v) {
  set_text_field(field, N, v.raw);
}

// As copy_value, but the text ends at its first blank.
template <size_t N>
void copy_value_cut(char (&field)[N], const Value& v) {
  set_text_field(field, N, v.raw);
  cut_at_blank(field);
}

// The table's lambdas capture nothing, which is what lets them convert to this plain function
// pointer.
struct KeyEntry {
  const char* key;
  void (*apply)(SettingsRecord& r, const Value& v);
};

// A macro because the member's name has to be pasted into the lambda's body. The value is stored
// without a range test; settings_check is where limits are judged.
#define LENGTH_KEY(KEY, field) \
  { KEY, [](SettingsRecord& r, const Value& v) { r.field = static_cast<float>(v.number); } }

// The 67 keys, matched exactly (the scanner hands them over in upper case).
const KeyEntry kKeys[] = {
    {"UPI", apply_units},
    {"VIEW_CONVENTION", [](SettingsRecord& r, const Value& v) { r.view_convention = v.first() == '1' ? 1 : 3; }},
    // Lengths are taken in drawing units as written: a UPI in the same file
    // does not rescale them.
    LENGTH_KEY("GRID_SPACING", grid_spacing),
    LENGTH_KEY("DOT_RADIUS", dot_radius),
    LENGTH_KEY("TRIANGLE_WIDTH", triangle_width),
    LENGTH_KEY("RECTANGLE_HEIGHT", rectangle_height),
    LENGTH_KEY("RECTANGLE_WIDTH", rectangle_width),
    LENGTH_KEY("NOTE_HEIGHT", note_height),
    LENGTH_KEY("DIM_TEXT_HEIGHT", dim_text_height),
    LENGTH_KEY("DIM_OVERSHOOT_LENGTH", dim_overshoot_length),
    LENGTH_KEY("DIM_TAIL_LENGTH", dim_tail_length),
    LENGTH_KEY("FLIP_TOLERANCE", flip_tolerance),
    LENGTH_KEY("GAP_SIZE", gap_size),
    LENGTH_KEY("DIM_DOT_RADIUS", dim_dot_radius),
    LENGTH_KEY("NOTE_WIDTH", note_width),
    LENGTH_KEY("PLOT_SHIFT_X", plot_shift_x),
    LENGTH_KEY("PLOT_SHIFT_Y", plot_shift_y),
    LENGTH_KEY("NOTE_HORIZONTAL_SPACING", note_horizontal_spacing),
    LENGTH_KEY("NOTE_VERTICAL_SPACING", note_vertical_spacing),
    LENGTH_KEY("DIM_BASE_SPACE", dim_base_space),
    LENGTH_KEY("PLOT_STEP_SIZE", plot_step_size),
    LENGTH_KEY("CURVE_QUALITY", curve_quality),
    {"DIM_STANDARD", [](SettingsRecord& r, const Value& v) { r.dim_standard = dim_standard_code(v); }},
    {"GAP_CODE", [](SettingsRecord& r, const Value& v) { r.gap_code = gap_code(v); }},
    {"DIM_LEADING_ZERO", [](SettingsRecord& r, const Value& v) { r.dim_leading_zero = v.flag(); }},
    {"DIM_TRAILING_ZERO", [](SettingsRecord& r, const Value& v) { r.dim_trailing_zero = v.flag(); }},
    {"CORNER_FILE_FLAG", [](SettingsRecord& r, const Value& v) { r.corner_file_flag = v.flag(); }},
    {"ZOL_FILE_FLAG", [](SettingsRecord& r, const Value& v) { r.zol_file_flag = v.flag(); }},
    {"BALLOON_FLAG", [](SettingsRecord& r, const Value& v) { r.balloon_flag = v.flag(); }},
    {"MAINFRAME_COMPAT", [](SettingsRecord& r, const Value& v) { r.mainframe_compat = v.flag(); }},
    {"DISPLAY_ARROW_SCALE", [](SettingsRecord& r, const Value& v) { r.display_arrow_scale = v.flag(); }},
    {"PERFORMANCE", [](SettingsRecord& r, const Value& v) { r.performance = v.flag(); }},
    {"PLOT_LINE_MAP_MODE", [](SettingsRecord& r, const Value& v) { r.plot_line_map_mode = v.first() == 'C' ? 0 : 1; }},
    {"ARROW_SCALE_MODE", [](SettingsRecord& r, const Value& v) { r.arrow_scale_mode = v.first() == 'S' ? 1 : 0; }},
    {"MAX_MODEL_SIZE", [](SettingsRecord& r, const Value& v) { r.max_model_size = v.integer(); }},
    {"DIM_LENGTH_PRECISION", [](SettingsRecord& r, const Value& v) { r.dim_length_precision = v.integer(); }},
    {"DIM_ANGLE_PRECISION", [](SettingsRecord& r, const Value& v) { r.dim_angle_precision = v.integer(); }},
    {"ACCESS_MEMORY", [](SettingsRecord& r, const Value& v) { r.access_memory = v.integer(); }},
    {"DIM_END_COND", apply_dim_end_cond},
    {"DRAWING_DRIVE", [](SettingsRecord& r, const Value& v) { r.drawing_drive = v.first(); }},
    {"SYMBOL_DRIVE", [](SettingsRecord& r, const Value& v) { r.symbol_drive = v.first(); }},
    {"STANDARD_DRIVE",
     [](SettingsRecord& r, const Value& v) {
       // This drive is kept as a string of one character, unlike the two above, so it needs its
       // own terminator.
       r.standard_drive[0] = v.first();
       r.standard_drive[1] = '\0';
     }},
    {"DIM_LENGTH_FORMAT",
     [](SettingsRecord& r, const Value& v) {
       // COMPACT gives 2, MINUS and SLASH give 1, and the rest, DECIMAL included, gives 0.
       // settings_check picks its limit for DIM_LENGTH_PRECISION by whether this is 0.
       char c = v.first();
       r.dim_length_format = c == 'C' ? 2 : (c == 'M' || c == 'S') ? 1 : 0;
     }},
    {"DIM_ANGLE_FORMAT", [](SettingsRecord& r, const Value& v) { r.dim_angle_format = v.first() == 'M' ? 3 : 4; }},
    {"RASTER_PATH", [](SettingsRecord& r, const Value& v) { copy_value(r.raster_path, v); }},
    {"ACCESS_PATH", [](SettingsRecord& r, const Value& v) { copy_value_cut(r.access_path, v); }},
    {"ACCESS_LIST", [](SettingsRecord& r, const Value& v) { copy_value_cut(r.access_list, v); }},
    {"CHARACTER_SET_LIST", [](SettingsRecord& r, const Value& v) { copy_value_cut(r.character_set_list, v); }},
    {"PANEL_STYLE_RC_FILE", [](SettingsRecord& r, const Value& v) { copy_value_cut(r.panel_style_rc_file, v); }},
    {"HOOPS_PICTURE", [](SettingsRecord& r, const Value& v) { copy_value_cut(r.hoops_picture, v); }},
    {"POINTER_PORT", [](SettingsRecord& r, const Value& v) { copy_value_cut(r.pointer_port, v); }},
    {"FKB_PORT", [](SettingsRecord& r, const Value& v) { copy_value_cut(r.fkb_port, v); }},
    {"DRAWING_ID_FIELDS", apply_drawing_id_fields},
    {"DRAWING_ID_SET_FIELD", apply_drawing_id_set_field},
    {"PLOT_FORMAT_GROUP_USER", apply_plot_format},
    {"FKB_SIDEBAR_PLACEMENT", [](SettingsRecord& r, const Value& v) { r.fkb_sidebar_placement = sidebar_placement_of_letter(v.first()); }},
    {"FKB_SIDEBAR_FORMAT", [](SettingsRecord& r, const Value& v) { r.fkb_sidebar_format = v.first() == 'T' ? 0 : 1; }},
    {"POINT_TYPE", [](SettingsRecord& r, const Value& v) { apply_point_symbol(r.point_type, sizeof r.point_type, v); }},
    {"GRID_TYPE", [](SettingsRecord& r, const Value& v) { apply_point_symbol(r.grid_type, sizeof r.grid_type, v); }},
    {"POINT_SIZE", [](SettingsRecord& r, const Value& v) { r.point_size = clamp_symbol_size(v.number); }},
    {"GRID_SIZE", [](SettingsRecord& r, const Value& v) { r.grid_size = clamp_symbol_size(v.number); }},
    {"MOUSEBUTTONS", [](SettingsRecord& r, const Value& v) { r.mousebuttons = v.absolute_integer(); }},
    {"MESSAGE_LINE_MASK", [](SettingsRecord& r, const Value& v) { r.message_line_mask = v.absolute_integer(); }},
    {"COMMAND_BAR_MASK", [](SettingsRecord& r, const Value& v) { r.command_bar_mask = v.absolute_integer(); }},
    {"TEXT_BOX_LIMIT", [](SettingsRecord& r, const Value& v) { r.text_box_limit = v.absolute_integer(); }},
    {"DISPLAY_HEIGHT", [](SettingsRecord& r, const Value& v) { r.display_height = static_cast<float>(std::fabs(v.number)); }},
    {"DISPLAY_WIDTH", [](SettingsRecord& r, const Value& v) { r.display_width = static_cast<float>(std::fabs(v.number)); }},
};

#undef LENGTH_KEY

// The table in settings_check.cc is held to the same count; a key has to be added to both, since
// settings_check refuses one found in only one of them.
static_assert(sizeof kKeys / sizeof kKeys[0] == 67);

}  // namespace

// entry_ is the index find_settings_key found in kKeys. A null value leaves the record untouched;
// otherwise the text is parsed afresh into a Value that lasts for this one call.
void SettingsKey::apply(const char* value, SettingsRecord& record) const {
  if (value) kKeys[entry_].apply(record, Value(value));
}

std::optional<SettingsKey> find_settings_key(const char* key) {
  if (!key) return std::nullopt;
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    // The handle holds just the index, and the table is constant, so it stays usable for as long
    // as the program runs.
    if (std::strcmp(kKeys[i].key, key) == 0) return SettingsKey(i);
  }
  return std::nullopt;
}

// True means that the key is known, not that the record changed: a null value, or an unknown word
// for DIM_END_COND, also returns true.
bool settings_apply(const char* key, const char* value, SettingsRecord& record) {
  const std::optional<SettingsKey> entry = find_settings_key(key);
  if (!entry) return false;
  entry->apply(value, record);
  return true;
}

}  // namespace zarn
