#include "zarnstore/table_output.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "charset/code_page.h"
#include "charset/utf8.h"
#include "base/drawing_id.h"
#include "base/text_helpers.h"
#include "platform/host.h"

namespace zarn {

namespace {

std::string utf8_of(const std::string& text) { return convert_to_utf8(text, working_code_page); }

// An unknown level gives an empty text rather than an error; the row of model_fields still shows
// its number under access_level.
const char* access_text(int16_t access) {
  switch (access) {
    case ACCESS_RW: return "R/W";
    case ACCESS_PW: return "PW";
    case ACCESS_RO: return "RO";
    default: return "";
  }
}

// A field of fixed room need not hold a terminator when it is full. The
// column is a blank and the field, `width` characters as shown (a field
// is cut to its room first, as DRELLO's line does). Texts are appended to
// a string that holds the blank, never put in front of a temporary one:
// GCC 12 warns of an overlap (-Wrestrict) inside the insert that a literal
// before a temporary string makes.
template <size_t N>
std::string upper_column(const char* prefix, const char (&field)[N], size_t width) {
  char upper[N + 1] = {};
  std::memcpy(upper, field, N);
  upper_case_text(upper);
  const std::string text = std::string(prefix) + std::string(upper, strnlen(upper, width - std::strlen(prefix)));
  std::string column = " ";
  column += pad_to_shown_width(text, width);
  return column;
}

nlohmann::ordered_json json_row(const std::vector<std::string>& columns, const std::vector<Field>& row) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (size_t i = 0; i < columns.size(); ++i) {
    const Field& f = i < row.size() ? row[i] : Field{};
    if (const auto* n = std::get_if<int64_t>(&f)) {
      object[columns[i]] = *n;
    } else if (const auto* t = std::get_if<std::string>(&f)) {
      object[columns[i]] = utf8_of(*t);
    } else {
      object[columns[i]] = nullptr;
    }
  }
  return object;
}

std::string tsv_heading(const std::vector<std::string>& columns) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out += '\t';
    out += columns[i];
  }
  out += '\n';
  return out;
}

std::string tsv_row(const std::vector<std::string>& columns, const std::vector<Field>& row);

// Output is written in blocks of this many bytes.
constexpr size_t kOutputBlock = 64 * 1024;

}  // namespace

// *form is set even when the result is false (to json, as both were given), so callers must look
// at the result first.
bool output_form(const std::map<std::string, std::string>& options, OutputForm* form) {
  const bool json = options.count("--json") != 0;
  const bool tsv = options.count("--tsv") != 0;
  *form = json ? OutputForm::json : tsv ? OutputForm::tsv : OutputForm::lines;
  return !(json && tsv);
}

std::string tsv_field(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      // The backslash is doubled so that escapes can be read back without doubt: a real tab comes
      // out as \t, while a backslash followed by the letter t comes out as \\t.
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += escape_control_bytes(std::string_view(&c, 1)); break;
    }
  }
  return out;
}

namespace {

std::string tsv_row(const std::vector<std::string>& columns, const std::vector<Field>& row) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out += '\t';
    const Field& f = i < row.size() ? row[i] : Field{};
    if (const auto* n = std::get_if<int64_t>(&f)) {
      out += std::to_string(*n);
    } else if (const auto* t = std::get_if<std::string>(&f)) {
      out += tsv_field(utf8_of(*t));
    }
  }
  out += '\n';
  return out;
}

}  // namespace

std::string json_text(std::string_view text) { return convert_to_utf8(text, working_code_page); }

