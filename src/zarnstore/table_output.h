// What the listing subcommands print, in one of three forms: lines for a
// person (names in UTF-8 when the locale's character set is UTF-8, control
// bytes escaped), one JSON document (--json) or tab-separated rows (--tsv).
// Texts handed in are in the working code page, as the store's operations
// give names; the machine forms always carry them in UTF-8.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/drawing_id.h"
#include "store/model_entry.h"

namespace zarn {

enum class OutputForm { lines, json, tsv };

// The options that choose the form, for a subcommand's flag options.
inline const std::vector<std::string> kOutputFormOptions = {"--json", "--tsv"};

// The form the options ask for. False when both are given.
bool output_form(const std::map<std::string, std::string>& options, OutputForm* form);

// A value of one field: none (JSON null, an empty TSV field), a number or
// a text in the working code page.
using Field = std::variant<std::monostate, int64_t, std::string>;

// A value of a tab-separated row: backslash, tab, line feed and carriage
// return as \\ \t \n \r, every other control byte as \xNN.
std::string tsv_field(std::string_view text);

// A text of the working code page as a JSON string takes it: UTF-8, each
// byte converted as the code page reads it, as every name in zarnstore's
// JSON is. A byte that is no UTF-8 (0xFF, a lone continuation byte) thus
// becomes the page's character, never a failure; control bytes are left to
// the JSON writer, which escapes them (\u001b).
std::string json_text(std::string_view text);
// A document as JSON text, indented by 2. A text that is still not UTF-8
// has its bytes replaced by U+FFFD: the dump never throws.
std::string json_document_text(const nlohmann::json& document);

// Rows of named fields, every row with one field per column.
class Table {
 public:
  explicit Table(std::vector<std::string> columns) : columns_(std::move(columns)) {}
  void add_row(std::vector<Field> fields) { rows_.push_back(std::move(fields)); }
  bool empty() const { return rows_.empty(); }

  // An array of objects, keys in column order, and a line end.
  std::string json_text() const;
  // The column names, then one line per row, each value as tsv_field.
  std::string tsv_text() const;
  // The JSON or TSV text on standard output.
  void write(OutputForm form) const;

 private:
  std::vector<std::string> columns_;
  std::vector<std::vector<Field>> rows_;
};

// The rows of a listing in the form asked for: a Table for --json and
// --tsv, else one line each for a person. Only the form asked for is made
// of each row.
class Listing {
 public:
  Listing(OutputForm form, std::vector<std::string> columns) : form_(form), table_(std::move(columns)) {}
  // One row: fields() gives its fields, line() its line.
  template <typename Fields, typename Line>
  void add(Fields fields, Line line) {
    if (form_ == OutputForm::lines) {
      lines_.push_back(line());
    } else {
      table_.add_row(fields());
    }
  }
  // A line for a person that is no row (a heading, a total); none in a table.
  void add_line(std::string line) {
    if (form_ == OutputForm::lines) lines_.push_back(std::move(line));
  }
  // The table on standard output, or the lines through a LineWriter.
  void write() const;

 private:
  OutputForm form_;
  Table table_;
  std::vector<std::string> lines_;
};

// Writes lines for a person on standard output. The locale is asked once.
class LineWriter {
 public:
  LineWriter();
  // The text and a line end.
  void line(std::string_view text) const;
  // The text as it is shown: converted to UTF-8 when the locale's character
  // set is UTF-8, else its bytes as they are; control bytes escaped in both.
  std::string shown(std::string_view text) const;

 private:
  bool utf8_;
};

// The rows of a listing written as they come, in the form asked for, in
// blocks of a fixed size: the memory stays bounded whatever the number of
// rows (a history of any length). The text is the same as a Listing's.
class StreamedListing {
 public:
  StreamedListing(OutputForm form, std::vector<std::string> columns);
  // One row: fields() gives its fields, line() its line for a person (shown
  // as LineWriter::line shows it).
  template <typename Fields, typename Line>
  void add(Fields fields, Line line) {
    if (form_ == OutputForm::lines) {
      add_line(line());
    } else {
      add_row(fields());
    }
  }
  // What is left, with the end of a JSON document.
  void finish();

 private:
  void add_line(std::string_view line);
  void add_row(const std::vector<Field>& row);
  void put(std::string_view text);

  OutputForm form_;
  std::vector<std::string> columns_;
  LineWriter writer_;
  std::string pending_;
  bool any_row_ = false;
};

// A model's name as the fields of `layout`, each without its padding, and
// without empty last fields: PART-A,0001; NUT.
std::string model_name_text(const DrawingIdLayout& layout, const ModelEntry& model);

// A model's result line as DRELLO prints it (flags and access level, drive,
// group, user, name fields, key), without its line end.
std::string model_line_text(const DrawingIdLayout& layout, const ModelEntry& model);

// The columns of a model's fields and its row: the name as text and its 20
// bytes in the store's own set in hex (name_hex).
// The 20 bytes of a model's name as the store's files hold them, in
// lower-case hex.
std::string stored_name_hex(const ModelEntry& model);

std::vector<std::string> model_columns();
std::vector<Field> model_fields(const DrawingIdLayout& layout, const ModelEntry& model);

}  // namespace zarn
