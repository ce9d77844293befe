// Whether a value is allowed for a key of the settings file, with the text
// that tells the user what the key takes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "settings/settings_record.h"

#include "base/text_helpers.h"
#include "settings/settings_number.h"
#include "settings/settings_reader.h"
#include "settings/settings_text.h"
#include "settings/settings_words.h"

namespace zarn {

namespace {

// Judges a value before it is stored, without changing the settings record, and words the refusal
// for the user. settings_check finds the key's row in a table, applies the row's rule to the
// value's first letter, whole word or number, and builds the message from the same row.
// settings_check_value starts with that test and then also refuses values the reader would cut
// short or take only in part. Some answers depend on the record passed in, so the length format
// and the drawing id field list must already be in it when the keys that rely on them are checked.
enum class Allowed {
  any,
  letters,           // first letter one of `letters`
  letters_or_range,  // first letter one of `letters`, or a number in [low, high]
  above_low,         // low < number <= high
  range,             // low <= number <= high
  upi,               // first letter I, F, M or C, or a number above 0
  dim_end_cond,      // one of the end condition words, whole
  drive,             // first letter A to Z, or "0"
  length_precision,  // 0 to 8 with the decimal format, to 10000 otherwise
};

// One key's rule. Which of letters, low and high count depends on allowed; the others are filled
// with nullptr or 0 and not read.
struct CheckEntry {
  const char* key;
  Allowed allowed;
  const char* letters;
  double low;
  double high;
  // Used only in the message, never in the test, so a changed limit has to be changed here as
  // well. Where it holds %d, the limit is put in when the message is built.
  const char* range_text;
};

constexpr const char* kLengthText = "> 0.0 and < 100000.0";
// The rows with this text list the letters YNO: the O lets in both ON and OFF, and the reader
// tells the two apart later.
constexpr const char* kFlagText = "YES, NO, ON, or OFF";

// Rows are found by name, so their order is free and need not follow the reader's key table.
const CheckEntry kChecks[] = {
    {"UPI", Allowed::upi, "IFMC", 0, 0, "INCHES, FEET, CM, MM, METERS or a positive number"},
    {"VIEW_CONVENTION", Allowed::letters, "13", 0, 0, "1ST or 3RD"},
    {"GRID_SPACING", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"DOT_RADIUS", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"TRIANGLE_WIDTH", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"RECTANGLE_HEIGHT", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"RECTANGLE_WIDTH", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"NOTE_HEIGHT", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"DIM_TEXT_HEIGHT", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"DIM_OVERSHOOT_LENGTH", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"DIM_TAIL_LENGTH", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"FLIP_TOLERANCE", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"GAP_SIZE", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"DIM_DOT_RADIUS", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"DIM_BASE_SPACE", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"NOTE_WIDTH", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"NOTE_HORIZONTAL_SPACING", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"NOTE_VERTICAL_SPACING", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"MOUSEBUTTONS", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"MESSAGE_LINE_MASK", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"COMMAND_BAR_MASK", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"TEXT_BOX_LIMIT", Allowed::above_low, nullptr, 0, 100000, kLengthText},
    {"PLOT_SHIFT_X", Allowed::range, nullptr, -100000, 100000, "> -100000.0 and < 100000.0"},
    {"PLOT_SHIFT_Y", Allowed::range, nullptr, -100000, 100000, "> -100000.0 and < 100000.0"},
    {"DISPLAY_WIDTH", Allowed::range, nullptr, 0, 100000, ">= 0.0 and < 100000.0"},
    {"DISPLAY_HEIGHT", Allowed::range, nullptr, 0, 100000, ">= 0.0 and < 100000.0"},
    {"BALLOON_FLAG", Allowed::letters, "YNO", 0, 0, kFlagText},
    {"MAINFRAME_COMPAT", Allowed::letters, "YNO", 0, 0, kFlagText},
    {"ZOL_FILE_FLAG", Allowed::letters, "YNO", 0, 0, kFlagText},
    {"CORNER_FILE_FLAG", Allowed::letters, "YNO", 0, 0, kFlagText},
    {"PERFORMANCE", Allowed::letters, "YNO", 0, 0, kFlagText},
    {"DISPLAY_ARROW_SCALE", Allowed::letters, "YNO", 0, 0, kFlagText},
    {"DIM_LEADING_ZERO", Allowed::letters, "YN", 0, 0, "YES or NO"},
    {"DIM_TRAILING_ZERO", Allowed::letters, "YN", 0, 0, "YES or NO"},
    {"DIM_LENGTH_FORMAT", Allowed::letters, "CMSD", 0, 0, "MINUS, COMPACT, SLASH, or DECIMAL"},
    {"DIM_ANGLE_FORMAT", Allowed::letters, "MD", 0, 0, "MINUS or DECIMAL"},
    {"DIM_ANGLE_PRECISION", Allowed::range, nullptr, -3, 8, ">= -3 and < 8"},
    {"DIM_LENGTH_PRECISION", Allowed::length_precision, nullptr, 0, 0, ">= 0 and <= %d"},
    {"DIM_STANDARD", Allowed::letters_or_range, "SJAI", 1, 6, ">= 1 and <= %d or STAN., JIS, ISO, ISOE, ANSI, or IBM"},
    {"RASTER_PATH", Allowed::any, nullptr, 0, 0, nullptr},
    {"ACCESS_PATH", Allowed::any, nullptr, 0, 0, nullptr},
    {"ACCESS_LIST", Allowed::any, nullptr, 0, 0, nullptr},
    {"CHARACTER_SET_LIST", Allowed::any, nullptr, 0, 0, nullptr},
    {"DRAWING_ID_FIELDS", Allowed::any, nullptr, 0, 0, nullptr},
    {"DRAWING_ID_SET_FIELD", Allowed::any, nullptr, 0, 0, nullptr},
    {"PLOT_FORMAT_GROUP_USER", Allowed::any, nullptr, 0, 0, nullptr},
    {"PANEL_STYLE_RC_FILE", Allowed::any, nullptr, 0, 0, nullptr},
    {"HOOPS_PICTURE", Allowed::any, nullptr, 0, 0, nullptr},
    {"POINTER_PORT", Allowed::any, nullptr, 0, 0, nullptr},
    {"FKB_PORT", Allowed::any, nullptr, 0, 0, nullptr},
    {"FKB_SIDEBAR_FORMAT", Allowed::letters, "TI", 0, 0, "TEXT, or ICONIC"},
    {"FKB_SIDEBAR_PLACEMENT", Allowed::letters, "RLOTB", 0, 0, "RIGHT, LEFT, TOP, BOTTOM, or OFF"},
    {"POINT_TYPE", Allowed::letters, "SXPCDB", 0, 0, "STAR, X, PLUS, CIRCLE, DOT, or BOX"},
    {"GRID_TYPE", Allowed::letters, "SXPCDB", 0, 0, "STAR, X, PLUS, CIRCLE, DOT, or BOX"},
    {"GAP_CODE", Allowed::letters_or_range, "NSA", 4, 6, ">= 4 and <= 6 or NO GAP, SUBTRACT GAP, or ADD GAP"},
    {"DIM_END_COND", Allowed::dim_end_cond, nullptr, 0, 0,
     "NONE,ARR.,45ARR.,60ARR.,DOT,DOTP.,SLASHP.,ANSIARR., or SLASH"},
    {"PLOT_LINE_MAP_MODE", Allowed::letters, "WC", 0, 0, "WEIGHT or COLOR"},
    {"ARROW_SCALE_MODE", Allowed::letters, "SN", 0, 0, "SCALE or NO SCALE"},
    {"PLOT_STEP_SIZE", Allowed::range, nullptr, 0.001, 30, "> 0.001 and < 30"},
    {"CURVE_QUALITY", Allowed::range, nullptr, 4, 1024, "> 4. and < 1024"},
    {"POINT_SIZE", Allowed::range, nullptr, 1, 32, ">= 1 and <= 32"},
    {"GRID_SIZE", Allowed::range, nullptr, 1, 32, ">= 1 and <= 32"},
    {"MAX_MODEL_SIZE", Allowed::range, nullptr, 1000, 65535, ">= 1000 and <= 65535"},
    {"ACCESS_MEMORY", Allowed::range, nullptr, 0, 16000, ">= 0 and <= 16000"},
    {"DRAWING_DRIVE", Allowed::drive, nullptr, 0, 0, "A-Z or 0 for the current drive"},
    {"SYMBOL_DRIVE", Allowed::drive, nullptr, 0, 0, "A-Z or 0 for the current drive"},
    {"STANDARD_DRIVE", Allowed::drive, nullptr, 0, 0, "A-Z or 0 for the current drive"},
};

// Equal counts do not prove equal names, which is why settings_check looks a key up in both
// tables.
static_assert(sizeof kChecks / sizeof kChecks[0] == 67);

// Matches the whole key in its exact case. The key must not be null, as strcmp reads it at once;
// the caller tests that.
const CheckEntry* find_check(const char* key) {
  for (const CheckEntry& c : kChecks) {
    if (std::strcmp(c.key, key) == 0) return &c;
  }
  return nullptr;
}

// The empty value has no first letter: it matches no letter list.
bool first_letter_in(char first, const char* letters) { return first != '\0' && std::strchr(letters, first); }

// Without a record the decimal limit of 8 applies, the stricter of the two. A precision of 64 is
// thus allowed once the record holds a MINUS, SLASH or COMPACT format, and refused under DECIMAL.
int length_precision_limit(const SettingsRecord* record) {
  return (!record || record->dim_length_format == 0) ? 8 : 10000;
}

// upper and number are two readings of the same text, both prepared by the caller; each rule picks
// the one it needs.
bool is_allowed(const CheckEntry& c, const std::string& upper, double number, const SettingsRecord* record) {
  char first = upper.empty() ? '\0' : upper[0];
  switch (c.allowed) {
    case Allowed::any:
      // These are free texts; their lengths and lists are judged in settings_check_value.
      return true;
    case Allowed::letters:
      // The rest of the word is not looked at: "Y", "YES" and "YELLOW" are all the same answer.
      return first_letter_in(first, c.letters);
    case Allowed::letters_or_range:
      // Either form will do: for DIM_STANDARD "JIS" passes by its letter and "4" by lying within 1
      // to 6.
      return first_letter_in(first, c.letters) || (number >= c.low && number <= c.high);
    case Allowed::above_low:
      // The low end is shut out here and let in by the next rule: 0 is refused for GRID_SPACING
      // but allowed for DISPLAY_WIDTH.
      return number > c.low && number <= c.high;
    case Allowed::range:
      return number >= c.low && number <= c.high;
    case Allowed::upi:
      return first_letter_in(first, c.letters) || number > 0;
    case Allowed::dim_end_cond:
      // Asks the same lookup the reader uses, so a word allowed here is one the reader finds a
      // code for.
      return dim_end_cond_code(upper).has_value();
    case Allowed::drive:
      // Only the first character counts, so "C:" passes as C. The 0 is the digit character, not an
      // empty value.
      return (first >= 'A' && first <= 'Z') || first == '0';
    case Allowed::length_precision:
      return number >= 0 && number <= length_precision_limit(record);
  }
  // Each rule returns from the switch. With no default there, a compiler can warn when a new rule
  // is left without a case.
  return false;
}

std::string range_text(const CheckEntry& c, const SettingsRecord* record) {
  switch (c.allowed) {
    case Allowed::length_precision:
      // The %d in the text becomes 8 or 10000, by the same function that made the decision, so the
      // message names the limit actually applied.
      return format_text(c.range_text, length_precision_limit(record));
    case Allowed::letters_or_range:
      // Only the dimensioning standard's text carries its upper end.
      return std::strchr(c.range_text, '%') ? format_text(c.range_text, static_cast<int>(c.high)) : c.range_text;
    default:
      // The rows of Allowed::any have no text, and a null pointer must not become a std::string.
      // They do not get here, because that rule refuses nothing and this function runs only after
      // a refusal.
      return c.range_text;
  }
}

void put_message(char* message, const std::string& text) {
  // A caller that wants only the answer passes null. Otherwise the buffer must hold
  // SETTINGS_MESSAGE_SIZE bytes; a longer text is cut to fit with its terminator.
  if (message) std::snprintf(message, SETTINGS_MESSAGE_SIZE, "%s", text.c_str());
}

}  // namespace

// The message is written only when the answer is false; on true the buffer keeps what it held.
bool settings_check(const char* key, const char* value, char* message, const SettingsRecord* record) {
  const CheckEntry* check = key ? find_check(key) : nullptr;
  // A key has to have a rule here and an entry in the reader's table, so that nothing is approved
  // that settings_apply would not take.
  if (!check || !find_settings_key(key)) {
    put_message(message, format_text("field %s not supported", key ? key : ""));
    return false;
  }
  // A null value is judged as the empty text, which still passes for the free text keys.
  const char* raw = value ? value : "";
  std::string upper = upper_case(raw);
  if (is_allowed(*check, upper, read_number(raw), record)) return true;
  // For GRID_SPACING with 0 this reads "GRID_SPACING: value 0 must be > 0.0 and < 100000.0". The
  // value is shown as typed, not in capitals.
  put_message(message, format_text("%s: value %s must be %s", key, raw, range_text(*check, record).c_str()));
  return false;
}

namespace {

// The room of each text key's field less its terminator: what the reader
// keeps of a value; it cuts a longer one without a word.
struct TextRoom {
  const char* key;
  size_t characters;
};

// sizeof on the member needs no record object and follows the field when its size changes. The
// group and user of PLOT_FORMAT_GROUP_USER are measured in settings_check_value instead, since
// they are only parts of a value.
const TextRoom kTextRooms[] = {
    {"RASTER_PATH", sizeof SettingsRecord::raster_path - 1},
    {"ACCESS_PATH", sizeof SettingsRecord::access_path - 1},
    {"ACCESS_LIST", sizeof SettingsRecord::access_list - 1},
    {"CHARACTER_SET_LIST", sizeof SettingsRecord::character_set_list - 1},
    {"PANEL_STYLE_RC_FILE", sizeof SettingsRecord::panel_style_rc_file - 1},
    {"HOOPS_PICTURE", sizeof SettingsRecord::hoops_picture - 1},
    {"POINTER_PORT", sizeof SettingsRecord::pointer_port - 1},
    {"FKB_PORT", sizeof SettingsRecord::fkb_port - 1},
    {"DRAWING_ID_SET_FIELD", sizeof SettingsRecord::drawing_id_set_field - 1},
};

// "" when the field list is one the reader takes as it stands; else why not.
std::string field_list_problem(const std::string& upper) {
  const std::vector<std::string> pieces = comma_pieces(upper);
  if (pieces.empty()) return "holds no field";
  // Adding 1 before halving counts a last name without a width as a field too: 17 pieces make 9
  // fields, one more than the reader keeps.
  if ((pieces.size() + 1) / 2 > DRAWING_ID_FIELD_COUNT) {
    return format_text("has %zu fields; at most %d are read", (pieces.size() + 1) / 2, DRAWING_ID_FIELD_COUNT);
  }
  int total = 0;
  // Even pieces are names and odd ones widths. The first problem found ends the search, so the
  // user is told of one at a time.
  for (size_t i = 0; i < pieces.size(); i += 2) {
    const std::string& name = pieces[i];
    if (name.size() > 2) return format_text("has the field name %s; a name has 1 or 2 characters", name.c_str());
    if (name.find(' ') != std::string::npos) return format_text("has the field name '%s' with a blank", name.c_str());
    // Must come before the width is fetched, since an odd number of pieces leaves the last name
    // with nothing behind it.
    if (i + 1 == pieces.size()) return format_text("gives field %s no width", name.c_str());
    const std::string& width = pieces[i + 1];
    // Blanks in front of the width are skipped, so " 8" is taken as 8.
    const size_t digits = width.find_first_not_of(' ');
    // A minus sign would also fail the digit test below; testing it first gives the user the more
    // exact message.
    if (digits != std::string::npos && width[digits] == '-') {
      return format_text("gives field %s the negative width %s", name.c_str(), width.c_str() + digits);
    }
    // The first half covers a width of blanks alone and keeps npos from being used as a start
    // position. From the first digit on, only digits may follow, so "8A" is refused.
    if (digits == std::string::npos || width.find_first_not_of("0123456789", digits) != std::string::npos) {
      return format_text("gives field %s the width %s, which is not a number", name.c_str(), width.c_str());
    }
    const int w = std::atoi(width.c_str() + digits);
    // 0 is refused because the reader treats a width of 0 as the end of the list, and the fields
    // behind it would be lost.
    if (w == 0 || w > kDrawingIdLength) {
      return format_text("gives field %s the width %d; a width is 1 to %d", name.c_str(), w, kDrawingIdLength);
    }
    total += w;
  }
  // Each width may fit while the sum does not: 8, 8 and 6 make 22, two more than the identifier's
  // 20.
  if (total > kDrawingIdLength) {
    return format_text("is %d characters wide; the drawing identifier has %d", total, kDrawingIdLength);
  }
  return "";
}

}  // namespace

// The tests run in turn and each is skipped once problem holds a text, so the message tells the
// first thing wrong. A plain settings_check comes first, and its message stands when it refuses.
bool settings_check_value(const char* key, const char* value, char* message, const SettingsRecord* record) {
  const char* raw = value ? value : "";
  // A null key becomes the empty text, so the comparisons below are valid; settings_check then
  // refuses it as not supported.
  const std::string k = key ? key : "";
  // -1 lies outside the key's range of 1000 to 65535, so it has to be let through before
  // settings_check sees it.
  if (k == "MAX_MODEL_SIZE" && read_number(raw) == -1) return true;
  if (!settings_check(key, value, message, record)) return false;
  const std::string upper = upper_case(raw);
  std::string problem;
  for (const TextRoom& room : kTextRooms) {
    // Measured on the text as typed, blanks included, even for keys whose value the reader ends at
    // the first blank.
    if (k == room.key && std::strlen(raw) > room.characters) {
      problem = format_text("is %zu characters long; the settings hold at most %zu", std::strlen(raw), room.characters);
    }
  }
  if (problem.empty() && k == "DRAWING_ID_FIELDS") problem = field_list_problem(upper);
  if (problem.empty() && k == "PLOT_FORMAT_GROUP_USER") {
    // The group and the user are kept up to their first blank, in fields
    // of 7 and 15 characters.
    const std::vector<std::string> pieces = comma_pieces(raw);
    // Starts at piece 1: piece 0 is the drive, of which the reader keeps one character whatever
    // its length.
    const struct {
      size_t piece;
      const char* what;
      size_t room;
    } parts[] = {{1, "group", sizeof SettingsRecord::plot_format_group - 1},
                 {2, "user", sizeof SettingsRecord::plot_format_user - 1}};
    for (const auto& part : parts) {
      // A missing group or user is no problem, as the reader then leaves that field alone.
      if (!problem.empty() || part.piece >= pieces.size()) continue;
      // Without a blank, find gives npos and substr keeps the whole piece. "GROUP1 LONGTEXT"
      // counts as 6 characters and fits the group's 7, while "ENGINEERING" has 11 and is refused.
      const std::string kept = pieces[part.piece].substr(0, pieces[part.piece].find(' '));
      if (kept.size() > part.room) {
        problem = format_text("gives the %s %s of %zu characters; the settings hold at most %zu", part.what,
                              kept.c_str(), kept.size(), part.room);
      }
    }
  }
  // The field names are known only from the record, so without one the name is accepted unseen.
  // The list must be the one the name is meant for: a new DRAWING_ID_FIELDS has to be applied
  // first.
  if (problem.empty() && k == "DRAWING_ID_SET_FIELD" && record) {
    bool named = false;
    // Stops at the end mark like the reader does, so a name left behind in an entry of width 0
    // does not count.
    for (int i = 0; i < DRAWING_ID_FIELD_COUNT && record->drawing_id_fields[i].width != 0; ++i) {
      named = named || upper == record->drawing_id_fields[i].name;
    }
    if (!named) problem = "names no drawing id field";
  }
  if (problem.empty()) return true;
  // Each problem text starts with a verb so that it reads on from the value, as in
  // "DRAWING_ID_FIELDS: value A,0 gives field A the width 0; a width is 1 to 20".
  put_message(message, format_text("%s: value %s %s", key, raw, problem.c_str()));
  return false;
}

}  // namespace zarn
