#include "settings/ini_scanner.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/text_helpers.h"
#include "platform/host.h"
#include "platform/text_file.h"
#include "settings/settings_number.h"

namespace zarn {

namespace {

constexpr size_t kLineSize = 256;  // a physical line is read up to 255 characters
constexpr int kEnd = -1;

bool starts_word(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '\\';
}

// A word ends at "=", ";", ",", TAB or the end of a line. The kinds name
// only "=", ";", "," and the line end; a TAB is taken as blank space that
// ends the word, so it gives TOK_END like a line end: KEY<TAB>=VALUE then
// pairs KEY with VALUE, and a value followed by a TAB keeps only the text
// before the TAB (what follows is a token of its own).
std::optional<IniTokenKind> terminator_kind(int c) {
  switch (c) {
    case '=':
      return TOK_ASSIGN;
    case ',':
      return TOK_COMMA;
    case ';':
    case '\n':
    case '\t':
      return TOK_END;
    default:
      return std::nullopt;
  }
}

}  // namespace

// The token being built; characters past the callers' buffers are dropped.
struct IniScanner::Token {
  std::string raw;
  void add(int c) {
    if (raw.size() < INI_TOKEN_SIZE - 1) raw += static_cast<char>(c);
  }
};

namespace {

void deliver(const std::string& text, bool word, char* upper, char* raw, int16_t* length, double* number) {
  if (raw) std::memcpy(raw, text.c_str(), text.size() + 1);
  if (upper) {
    const std::string upper_text = upper_case(text);
    std::memcpy(upper, upper_text.c_str(), upper_text.size() + 1);
  }
  if (length) *length = static_cast<int16_t>(text.size());
  if (number) *number = word ? read_number(text.c_str()) : 0.0;
}

}  // namespace

IniScanner::IniScanner() = default;

IniScanner::~IniScanner() { close(); }

// Reads the next physical line (with its "\n") or a 255-character piece of
// a longer one; false when the file has no more characters.
bool IniScanner::read_line() {
  size_t n = 0;
  while (n < kLineSize - 1) {
    int c = reader_->get();
    if (c == kEnd) break;
    line_[n++] = static_cast<uint8_t>(c);
    if (c == '\n') break;
  }
  line_length_ = n;
  position_ = 0;
  return n > 0;
}

// The next character, reading on into the next line when this one is used
// up; kEnd when the file is exhausted.
int IniScanner::next_char() {
  while (position_ >= line_length_) {
    if (!read_line()) return kEnd;
    ++line_number_;
  }
  return line_[position_++];
}

bool IniScanner::in_comment_line() const { return line_length_ > 0 && (line_[0] == ';' || line_[0] == '#'); }

// Reads up to the next terminator and returns its kind, or TOK_EOF when the
// file ends first; what stands before it goes into `t`, or is passed over
// when `t` is null. After a word's first character this is the rest of it.
IniTokenKind IniScanner::scan_to_terminator(Token* t) {
  for (;;) {
    int c = next_char();
    if (c == kEnd) return TOK_EOF;
    if (std::optional<IniTokenKind> kind = terminator_kind(c)) return *kind;
    if (t) t->add(c);
  }
}

// A quoted text or a bracketed header after its opening character.
IniTokenKind IniScanner::scan_quoted(Token& t, int opening) {
  const int closing = opening == '[' ? ']' : '"';
  if (opening == '[') t.add('[');
  for (;;) {
    int c = next_char();
    if (c == kEnd) return TOK_EOF;
    if (c == closing) break;
    if (c == '\\') {
      int escaped = next_char();
      if (escaped == kEnd) return TOK_EOF;
      if (escaped != '"' && escaped != '[' && escaped != ']') t.add('\\');
      t.add(escaped);
      continue;
    }
    t.add(c);  // line ends inside the quotes are part of the text
  }
  if (closing == ']') t.add(']');
  // Whatever stands between the closing character and the terminator is
  // passed over.
  return scan_to_terminator(nullptr);
}

IniTokenKind IniScanner::next(IniPosition* position, char* upper, char* raw, int16_t* length, double* number) {
  deliver("", false, upper, raw, length, number);
  if (!open_) return TOK_EOF;
  Token t;
  IniTokenKind kind = TOK_EOF;
  bool word = false;
  for (;;) {
    int c = next_char();
    if (c == kEnd) break;
    if (in_comment_line()) continue;
    if (c == ',') {
      kind = TOK_COMMA;
      break;
    }
    if (starts_word(c)) {
      word = true;
      t.add(c);
      kind = scan_to_terminator(&t);
      break;
    }
    if (c == '"' || c == '[') {
      kind = scan_quoted(t, c);
      break;
    }
    // Blanks, TABs, "=", ";", line ends and any other character: passed over.
  }
  if (position) {
    position->line = static_cast<int16_t>(line_number_);
    position->column = static_cast<int16_t>(position_);
  }
  // A token cut off by the end of the file is not delivered.
  if (kind != TOK_EOF) deliver(t.raw, word, upper, raw, length, number);
  return kind;
}

void IniScanner::close() {
  if (!open_) return;
  reader_.reset();
  file_.close();
  line_.reset();
  open_ = false;
  line_length_ = position_ = 0;
}

bool IniScanner::open(const char* path) {
  close();
  if (!path) return false;
  if (host().open(path, kOpenRead, &file_) != HostError::ok) return false;
  line_ = host().allocate(kLineSize);
  if (!line_) {
    file_.close();
    return false;
  }
  reader_ = std::make_unique<TextReader>(file_);
  open_ = true;
  read_line();
  line_number_ = 1;
  return true;
}

bool IniScanner::rewind() {
  if (!open_) return false;
  reader_->rewind();
  read_line();
  line_number_ = 1;
  return true;
}

}  // namespace zarn