std::string json_document_text(const nlohmann::json& document) {
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Table::json_text() const {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const std::vector<Field>& row : rows_) array.push_back(json_row(columns_, row));
  // Every text is UTF-8 by now; the handler only keeps the dump from throwing.
  return array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string Table::tsv_text() const {
  std::string out = tsv_heading(columns_);
  for (const std::vector<Field>& row : rows_) out += tsv_row(columns_, row);
  return out;
}

void Table::write(OutputForm form) const {
  // Every form but json is written as TSV, so Listing::write must deal with lines before it calls
  // this.
  host().write_console(ConsoleStream::out, form == OutputForm::json ? json_text() : tsv_text());
}

void Listing::write() const {
  if (form_ != OutputForm::lines) {
    table_.write(form_);
    return;
  }
  const LineWriter out;
  for (const std::string& line : lines_) out.line(line);
}

LineWriter::LineWriter() : utf8_(host().locale_is_utf8()) {}

std::string LineWriter::shown(std::string_view text) const {
  return shown_name(text, working_code_page, utf8_);
}

void LineWriter::line(std::string_view text) const { host().write_console(ConsoleStream::out, shown(text) + "\n"); }

StreamedListing::StreamedListing(OutputForm form, std::vector<std::string> columns)
    : form_(form), columns_(std::move(columns)) {
  if (form_ == OutputForm::tsv) put(tsv_heading(columns_));
}

void StreamedListing::add_line(std::string_view line) {
  put(writer_.shown(line));
  put("\n");
}

void StreamedListing::add_row(const std::vector<Field>& row) {
  if (form_ == OutputForm::tsv) {
    put(tsv_row(columns_, row));
    return;
  }
  // As Table's array, one object at a time: each of its lines indented by
  // two more blanks, the objects separated by a comma.
  const std::string object = json_row(columns_, row).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  put(any_row_ ? ",\n  " : "[\n  ");
  for (const char c : object) {
    if (c == '\n') {
      put("\n  ");
    } else {
      pending_ += c;
    }
  }
  any_row_ = true;
  put("");
}

void StreamedListing::put(std::string_view text) {
  pending_ += text;
  if (pending_.size() < kOutputBlock) return;
  host().write_console(ConsoleStream::out, pending_);
  pending_.clear();
}

void StreamedListing::finish() {
  if (form_ == OutputForm::json) pending_ += any_row_ ? "\n]\n" : "[]\n";
  if (!pending_.empty()) host().write_console(ConsoleStream::out, pending_);
  pending_.clear();
}

std::string model_name_text(const DrawingIdLayout& layout, const ModelEntry& model) {
  char fields[kDrawingIdTextRoom] = {};
  format_drawing_id(layout, model.name, fields);
  std::string out;
  std::string field;
  // The loop has no end condition because the terminator must first close the last field as a
  // comma does. "NUT  ,   " becomes "NUT," and then "NUT", while an empty field between two others
  // keeps its comma.
  for (const char* p = fields;; ++p) {
    if (*p == ',' || *p == '\0') {
      while (!field.empty() && field.back() == ' ') field.pop_back();
      out += field;
      field.clear();
      if (*p == '\0') break;
      out += ',';
    } else {
      field += *p;
    }
  }
  while (!out.empty() && out.back() == ',') out.pop_back();  // empty last fields
  return out;
}

std::string model_line_text(const DrawingIdLayout& layout, const ModelEntry& model) {
  std::string line;
  line += model.p_flag == 1 ? "P " : "  ";
  line += model.o_flag == 1 ? "O " : "  ";
  char access[4];
  std::snprintf(access, sizeof access, "%-3s", access_text(model.access));
  line += access;
  // Every column is padded by its width as shown, so that an escaped byte
  // in a name does not push the columns after it out of line.
  line += upper_column("", model.location.drive, 2);
  line += upper_column("", model.location.group, 4);
  line += upper_column("", model.location.user, 6);
  char name[kDrawingIdLength + 1] = {};
  std::memcpy(name, model.name, kDrawingIdLength);
  upper_case_text(name);
  line += ' ';
  line += format_drawing_id_shown(layout, name);
  line += upper_column("QV", model.key, 8);
  return line;
}

std::vector<std::string> model_columns() {
  return {"name", "name_hex", "key", "drive", "group", "user", "p_flag", "o_flag", "access_level", "access"};
}

std::string stored_name_hex(const ModelEntry& model) {
  // The name's bytes as the store keeps them: converted back from the
  // working code page, as writing the model would convert them.
  char stored[kDrawingIdLength + 1] = {};
  // The conversion works in place, so it is done on a copy.
  std::memcpy(stored, model.name, kDrawingIdLength);
  convert_code_page(working_code_page, CP_STORE, stored, kDrawingIdLength);
  std::string hex;
  for (int i = 0; i < kDrawingIdLength; ++i) {
    char two[3];
    // Without the cast a byte above 7f would be negative where char is signed, print as ffffffe1
    // for e1, and be cut to ff by the small buffer.
    std::snprintf(two, sizeof two, "%02x", static_cast<uint8_t>(stored[i]));
    hex += two;
  }
  return hex;
}

// The name appears twice on purpose: the text drops padding and empty last fields, while the hex
// keeps every byte. The sizes are passed because a full field may have no terminator.
std::vector<Field> model_fields(const DrawingIdLayout& layout, const ModelEntry& model) {
  return {model_name_text(layout, model),
          stored_name_hex(model),
          field_without_trailing_blanks(model.key, sizeof model.key),
          field_without_trailing_blanks(model.location.drive, sizeof model.location.drive),
          field_without_trailing_blanks(model.location.group, sizeof model.location.group),
          field_without_trailing_blanks(model.location.user, sizeof model.location.user),
          int64_t{model.p_flag},
          int64_t{model.o_flag},
          int64_t{model.access},
          std::string(access_text(model.access))};
}

}  // namespace zarn
