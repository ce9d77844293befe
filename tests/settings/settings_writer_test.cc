/*
 * Exercises writing, updating and reading zarn.ini, in the current folder and in the system folder
 * of drive C. Each test builds a SettingsTestEnv before its first settings file call, because that
 * is what turns both places into temporary folders. Files are compared as raw bytes, against a
 * stored fixture or by searching for whole lines, while records are compared through
 * dump_settings. Round trips go from settings_apply to settings_write_file, then through read_back
 * into a new record. Most failure cases also pin the exact error text, which the environment
 * collects.
 */
#include "settings/settings_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "settings/product_paths.h"
#include "settings/settings_reader.h"
#include "settings/settings_text.h"
#include "settings_test_env.h"

namespace zarn {
namespace {

using testing::default_settings;
using testing::dump_settings;
using testing::read_host_file;
using testing::SettingsTestEnv;
using testing::write_host_file;

// The bytes are kept as they are, so carriage returns stay visible to the comparisons.
std::string file_text(const std::string& host_path) {
  std::vector<uint8_t> bytes = read_host_file(host_path);
  return std::string(bytes.begin(), bytes.end());
}

// The settings file the writer gives for the defaults, made by hand from its
// table of lines.
std::string defaults_fixture() { return file_text(ZARN_SOURCE_DIR "/tests/settings/data/defaults.ini"); }

std::string replace_line(std::string text, const std::string& from, const std::string& to) {
  // The line ends on both sides make only a whole line match, so "upi=1.000000" can't hit the tail
  // of a longer key. The two added in the replace step over the leading carriage return and line
  // feed. When the line is absent the test fails and the text comes back unchanged.
  size_t at = text.find("\r\n" + from + "\r\n");
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at + 2, from.size(), to);
  return text;
}

SettingsRecord read_back(SettingsTestEnv& env, const std::string& text) {
  write_host_file(env.current_ini(), text);
  // It starts from zeros and not from the defaults, so a default value found in the result was put
  // there by settings_load.
  SettingsRecord r{};
  char path[PRODUCT_PATH_SIZE];
  EXPECT_TRUE(settings_load('C', path, &r));
  return r;
}

TEST(SettingsWriteFile, DefaultsByteForByte) {
  SettingsTestEnv env;
  SettingsRecord r = default_settings();
  char path[PRODUCT_PATH_SIZE];
  ASSERT_TRUE(settings_write_file(0, 'C', path, &r));
  EXPECT_STREQ(path, "zarn.ini");  // no file yet: made in the current folder
  std::string written = file_text(env.current_ini());
  EXPECT_EQ(written, defaults_fixture());
  // These 38 characters are a blank line (2), the header with its line end (15), the upi line with
  // its line end (14) and "view_co" (7). They pin the start of the file independently of the
  // fixture.
  EXPECT_EQ(written.substr(0, 38), "\r\n[qv_defaults]\r\nupi=1.000000\r\nview_co");
  EXPECT_EQ(env.errors(), "");
}

TEST(SettingsWriteFile, ReplacesTheFileItFinds) {
  SettingsTestEnv env;
  // The foreign section, the comment and the old upi value are all lost: a write replaces the
  // whole file and merges nothing.
  write_host_file(env.system_ini(), std::string("; old comment\n[other]\nkey=1\n[qv_defaults]\nupi=2\n"));
  SettingsRecord r = default_settings();
  char path[PRODUCT_PATH_SIZE];
  ASSERT_TRUE(settings_write_file(0, 'C', path, &r));
  // The path of a file that was found has a forward slash before its name, unlike the backslash in
  // the error text of FailuresAreReported.
  EXPECT_STREQ(path, "C:\\dravik\\sysDOS/zarn.ini");
  EXPECT_EQ(file_text(env.system_ini()), defaults_fixture());
  EXPECT_FALSE(testing::host_file_exists(env.current_ini()));
}

TEST(SettingsWriteFile, ListsAndWordsOfOtherValues) {
  SettingsTestEnv env;
  SettingsRecord r = default_settings();
  // Names come out in upper case and padded on the left to two characters, as do the widths, so
  // "x,4" becomes " X, 4" in the line checked below.
  ASSERT_TRUE(settings_apply("DRAWING_ID_FIELDS", "x,4,bb,16", r));
  ASSERT_TRUE(settings_apply("CHARACTER_SET_LIST", "437", r));
  // A number that has no word is written as the key with nothing after the equals sign, and the
  // write still succeeds. The same happens to the length format 7 and the grid type "?".
  r.dim_end_cond = 2;  // no word
  r.dim_length_format = 7;
  r.fkb_sidebar_placement = 4;
  set_text_field(r.point_type, sizeof r.point_type, "[]");
  set_text_field(r.grid_type, sizeof r.grid_type, "?");
  set_text_field(r.drawing_id_set_field, sizeof r.drawing_id_set_field, "bb");
  r.view_convention = 1;
  r.display_arrow_scale = 2;  // only 1 writes YES
  r.corner_file_flag = 2;     // any non-zero writes YES
  r.mousebuttons = 12;
  char path[PRODUCT_PATH_SIZE];
  ASSERT_TRUE(settings_write_file(0, 'C', path, &r));
  std::string text = file_text(env.current_ini());
  // The line ends around each text make it match whole lines only. The character_set_list entry
  // also pins the order, with drawing_id_fields directly after it.
  for (const char* line :
       {"\r\ndrawing_id_fields=\" X, 4,BB,16\"\r\n", "\r\ncharacter_set_list=437\r\ndrawing_id_fields=",
        "\r\ndim_end_cond=\r\n", "\r\ndim_length_format=\r\n", "\r\nfkb_sidebar_placement=bottom\r\n",
        "\r\npoint_type=box\r\n", "\r\ngrid_type=\r\n", "\r\ndrawing_id_set_field=BB\r\n",
        "\r\nview_convention=1ST\r\n", "\r\ndisplay_arrow_scale=NO\r\n", "\r\ncorner_file_flag=YES\r\n",
        "\r\nmousebuttons=12\r\n"}) {
    SCOPED_TRACE(line);
    EXPECT_NE(text.find(line), std::string::npos);
  }
  // A zero width in the first entry means an empty list, even though the second entry still holds
  // BB and 16. The key is then left out altogether instead of being written empty.
  r.drawing_id_fields[0].width = 0;
  ASSERT_TRUE(settings_write_file(0, 'C', path, &r));
  EXPECT_EQ(file_text(env.current_ini()).find("drawing_id_fields"), std::string::npos);
}

TEST(SettingsWriteFile, FailuresAreReported) {
  SettingsRecord r = default_settings();
  char path[PRODUCT_PATH_SIZE];
  {
    // Neither the current folder nor the system folder takes the file; the
    // path is the last one tried.
    SettingsTestEnv env;
    env.faulty().fail_opens_matching("zarn.ini");
    EXPECT_FALSE(settings_write_file(0, 'C', path, &r));
    EXPECT_EQ(env.errors(), "Can't open ini file for writing/update C:\\dravik\\sysDOS\\zarn.ini\n");
  }
  {
    // A file that does not take all its lines is not written.
    SettingsTestEnv env;
    // Here the open succeeds and the write falls short, yet the message is the same as for a
    // failed open. It names the current folder's file, so the system folder was not tried next.
    env.faulty().short_writes_matching("zarn.ini");
    EXPECT_FALSE(settings_write_file(0, 'C', path, &r));
    EXPECT_EQ(env.errors(), "Can't open ini file for writing/update zarn.ini\n");
  }
}

TEST(SettingsWriteFile, ANameThatIsNotARegularFileIsLeftAlone) {
  struct Case {
    const char* kind;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    bool (*make)(const std::string& path);
    mode_t type;
  };
  const Case cases[] = {
      // Opening a pipe to write or read would wait for the other end.
      {"named pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, S_IFIFO},
      {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, S_IFDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SettingsTestEnv env;
    ASSERT_TRUE(c.make(env.current_ini()));
    SettingsRecord r = default_settings();
    char path[PRODUCT_PATH_SIZE];
    EXPECT_FALSE(settings_write_file(0, 'C', path, &r));
    // An update refuses such a name with the same message as a full write, so the error text holds
    // the line twice.
    EXPECT_FALSE(settings_update_key('C', path, "MAX_MODEL_SIZE", "1000"));
    const std::string line = "settings file zarn.ini was not changed: it is not a regular file\n";
    EXPECT_EQ(env.errors(), line + line);
    struct stat st;
    // lstat looks at the entry itself and doesn't follow a link, so a pipe or folder swapped for
    // something else would show up in the type bits.
    ASSERT_EQ(::lstat(env.current_ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
  }
}

// Every key with a value other than its default.
const char* const kEveryKey[][2] = {
    {"UPI", "25.4"},
    {"VIEW_CONVENTION", "1ST"},
    {"GRID_SPACING", "1.5"},
    {"DOT_RADIUS", "0.25"},
    {"TRIANGLE_WIDTH", "2.125"},
    {"RECTANGLE_HEIGHT", "3.5"},
    {"RECTANGLE_WIDTH", "4.75"},
    {"NOTE_HEIGHT", "5.5"},
    {"DIM_TEXT_HEIGHT", "6.25"},
    {"DIM_OVERSHOOT_LENGTH", "7.5"},
    {"DIM_TAIL_LENGTH", "8.5"},
    {"FLIP_TOLERANCE", "9.25"},
    {"GAP_SIZE", "10.5"},
    {"DIM_DOT_RADIUS", "11.5"},
    {"NOTE_WIDTH", "12.5"},
    {"PLOT_SHIFT_X", "-13.5"},
    {"PLOT_SHIFT_Y", "14.25"},
    {"NOTE_HORIZONTAL_SPACING", "15.5"},
    {"NOTE_VERTICAL_SPACING", "16.5"},
    {"DIM_BASE_SPACE", "17.5"},
    {"PLOT_STEP_SIZE", "0.5"},
    {"CURVE_QUALITY", "64"},
    {"DIM_STANDARD", "4"},
    {"GAP_CODE", "6"},
    {"DIM_LEADING_ZERO", "NO"},
    {"DIM_TRAILING_ZERO", "NO"},
    {"CORNER_FILE_FLAG", "YES"},
    {"ZOL_FILE_FLAG", "YES"},
    {"BALLOON_FLAG", "YES"},
    {"MAINFRAME_COMPAT", "YES"},
    {"DISPLAY_ARROW_SCALE", "YES"},
    {"PERFORMANCE", "YES"},
    {"PLOT_LINE_MAP_MODE", "WEIGHT"},
    {"ARROW_SCALE_MODE", "NOSCALE"},
    {"MAX_MODEL_SIZE", "1000"},
    {"DIM_LENGTH_PRECISION", "5"},
    {"DIM_ANGLE_PRECISION", "-2"},
    {"ACCESS_MEMORY", "1600"},
    {"DIM_END_COND", "SLASHPLUS"},
    {"DRAWING_DRIVE", "D"},
    {"SYMBOL_DRIVE", "E"},
    {"STANDARD_DRIVE", "F"},
    {"DIM_LENGTH_FORMAT", "COMPACT"},
    {"DIM_ANGLE_FORMAT", "DECIMAL"},
    {"RASTER_PATH", "D:\\RASTERS\\"},
    {"ACCESS_PATH", "E:\\STORE\\"},
    {"ACCESS_LIST", "E:\\STORE\\ACCESS.LST"},
    {"CHARACTER_SET_LIST", "850"},
    {"PANEL_STYLE_RC_FILE", "Plain-Grey"},
    {"HOOPS_PICTURE", "x11/unix:0"},
    {"POINTER_PORT", "com2"},
    {"FKB_PORT", "com3"},
    {"DRAWING_ID_FIELDS", "AA,4,BB,6,CC,10"},
    {"DRAWING_ID_SET_FIELD", "CC"},
    {"PLOT_FORMAT_GROUP_USER", "D,grp,usr"},
    {"FKB_SIDEBAR_PLACEMENT", "TOP"},
    {"FKB_SIDEBAR_FORMAT", "ICONIC"},
    {"POINT_TYPE", "BOX"},
    {"GRID_TYPE", "PLUS"},
    {"POINT_SIZE", "2.5"},
    {"GRID_SIZE", "3.5"},
    {"MOUSEBUTTONS", "2"},
    {"MESSAGE_LINE_MASK", "3"},
    {"COMMAND_BAR_MASK", "5"},
    {"TEXT_BOX_LIMIT", "9"},
    {"DISPLAY_HEIGHT", "5.5"},
    {"DISPLAY_WIDTH", "6.5"},
};

TEST(SettingsWriteFile, EveryKeyReadsBackAsWritten) {
  // A key added to the table or taken from it stops the build until this count is changed too.
  static_assert(sizeof kEveryKey / sizeof kEveryKey[0] == 67);
  SettingsTestEnv env;
  SettingsRecord r = default_settings();
  const SettingsRecord defaults = r;
  // All values go into one record in table order. DRAWING_ID_FIELDS has to stay ahead of
  // DRAWING_ID_SET_FIELD, because CC is accepted only once the list names it.
  for (const auto& kv : kEveryKey) ASSERT_TRUE(settings_apply(kv[0], kv[1], r)) << kv[0];
  // Each value changed its field.
  for (const auto& kv : kEveryKey) {
    SCOPED_TRACE(kv[0]);
    // Each key starts again from the defaults, so a difference can't come from a key applied
    // earlier.
    SettingsRecord before = defaults;
    // The set field must name one of the fields.
    if (std::strcmp(kv[0], "DRAWING_ID_SET_FIELD") == 0) {
      // The list goes into the base record as well, which leaves the set field as the only
      // difference to be found.
      ASSERT_TRUE(settings_apply("DRAWING_ID_FIELDS", "AA,4,BB,6,CC,10", before));
    }
    SettingsRecord one = before;
    ASSERT_TRUE(settings_apply(kv[0], kv[1], one));
    // Without this check a key that settings_apply accepted but ignored would still pass the round
    // trip below, since both records would hold its default.
    EXPECT_NE(dump_settings(one), dump_settings(before));
  }
  char path[PRODUCT_PATH_SIZE];
  ASSERT_TRUE(settings_write_file(0, 'C', path, &r));
  SettingsRecord back = read_back(env, file_text(env.current_ini()));
  EXPECT_EQ(dump_settings(back), dump_settings(r));
  EXPECT_EQ(env.errors(), "");
}

TEST(SettingsWriteFile, AccessPathsReadBackUnchanged) {
  SettingsTestEnv env;
  struct Case {
    const char* path;
    const char* line;
  };
  // Quoted as it stands where that reads back; a closing backslash would
  // escape the closing quote, so such a path goes out as a plain word.
  const Case cases[] = {
      {"C:\\DRAVIK\\", "access_path=C:\\DRAVIK\\"},
      {"C:\\DRAVIK", "access_path=\"C:\\DRAVIK\""},
      {"C:\\A,B\\C", "access_path=\"C:\\A,B\\C\""},
      {"C:\\[x]\\", "access_path=C:\\[x]\\"},
      {"\\\\server\\share\\", "access_path=\\\\server\\share\\"},
      {"", "access_path=\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SettingsRecord r = default_settings();
    set_text_field(r.access_path, sizeof r.access_path, c.path);
    char path[PRODUCT_PATH_SIZE];
    ASSERT_TRUE(settings_write_file(0, 'C', path, &r));
    // All cases share one folder, and each write replaces the file left by the case before, so
    // this text belongs to the current path alone.
    std::string text = file_text(env.current_ini());
    EXPECT_NE(text.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos);
    SettingsRecord back = read_back(env, text);
    EXPECT_STREQ(back.access_path, c.path);
    // A second path field is compared too, to show that the quoting of access_path did not disturb
    // it.
    EXPECT_STREQ(back.access_list, r.access_list);
  }
}

TEST(SettingsUpdateKey, ChangesOneKeyAndKeepsTheRest) {
  SettingsTestEnv env;
  write_host_file(env.current_ini(), std::string("[qv_defaults]\nupi=25.4\ndim_standard=4\nunknown=1\n"));
  char path[PRODUCT_PATH_SIZE];
  // The update rewrites the file in full from the record it read. The three known values survive
  // in the writer's own form, upi=25.4 as upi=25.400000, while unknown=1 disappears and the
  // missing keys appear with their defaults.
  ASSERT_TRUE(settings_update_key('C', path, "MAX_MODEL_SIZE", "1000"));
  EXPECT_STREQ(path, "zarn.ini");
  // Lengths stay the inch defaults: the file gave no lengths.
  std::string want = defaults_fixture();
  want = replace_line(want, "upi=1.000000", "upi=25.400000");
  want = replace_line(want, "dim_standard=1", "dim_standard=4");
  want = replace_line(want, "max_model_size=-1", "max_model_size=1000");
  EXPECT_EQ(file_text(env.current_ini()), want);
}

TEST(SettingsUpdateKey, RefusesUnknownKeysAndMissingFiles) {
  SettingsTestEnv env;
  char path[PRODUCT_PATH_SIZE];
  // With no file in either folder an update fails and does not create one, unlike
  // settings_write_file.
  EXPECT_FALSE(settings_update_key('C', path, "UPI", "2"));
  EXPECT_FALSE(testing::host_file_exists(env.current_ini()));
  const std::string before = "[qv_defaults]\nupi=2\n";
  write_host_file(env.current_ini(), before);
  // Key names are matched by case: "upi" is refused although the table's key is "UPI" and the file
  // itself spells it in lower case. A refusal leaves the file's bytes as they were.
  for (const char* key : {"upi", "NO_SUCH_KEY"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(settings_update_key('C', path, key, "3"));
    EXPECT_EQ(file_text(env.current_ini()), before);
  }
}

TEST(SettingsReadKey, FetchesTheRawValueAfterTheHeader) {
  SettingsTestEnv env;
  write_host_file(env.system_ini(),
                  std::string("upi=99\n[qv_defaults]\nupi=25.4\nupi=3\nhoops_picture=\"a b\"\nlast=\n"));
  char value[256] = "unchanged";
  // A null record means the value is fetched and applied nowhere. Of the three upi lines, 99 is
  // skipped because it stands before the header, and 25.4 wins over 3 because it comes first after
  // it.
  EXPECT_EQ(settings_read_key('C', "UPI", value, nullptr), SettingsKeyRead::found);
  EXPECT_STREQ(value, "25.4");
  SettingsRecord r = default_settings();
  // With a record given, the buffer gets the whole unquoted value, while the field gets what
  // settings_apply makes of it.
  EXPECT_EQ(settings_read_key('C', "HOOPS_PICTURE", value, &r), SettingsKeyRead::found);
  EXPECT_STREQ(value, "a b");
  EXPECT_STREQ(r.hoops_picture, "a");  // applied: cut at its blank
  // A key outside the table is still fetched, not applied.
  EXPECT_EQ(settings_read_key('C', "LAST", value, &r), SettingsKeyRead::found);
  EXPECT_STREQ(value, "");
  // The previous read left the buffer empty, so it is filled again to show that a key not in the
  // file leaves it alone.
  std::strcpy(value, "unchanged");
  EXPECT_EQ(settings_read_key('C', "GRID_SPACING", value, &r), SettingsKeyRead::not_in_file);
  EXPECT_STREQ(value, "unchanged");
  // The f suffix matters: the float nearest to 0.3937 is not equal to the double 0.3937.
  EXPECT_EQ(r.grid_spacing, 0.3937f);
}

TEST(SettingsReadKey, MissingOrUnopenableFile) {
  SettingsTestEnv env;
  char value[256] = "unchanged";
  // An absent file is reported by the result alone, with no error text.
  EXPECT_EQ(settings_read_key('C', "UPI", value, nullptr), SettingsKeyRead::no_file);
  EXPECT_EQ(env.errors(), "");
  write_host_file(env.current_ini(), std::string("[qv_defaults]\nupi=2\n"));
  env.faulty().fail_opens_matching("zarn.ini");
  // A file that exists but can't be opened gives the same result as an absent one, so only the
  // error text tells them apart. The caller's buffer stays untouched in both cases.
  EXPECT_EQ(settings_read_key('C', "UPI", value, nullptr), SettingsKeyRead::no_file);
  EXPECT_EQ(env.errors(), "Can't open ini file zarn.ini\n");
  EXPECT_STREQ(value, "unchanged");
}

}  // namespace
}  // namespace zarn
