/*
 * Checks the way from a settings file to a filled SettingsRecord, and the separate check of single
 * values. settings_load sets the defaults, finds the file and applies its key and value pairs in
 * file order, so later lines can override or depend on earlier ones. Nothing is taken before the
 * [qv_defaults] header. Reading is lenient: odd values are converted, clamped or ignored, while
 * settings_check is the strict side that refuses a value and writes a message. Many tests write a
 * small file into the current folder, where the search looks first, and compare single fields of
 * the result.
 */
#include "settings/settings_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "settings/product_paths.h"
#include "settings/settings_text.h"
#include "settings_test_env.h"

namespace zarn {
namespace {

using testing::SettingsTestEnv;
using testing::write_host_file;

std::string show(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}
std::string show(int16_t v) { return std::to_string(v); }
// Without an overload of its own, a byte could convert equally well to float, int16_t or char, and
// the call would be ambiguous.
std::string show(uint8_t v) { return std::to_string(v); }
std::string show(char c) { return std::string(1, c); }
template <size_t N>
std::string show(const char (&field)[N]) {
  // The array size is deduced from the field, which bounds the text even where a field has no
  // terminator.
  return field_text(field, N);
}

// Loads `text` as the settings file of the current folder.
SettingsRecord load(SettingsTestEnv& env, const std::string& text, bool* read = nullptr) {
  write_host_file(env.current_ini(), text);
  // The record starts as zeros, so upi is 0 and the defaults come out in inches.
  SettingsRecord r{};
  char path[PRODUCT_PATH_SIZE] = "";
  // The path buffer belongs to the callee here: the search fills it, and the helper drops it
  // afterwards.
  const bool was_read = settings_load('C', path, &r);
  if (read) *read = was_read;
  return r;
}

// One line of the file, the field to look at and that field's expected text. A line can appear in
// several rows, one for each field it changes.
struct ValueCase {
  const char* line;
  std::string (*field)(const SettingsRecord&);
  const char* want;
};

// The expression is written in terms of r, the parameter of the lambda. The lambda captures
// nothing, so it converts to the plain function pointer that ValueCase holds.
#define FIELD(expr) [](const SettingsRecord& r) { return show(expr); }

// A numeric UPI is matched to a known unit within a small tolerance. One foot is 0.0833333:
// 0.08333 is about 0.000003 away and counts as feet, 0.0833 is about 0.00003 away and counts as
// "other". Integer fields cut the fraction and wrap, so a MAX_MODEL_SIZE of 66536 is stored as
// 1000, while POINT_SIZE is clamped to 1 to 32. ACCESS_PATH ends at the first blank, RASTER_PATH
// keeps its blanks.
const ValueCase kValues[] = {
    // Blanks around "=" make the key "UPI ": no key, nothing set.
    {"UPI = 25.4", FIELD(r.upi), "1"},
    {"UPI = 25.4", FIELD(r.unit_code), "1"},
    {"UPI=25.4", FIELD(r.upi), "25.3999996"},
    {"UPI=25.4", FIELD(r.unit_name), "mm"},
    {"UPI=25.4", FIELD(r.unit_code), "3"},
    {"UPI=25.4", FIELD(r.grid_spacing), "0.393700004"},
    {"upi=cm", FIELD(r.upi), "2.53999996"},
    {"UPI=CM", FIELD(r.unit_name), "cm"},
    {"UPI=METERS", FIELD(r.upi), "0.0253999997"},
    {"UPI=METERS", FIELD(r.unit_name), "meter"},
    {"UPI=METERS", FIELD(r.unit_code), "5"},
    {"UPI=MM", FIELD(r.upi), "25.3999996"},
    {"UPI=MM", FIELD(r.unit_name), "mm"},
    {"UPI=feet", FIELD(r.upi), "0.0833333358"},
    {"UPI=feet", FIELD(r.unit_name), "feet"},
    {"UPI=0.08333", FIELD(r.unit_code), "2"},
    {"UPI=0.0833", FIELD(r.unit_name), "other"},
    {"UPI=100", FIELD(r.upi), "100"},
    {"UPI=100", FIELD(r.unit_code), "6"},
    {"UPI=1.000001", FIELD(r.unit_name), "inch"},
    {"UPI=INCHES", FIELD(r.unit_code), "1"},
    {"VIEW_CONVENTION=1ST", FIELD(r.view_convention), "1"},
    {"VIEW_CONVENTION=first", FIELD(r.view_convention), "3"},
    {"GRID_SPACING=2.5", FIELD(r.grid_spacing), "2.5"},
    {"PLOT_SHIFT_X=-3", FIELD(r.plot_shift_x), "-3"},
    {"CURVE_QUALITY=abc", FIELD(r.curve_quality), "0"},
    {"DIM_STANDARD=ISOE", FIELD(r.dim_standard), "3"},
    {"DIM_STANDARD=4", FIELD(r.dim_standard), "4"},
    {"DIM_STANDARD=stan.", FIELD(r.dim_standard), "1"},
    {"DIM_STANDARD=JIS", FIELD(r.dim_standard), "2"},
    {"DIM_STANDARD=ANSI", FIELD(r.dim_standard), "5"},
    {"DIM_STANDARD=IBM", FIELD(r.dim_standard), "6"},
    {"DIM_STANDARD=x", FIELD(r.dim_standard), "0"},
    {"GAP_CODE=NO GAP", FIELD(r.gap_code), "4"},
    {"GAP_CODE=add gap", FIELD(r.gap_code), "6"},
    {"GAP_CODE=6.9", FIELD(r.gap_code), "6"},
    {"BALLOON_FLAG=ON", FIELD(r.balloon_flag), "1"},
    {"BALLOON_FLAG=OFF", FIELD(r.balloon_flag), "0"},
    {"BALLOON_FLAG=YES", FIELD(r.balloon_flag), "1"},
    {"BALLOON_FLAG=X", FIELD(r.balloon_flag), "0"},
    {"DIM_LEADING_ZERO=no", FIELD(r.dim_leading_zero), "0"},
    {"PERFORMANCE=y", FIELD(r.performance), "1"},
    {"DISPLAY_ARROW_SCALE=on", FIELD(r.display_arrow_scale), "1"},
    {"PLOT_LINE_MAP_MODE=weight", FIELD(r.plot_line_map_mode), "1"},
    {"PLOT_LINE_MAP_MODE=color", FIELD(r.plot_line_map_mode), "0"},
    {"ARROW_SCALE_MODE=NOSCALE", FIELD(r.arrow_scale_mode), "0"},
    {"MAX_MODEL_SIZE=65535", FIELD(r.max_model_size), "-1"},
    {"MAX_MODEL_SIZE=66536", FIELD(r.max_model_size), "1000"},
    {"DIM_ANGLE_PRECISION=-2.7", FIELD(r.dim_angle_precision), "-2"},
    {"DIM_END_COND=slashplus", FIELD(r.dim_end_cond), "13"},
    {"DIM_END_COND=45ARROW", FIELD(r.dim_end_cond), "9"},
    {"DIM_END_COND=ARROWS", FIELD(r.dim_end_cond), "1"},  // not a word: unchanged
    {"DRAWING_DRIVE=e", FIELD(r.drawing_drive), "E"},
    {"SYMBOL_DRIVE=0", FIELD(r.symbol_drive), "0"},
    {"STANDARD_DRIVE=d:", FIELD(r.standard_drive), "D"},
    {"DIM_LENGTH_FORMAT=minus", FIELD(r.dim_length_format), "1"},
    {"DIM_LENGTH_FORMAT=SLASH", FIELD(r.dim_length_format), "1"},
    {"DIM_LENGTH_FORMAT=COMPACT", FIELD(r.dim_length_format), "2"},
    {"DIM_LENGTH_FORMAT=x", FIELD(r.dim_length_format), "0"},
    {"DIM_ANGLE_FORMAT=DECIMAL", FIELD(r.dim_angle_format), "4"},
    {"DIM_ANGLE_FORMAT=minus", FIELD(r.dim_angle_format), "3"},
    {"RASTER_PATH=D:\\my rasters\\", FIELD(r.raster_path), "D:\\my rasters\\"},
    {"ACCESS_PATH=D:\\ACC ESS\\", FIELD(r.access_path), "D:\\ACC"},
    {"ACCESS_LIST=a b", FIELD(r.access_list), "a"},
    {"CHARACTER_SET_LIST=437 850", FIELD(r.character_set_list), "437"},
    {"PANEL_STYLE_RC_FILE=Plain", FIELD(r.panel_style_rc_file), "Plain"},
    {"POINTER_PORT=com2", FIELD(r.pointer_port), "com2"},
    // Longer than the field: cut to its 31 characters.
    {"FKB_PORT=abcdefghijklmnopqrstuvwxyz0123456789", FIELD(r.fkb_port), "abcdefghijklmnopqrstuvwxyz01234"},
    {"FKB_SIDEBAR_PLACEMENT=right", FIELD(r.fkb_sidebar_placement), "1"},
    {"FKB_SIDEBAR_PLACEMENT=bottom", FIELD(r.fkb_sidebar_placement), "4"},
    {"FKB_SIDEBAR_PLACEMENT=middle", FIELD(r.fkb_sidebar_placement), "2"},
    {"FKB_SIDEBAR_FORMAT=iconic", FIELD(r.fkb_sidebar_format), "1"},
    {"FKB_SIDEBAR_FORMAT=text", FIELD(r.fkb_sidebar_format), "0"},
    {"POINT_TYPE=box", FIELD(r.point_type), "[]"},
    {"POINT_TYPE=star", FIELD(r.point_type), "*"},
    {"POINT_TYPE=circle", FIELD(r.point_type), "O"},
    {"GRID_TYPE=plus", FIELD(r.grid_type), "+"},
    {"GRID_TYPE=Q", FIELD(r.grid_type), "@"},  // unknown letter: unchanged
    {"POINT_SIZE=0.5", FIELD(r.point_size), "1"},
    {"POINT_SIZE=99", FIELD(r.point_size), "32"},
    {"GRID_SIZE=7.5", FIELD(r.grid_size), "7.5"},
    {"MOUSEBUTTONS=-2", FIELD(r.mousebuttons), "2"},
    {"TEXT_BOX_LIMIT=-9.9", FIELD(r.text_box_limit), "9"},
    {"DISPLAY_WIDTH=-3.5", FIELD(r.display_width), "3.5"},
    {"HOOPS_PICTURE=x11/unix:0", FIELD(r.hoops_picture), "x11/unix:0"},
    {"PLOT_FORMAT_GROUP_USER=\" c,ab cd,bob\"", FIELD(r.plot_format_drive), "c"},
    {"PLOT_FORMAT_GROUP_USER=\" c,ab cd,bob\"", FIELD(r.plot_format_group), "ab"},
    {"PLOT_FORMAT_GROUP_USER=\" c,ab cd,bob\"", FIELD(r.plot_format_user), "bob"},
    // Empty pieces are passed over: the long name is the group, cut to 7.
    {"PLOT_FORMAT_GROUP_USER=\"D,,longusernamethatgoeson\"", FIELD(r.plot_format_group), "longuse"},
    {"PLOT_FORMAT_GROUP_USER=\"D,,longusernamethatgoeson\"", FIELD(r.plot_format_user), "format"},
    {"PLOT_FORMAT_GROUP_USER=\"D,g,a-user-name-of-20ch\"", FIELD(r.plot_format_user), "a-user-name-of-"},
    {"PLOT_FORMAT_GROUP_USER=\"\"", FIELD(r.plot_format_drive), "C"},
};

TEST(SettingsApply, ReadsEachValueAsItsKeySays) {
  SettingsTestEnv env;
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(c.line);
    // Each row gets a new file and a new record, so no row can see what another one has set.
    SettingsRecord r = load(env, std::string("[qv_defaults]\n") + c.line + "\n");
    EXPECT_EQ(c.field(r), c.want);
  }
}

TEST(SettingsApply, LengthsAreNotRescaledByUpi) {
  SettingsTestEnv env;
  SettingsRecord r = load(env, "[qv_defaults]\nupi=25.4\ngrid_spacing=2\n");
  EXPECT_EQ(r.upi, 25.4f);
  EXPECT_EQ(r.grid_spacing, 2.0f);
  // The defaults were computed while upi was still 1, before the file was read. Setting upi to
  // 25.4 afterwards does not multiply this radius, which would otherwise be close to 1.
  EXPECT_EQ(r.dot_radius, 0.03937f);
}

// The 67 keys of the settings file, as the reader matches them.
const char* const kAllKeys[] = {
    "UPI", "VIEW_CONVENTION", "GRID_SPACING", "DOT_RADIUS", "TRIANGLE_WIDTH", "RECTANGLE_HEIGHT",
    "RECTANGLE_WIDTH", "NOTE_HEIGHT", "DIM_TEXT_HEIGHT", "DIM_OVERSHOOT_LENGTH", "DIM_TAIL_LENGTH",
    "FLIP_TOLERANCE", "GAP_SIZE", "DIM_DOT_RADIUS", "NOTE_WIDTH", "PLOT_SHIFT_X", "PLOT_SHIFT_Y",
    "NOTE_HORIZONTAL_SPACING", "NOTE_VERTICAL_SPACING", "DIM_BASE_SPACE", "PLOT_STEP_SIZE", "CURVE_QUALITY",
    "DIM_STANDARD", "GAP_CODE", "DIM_LEADING_ZERO", "DIM_TRAILING_ZERO", "CORNER_FILE_FLAG", "ZOL_FILE_FLAG",
    "BALLOON_FLAG", "MAINFRAME_COMPAT", "DISPLAY_ARROW_SCALE", "PERFORMANCE", "PLOT_LINE_MAP_MODE",
    "ARROW_SCALE_MODE", "MAX_MODEL_SIZE", "DIM_LENGTH_PRECISION", "DIM_ANGLE_PRECISION", "ACCESS_MEMORY",
    "DIM_END_COND", "DRAWING_DRIVE", "SYMBOL_DRIVE", "STANDARD_DRIVE", "DIM_LENGTH_FORMAT", "DIM_ANGLE_FORMAT",
    "RASTER_PATH", "ACCESS_PATH", "ACCESS_LIST", "CHARACTER_SET_LIST", "PANEL_STYLE_RC_FILE", "HOOPS_PICTURE",
    "POINTER_PORT", "FKB_PORT", "DRAWING_ID_FIELDS", "DRAWING_ID_SET_FIELD", "PLOT_FORMAT_GROUP_USER",
    "FKB_SIDEBAR_PLACEMENT", "FKB_SIDEBAR_FORMAT", "POINT_TYPE", "GRID_TYPE", "POINT_SIZE", "GRID_SIZE",
    "MOUSEBUTTONS", "MESSAGE_LINE_MASK", "COMMAND_BAR_MASK", "TEXT_BOX_LIMIT", "DISPLAY_HEIGHT", "DISPLAY_WIDTH",
};

TEST(SettingsApply, KnowsExactlyTheKeysOfTheTable) {
  // Adding or removing a key in the list above also means changing this number, so the list cannot
  // lose an entry unnoticed.
  static_assert(sizeof kAllKeys / sizeof kAllKeys[0] == 67);
  for (const char* key : kAllKeys) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(find_settings_key(key));
    char message[SETTINGS_MESSAGE_SIZE] = "";
    (void)settings_check(key, "", message, nullptr);
    // An empty value may well be refused for its content. What must not appear is the wording used
    // for a key that is unknown.
    EXPECT_EQ(std::string(message).find("not supported"), std::string::npos);
  }
  // The lookup is exact in case, length and blanks. Lower-case keys in a file work because they
  // are turned to upper case before they get here.
  for (const char* key : {"upi", "UPI ", "HOOPS_DRIVER_OPTIONS", "", "[QV_DEFAULTS]"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(find_settings_key(key));
  }
  SettingsRecord r = testing::default_settings();
  const SettingsRecord before = r;
  // An unknown key reports false and must leave the record as it was, which the comparison of the
  // two dumps shows.
  EXPECT_FALSE(settings_apply("NOPE", "1", r));
  EXPECT_EQ(testing::dump_settings(r), testing::dump_settings(before));
}

TEST(SettingsDrawingIdFields, QuotedListSetsThreeFields) {
  SettingsTestEnv env;
  // Names are turned to upper case, the blank before 6 is ignored and the empty piece before CC is
  // passed over. The widths 4, 6 and 10 add up to 20, exactly the size of the identifier.
  SettingsRecord r = load(env, "[qv_defaults]\ndrawing_id_fields=\"aa,4,BB, 6,,CC,10\"\ndrawing_id_set_field=bb\n");
  EXPECT_STREQ(r.drawing_id_fields[0].name, "AA");
  EXPECT_EQ(r.drawing_id_fields[0].width, 4);
  EXPECT_STREQ(r.drawing_id_fields[1].name, "BB");
  EXPECT_EQ(r.drawing_id_fields[1].width, 6);
  EXPECT_STREQ(r.drawing_id_fields[2].name, "CC");
  EXPECT_EQ(r.drawing_id_fields[2].width, 10);
  // Fields after the last pair get width 0, which marks the end of the list.
  EXPECT_EQ(r.drawing_id_fields[3].width, 0);
  EXPECT_STREQ(r.drawing_id_set_field, "BB");
  EXPECT_EQ(env.errors(), "");
}

TEST(SettingsDrawingIdFields, UnquotedListKeepsOnlyTheFirstName) {
  SettingsTestEnv env;
  SettingsRecord r = load(env, "[qv_defaults]\nDRAWING_ID_FIELDS=AA,4,BB,6,CC,10\n");
  // Outside quotes a comma ends the value, so the reader sees only "AA": a name with no width
  // after it.
  EXPECT_STREQ(r.drawing_id_fields[0].name, "AA");
  EXPECT_EQ(r.drawing_id_fields[0].width, 0);  // the list is empty
  EXPECT_STREQ(r.drawing_id_fields[1].name, "FN");  // names stay
  EXPECT_EQ(r.drawing_id_fields[1].width, 0);
}

TEST(SettingsDrawingIdFields, KeepsTheFirstEightPairsAndCutsNames) {
  SettingsTestEnv env;
  SettingsRecord r =
      load(env, "[qv_defaults]\nDRAWING_ID_FIELDS=\"a,1,b,1,c,1,d,1,e,1,f,1,g,1,hhh,2,i,9,j,9\"\n");
  // Ten pairs are given and eight are kept, with widths adding up to 9. The two dropped pairs
  // would bring the sum to 27, yet there is no warning, so they are not counted. The name "hhh" is
  // cut to two letters.
  EXPECT_STREQ(r.drawing_id_fields[0].name, "A");
  EXPECT_STREQ(r.drawing_id_fields[7].name, "HH");
  EXPECT_EQ(r.drawing_id_fields[7].width, 2);
  EXPECT_EQ(env.errors(), "");
}

TEST(SettingsDrawingIdFields, ListWiderThanTheIdentifierIsNotTaken) {
  SettingsTestEnv env;
  SettingsRecord r = load(env, "[qv_defaults]\nDRAWING_ID_FIELDS=\"AA,16,BB,5\"\n");
  // 16 and 5 make 21, one too many. The list is refused as a whole, so the first pair is not taken
  // either and both default fields remain.
  EXPECT_STREQ(r.drawing_id_fields[0].name, "PN");
  EXPECT_EQ(r.drawing_id_fields[0].width, 16);
  EXPECT_STREQ(r.drawing_id_fields[1].name, "FN");
  EXPECT_EQ(r.drawing_id_fields[1].width, 4);
  EXPECT_EQ(env.errors(), "WARNING: drawing id fields AA,16,BB,5 are wider than 20 characters, not taken\n");
  // Widths are kept modulo 256: 276 is 20 and fits.
  r = load(env, "[qv_defaults]\nDRAWING_ID_FIELDS=\"ZZ,276\"\n");
  EXPECT_STREQ(r.drawing_id_fields[0].name, "ZZ");
  EXPECT_EQ(r.drawing_id_fields[0].width, 20);
}

TEST(SettingsDrawingIdFields, UnknownSetFieldWarnsAndTakesTheFirst) {
  SettingsTestEnv env;
  SettingsRecord r = load(env, "[qv_defaults]\nDRAWING_ID_SET_FIELD=XY\n");
  // The fallback is the first field of the current list, which is PN as long as the file has not
  // changed it.
  EXPECT_STREQ(r.drawing_id_set_field, "PN");
  EXPECT_EQ(env.errors(), "WARNING: drawing id field with the name XY doesn't exist\n");
  // Checked against the list as the file has set it so far.
  SettingsTestEnv env2;
  // When the set field is read, the list still holds PN and FN, so the fallback is PN. The list
  // that follows does not cause a second look, and PN stays. A file should therefore give the list
  // first.
  r = load(env2, "[qv_defaults]\nDRAWING_ID_SET_FIELD=bbq\nDRAWING_ID_FIELDS=\"AA,4,BB,6\"\n");
  EXPECT_STREQ(r.drawing_id_set_field, "PN");
  EXPECT_EQ(env2.errors(), "WARNING: drawing id field with the name BBQ doesn't exist\n");
}

// A file text and the DIM_STANDARD it must lead to. The default is 1, so an expected 1 means that
// the line in the file had no effect.
struct FileCase {
  const char* name;
  const char* text;
  int16_t dim_standard;
};

TEST(SettingsReadFile, SectionLinesAndEndsOfFile) {
  SettingsTestEnv env;
  // A word cut off by the end of the file is not delivered by the scanner, so a last line without
  // a line end is lost. A TAB ends a word just as a line end does, and the equals sign after it is
  // skipped, so the key still meets its value. In the last case UPI swallows the word DIM_STANDARD
  // as its value, and the 4 is left without a key.
  const FileCase cases[] = {
      {"no header", "DIM_STANDARD=4\n", 1},
      {"before the header", "DIM_STANDARD=4\n[qv_defaults]\n", 1},
      {"header in mixed case", "[Qv_Defaults]\nDIM_STANDARD=4\n", 4},
      {"header with blanks", "[ qv_defaults ]\nDIM_STANDARD=4\n", 1},
      {"later headers keep the section", "[qv_defaults]\n[other]\nDIM_STANDARD=4\n", 4},
      {"last value wins", "[qv_defaults]\nDIM_STANDARD=4\nDIM_STANDARD=2\n", 2},
      {"comment lines", "; start\n[qv_defaults]\n# DIM_STANDARD=3\nDIM_STANDARD=4\n;DIM_STANDARD=5\n", 4},
      {"indented semicolon is no comment", "[qv_defaults]\n  ;DIM_STANDARD=4\n", 4},
      {"CR LF line ends", "\r\n[qv_defaults]\r\nDIM_STANDARD=4\r\n", 4},
      {"last line without line end", "[qv_defaults]\nDIM_STANDARD=4", 1},
      {"key at the end of the file", "[qv_defaults]\nDIM_STANDARD=", 1},
      {"TAB before the equals sign", "[qv_defaults]\nDIM_STANDARD\t=4\n", 4},
      {"TAB after a value", "[qv_defaults]\nDIM_STANDARD=4\t; two\n", 4},
      {"empty value takes the next token", "[qv_defaults]\nUPI=\nDIM_STANDARD=4\n", 1},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool read = false;
    SettingsRecord r = load(env, c.text, &read);
    // The result tells that a file was opened and read, not that a setting was found in it: it is
    // true even without a header.
    EXPECT_TRUE(read);
    EXPECT_EQ(r.dim_standard, c.dim_standard);
  }
}

TEST(SettingsReadFile, EmptyValueTakesTheNextKeyAsItsValue) {
  SettingsTestEnv env;
  SettingsRecord r = load(env, "[qv_defaults]\nPOINTER_PORT=\nFKB_PORT=lpt1\n");
  // The line end after "=" produces no token, so the next word becomes the value. That leaves lpt1
  // where a key is expected; it matches none, and the FKB port keeps its default.
  EXPECT_STREQ(r.pointer_port, "FKB_PORT");
  EXPECT_STREQ(r.fkb_port, "nofkb");
}

TEST(SettingsReadFile, HoopsSectionIsReadToo) {
  SettingsTestEnv env;
  // A second header does not end the section. hoops_driver_options is not a known key, and its
  // quoted value must be passed over without upsetting the pairs that follow.
  SettingsRecord r = load(env, "\n[qv_defaults]\nupi=1.000000\n\n[hoops]\nhoops_picture=x/y\n"
                               "hoops_driver_options=\"subscreen stretching\"\nmousebuttons=2\n");
  EXPECT_STREQ(r.hoops_picture, "x/y");
  // The default is 3, so the 2 proves that reading went on after the unknown key.
  EXPECT_EQ(r.mousebuttons, 2);
}

TEST(SettingsReadFile, MissingFileKeepsDefaultsSilently) {
  SettingsTestEnv env;
  SettingsRecord r{};
  // A value that is not the default shows that settings_load resets the record even when there is
  // no file.
  r.dim_standard = 9;
  char path[PRODUCT_PATH_SIZE];
  EXPECT_FALSE(settings_load('C', path, &r));
  EXPECT_EQ(r.dim_standard, 1);
  EXPECT_EQ(env.errors(), "");
  // The failed load left the last place it tried in the buffer. Mode 1 checks exactly that path,
  // which does not exist either.
  EXPECT_FALSE(settings_read_file(1, 'C', path, &r));
}

TEST(SettingsReadFile, FileThatCannotBeOpenedIsReported) {
  SettingsTestEnv env;
  write_host_file(env.current_ini(), std::string("[qv_defaults]\nDIM_STANDARD=4\n"));
  // The file is there and the search settles on it, but opening it fails. Unlike a missing file,
  // this is reported, and the record is left with its defaults.
  env.faulty().fail_opens_matching("zarn.ini");
  SettingsRecord r{};
  char path[PRODUCT_PATH_SIZE];
  EXPECT_FALSE(settings_load('C', path, &r));
  EXPECT_EQ(r.dim_standard, 1);
  EXPECT_EQ(env.errors(), "Can't open ini file zarn.ini\n");
}

TEST(SettingsReadFile, OtherModesReadTheGivenPath) {
  SettingsTestEnv env;
  write_host_file(env.drive_c().path("other/my.ini"), std::string("[qv_defaults]\nGAP_CODE=4\n"));
  SettingsRecord r = testing::default_settings();
  // The file was written with lower-case names. The upper-case path still reaches it, and the
  // buffer keeps the caller's spelling.
  char path[PRODUCT_PATH_SIZE] = "C:\\OTHER\\MY.INI";
  EXPECT_TRUE(settings_read_file(1, 'C', path, &r));
  EXPECT_STREQ(path, "C:\\OTHER\\MY.INI");
  EXPECT_EQ(r.gap_code, 4);
}

// One key and value with the expected message. The length format is part of the case because the
// limit of DIM_LENGTH_PRECISION depends on it.
struct CheckCase {
  const char* key;
  const char* value;
  int16_t dim_length_format;
  const char* message;  // nullptr: allowed
};

TEST(SettingsCheck, TellsWhatEachKeyTakes) {
  // Keys must match exactly, so "upi" is unknown, while value words are taken in either case, as
  // "isoe" and "off" show. DIM_LENGTH_PRECISION 9 is refused with length format 0, where the limit
  // is 8, but allowed with format 1, where it is 10000.
  const CheckCase cases[] = {
      {"CURVE_QUALITY", "2", 0, "CURVE_QUALITY: value 2 must be > 4. and < 1024"},
      {"CURVE_QUALITY", "1024", 0, nullptr},
      {"FOO", "1", 0, "field FOO not supported"},
      {"upi", "1", 0, "field upi not supported"},
      {"UPI", "meters", 0, nullptr},
      {"UPI", "0", 0, "UPI: value 0 must be INCHES, FEET, CM, MM, METERS or a positive number"},
      {"UPI", "2.5", 0, nullptr},
      {"VIEW_CONVENTION", "2ND", 0, "VIEW_CONVENTION: value 2ND must be 1ST or 3RD"},
      {"GRID_SPACING", "0", 0, "GRID_SPACING: value 0 must be > 0.0 and < 100000.0"},
      {"GRID_SPACING", "100000", 0, nullptr},
      {"MOUSEBUTTONS", "-2", 0, "MOUSEBUTTONS: value -2 must be > 0.0 and < 100000.0"},
      {"PLOT_SHIFT_Y", "-100001", 0, "PLOT_SHIFT_Y: value -100001 must be > -100000.0 and < 100000.0"},
      {"PLOT_SHIFT_Y", "-100000", 0, nullptr},
      {"DISPLAY_WIDTH", "0", 0, nullptr},
      {"DISPLAY_HEIGHT", "-1", 0, "DISPLAY_HEIGHT: value -1 must be >= 0.0 and < 100000.0"},
      {"BALLOON_FLAG", "off", 0, nullptr},
      {"PERFORMANCE", "maybe", 0, "PERFORMANCE: value maybe must be YES, NO, ON, or OFF"},
      {"DIM_LEADING_ZERO", "ON", 0, "DIM_LEADING_ZERO: value ON must be YES or NO"},
      {"DIM_LENGTH_FORMAT", "x", 0, "DIM_LENGTH_FORMAT: value x must be MINUS, COMPACT, SLASH, or DECIMAL"},
      {"DIM_ANGLE_FORMAT", "slash", 0, "DIM_ANGLE_FORMAT: value slash must be MINUS or DECIMAL"},
      {"DIM_ANGLE_PRECISION", "-4", 0, "DIM_ANGLE_PRECISION: value -4 must be >= -3 and < 8"},
      {"DIM_ANGLE_PRECISION", "8", 0, nullptr},
      {"DIM_LENGTH_PRECISION", "9", 0, "DIM_LENGTH_PRECISION: value 9 must be >= 0 and <= 8"},
      {"DIM_LENGTH_PRECISION", "9", 1, nullptr},
      {"DIM_LENGTH_PRECISION", "10001", 2, "DIM_LENGTH_PRECISION: value 10001 must be >= 0 and <= 10000"},
      {"DIM_STANDARD", "7", 0, "DIM_STANDARD: value 7 must be >= 1 and <= 6 or STAN., JIS, ISO, ISOE, ANSI, or IBM"},
      {"DIM_STANDARD", "isoe", 0, nullptr},
      {"ACCESS_PATH", "", 0, nullptr},
      {"FKB_SIDEBAR_FORMAT", "graphic", 0, "FKB_SIDEBAR_FORMAT: value graphic must be TEXT, or ICONIC"},
      {"FKB_SIDEBAR_PLACEMENT", "", 0, "FKB_SIDEBAR_PLACEMENT: value  must be RIGHT, LEFT, TOP, BOTTOM, or OFF"},
      {"GRID_TYPE", "arrow", 0, "GRID_TYPE: value arrow must be STAR, X, PLUS, CIRCLE, DOT, or BOX"},
      {"GAP_CODE", "3", 0, "GAP_CODE: value 3 must be >= 4 and <= 6 or NO GAP, SUBTRACT GAP, or ADD GAP"},
      {"GAP_CODE", "subtract", 0, nullptr},
      {"DIM_END_COND", "ARROWS", 0,
       "DIM_END_COND: value ARROWS must be NONE,ARR.,45ARR.,60ARR.,DOT,DOTP.,SLASHP.,ANSIARR., or SLASH"},
      {"DIM_END_COND", "ansiarrow", 0, nullptr},
      {"PLOT_LINE_MAP_MODE", "x", 0, "PLOT_LINE_MAP_MODE: value x must be WEIGHT or COLOR"},
      {"ARROW_SCALE_MODE", "x", 0, "ARROW_SCALE_MODE: value x must be SCALE or NO SCALE"},
      {"PLOT_STEP_SIZE", "0.0009", 0, "PLOT_STEP_SIZE: value 0.0009 must be > 0.001 and < 30"},
      {"POINT_SIZE", "33", 0, "POINT_SIZE: value 33 must be >= 1 and <= 32"},
      {"MAX_MODEL_SIZE", "999", 0, "MAX_MODEL_SIZE: value 999 must be >= 1000 and <= 65535"},
      {"MAX_MODEL_SIZE", "65535", 0, nullptr},
      {"ACCESS_MEMORY", "16001", 0, "ACCESS_MEMORY: value 16001 must be >= 0 and <= 16000"},
      {"STANDARD_DRIVE", "1", 0, "STANDARD_DRIVE: value 1 must be A-Z or 0 for the current drive"},
      {"DRAWING_DRIVE", "0", 0, nullptr},
      {"SYMBOL_DRIVE", "q", 0, nullptr},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // Every case starts from the defaults, and only the length format is changed.
    SettingsRecord r = testing::default_settings();
    r.dim_length_format = c.dim_length_format;
    char message[SETTINGS_MESSAGE_SIZE] = "untouched";
    const bool allowed = settings_check(c.key, c.value, message, &r);
    // The text is compared only for refused values; for an allowed one the content of the buffer
    // is left open.
    if (c.message) {
      EXPECT_FALSE(allowed);
      EXPECT_STREQ(message, c.message);
    } else {
      EXPECT_TRUE(allowed);
    }
  }
}

// Both ends of every numeric range, each with the values just inside and just
// outside it: a bound moved or made strict shows in one of them.
struct RangeCase {
  // Keys that share a range and a message text share one row, and each of them is tried with all
  // the values.
  std::vector<const char*> keys;
  double low;
  // Whether the low end itself is accepted differs between rows and is stated here. The high end,
  // where there is one, is expected to be accepted in every row.
  bool low_allowed;
  std::optional<double> high;  // none: no upper end
  // The step must not be larger than the range, or the value "just inside" would leave it at the
  // other end. For 4 to 6 with step 1, both inner values are 5.
  double step;                 // "just inside", "just outside"
  const char* range_text;
  // The default lets rows leave it out; it matters to the two DIM_LENGTH_PRECISION rows.
  int16_t dim_length_format = 0;
};

std::string number_text(double v) {
  char text[32];
  // Ten digits keep 99999.999 apart from 100000, which six digits would not. They also hide binary
  // rounding: 0.001 less 0.0001 prints as 0.0009, the text expected again in the message.
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

TEST(SettingsCheck, TakesBothEndsOfEveryRange) {
  const char* kLength = "> 0.0 and < 100000.0";
  const RangeCase cases[] = {
      {{"UPI"}, 0, false, std::nullopt, 0.0001, "INCHES, FEET, CM, MM, METERS or a positive number"},
      {{"GRID_SPACING", "DOT_RADIUS", "TRIANGLE_WIDTH", "RECTANGLE_HEIGHT", "RECTANGLE_WIDTH", "NOTE_HEIGHT",
        "DIM_TEXT_HEIGHT", "DIM_OVERSHOOT_LENGTH", "DIM_TAIL_LENGTH", "FLIP_TOLERANCE", "GAP_SIZE", "DIM_DOT_RADIUS",
        "DIM_BASE_SPACE", "NOTE_WIDTH", "NOTE_HORIZONTAL_SPACING", "NOTE_VERTICAL_SPACING", "MOUSEBUTTONS",
        "MESSAGE_LINE_MASK", "COMMAND_BAR_MASK", "TEXT_BOX_LIMIT"},
       0, false, 100000, 0.001, kLength},
      {{"PLOT_SHIFT_X", "PLOT_SHIFT_Y"}, -100000, true, 100000, 0.001, "> -100000.0 and < 100000.0"},
      {{"DISPLAY_WIDTH", "DISPLAY_HEIGHT"}, 0, true, 100000, 0.001, ">= 0.0 and < 100000.0"},
      {{"DIM_ANGLE_PRECISION"}, -3, true, 8, 1, ">= -3 and < 8"},
      {{"DIM_LENGTH_PRECISION"}, 0, true, 8, 1, ">= 0 and <= 8", 0},
      {{"DIM_LENGTH_PRECISION"}, 0, true, 10000, 1, ">= 0 and <= 10000", 1},
      {{"DIM_STANDARD"}, 1, true, 6, 1, ">= 1 and <= 6 or STAN., JIS, ISO, ISOE, ANSI, or IBM"},
      {{"GAP_CODE"}, 4, true, 6, 1, ">= 4 and <= 6 or NO GAP, SUBTRACT GAP, or ADD GAP"},
      {{"PLOT_STEP_SIZE"}, 0.001, true, 30, 0.0001, "> 0.001 and < 30"},
      {{"CURVE_QUALITY"}, 4, true, 1024, 1, "> 4. and < 1024"},
      {{"POINT_SIZE", "GRID_SIZE"}, 1, true, 32, 1, ">= 1 and <= 32"},
      {{"MAX_MODEL_SIZE"}, 1000, true, 65535, 1, ">= 1000 and <= 65535"},
      {{"ACCESS_MEMORY"}, 0, true, 16000, 1, ">= 0 and <= 16000"},
  };
  for (const RangeCase& c : cases) {
    struct Probe {
      double value;
      bool allowed;
    };
    // For UPI these are -0.0001 and 0, both refused, and 0.0001, which is allowed.
    std::vector<Probe> probes = {{c.low - c.step, false}, {c.low, c.low_allowed}, {c.low + c.step, true}};
    // A range without an upper end gets only the three low values. For POINT_SIZE this adds 31 and
    // 32 as allowed and 33 as refused.
    if (c.high) probes.insert(probes.end(), {{*c.high - c.step, true}, {*c.high, true}, {*c.high + c.step, false}});
    for (const char* key : c.keys) {
      for (const Probe& p : probes) {
        std::string value = number_text(p.value);
        SCOPED_TRACE(std::string(key) + "=" + value + " with length format " + std::to_string(c.dim_length_format));
        // A new record for each value, so that the length format is the only thing that differs
        // from the defaults.
        SettingsRecord r = testing::default_settings();
        r.dim_length_format = c.dim_length_format;
        char message[SETTINGS_MESSAGE_SIZE] = "untouched";
        EXPECT_EQ(settings_check(key, value.c_str(), message, &r), p.allowed);
        if (!p.allowed) {
          // The message repeats the value as it was written, so the expected text is built from
          // the same string that was passed in.
          EXPECT_EQ(std::string(message), std::string(key) + ": value " + value + " must be " + c.range_text);
        }
      }
    }
  }
}

TEST(SettingsCheck, LongValuesStayInTheMessageBuffer) {
  // 2000 nines are far more than the message can hold and far above the limit of 16000, so the
  // value is refused and its text has to be cut.
  std::string value(2000, '9');
  // Sixteen spare bytes behind the official size, filled with a known letter, make a write past
  // the end visible without harm to other data.
  char message[SETTINGS_MESSAGE_SIZE + 16];
  std::memset(message, 'z', sizeof message);
  EXPECT_FALSE(settings_check("ACCESS_MEMORY", value.c_str(), message, nullptr));
  // The cut message uses the full size: all bytes but one for text, and the last for the
  // terminator.
  EXPECT_EQ(std::strlen(message), SETTINGS_MESSAGE_SIZE - 1);
  // The first byte beyond the official size must still hold the fill letter.
  EXPECT_EQ(message[SETTINGS_MESSAGE_SIZE], 'z');
}

}  // namespace
}  // namespace zarn
