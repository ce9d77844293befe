#include "settings/ini_scanner.h"

#include <cstring>
#include <memory>
#include <string>

#include "platform/host.h"
#include "platform/text_file.h"
#include "settings/settings_number.h"

namespace zarn {

namespace {

constexpr size_t kLineSize = 256;  // a physical line is read up to 255 characters
constexpr int kEnd = -1;

struct IniScanner {
  bool open = false;
  File file;
  std::unique_ptr<TextReader> reader;  // text mode over `file`
  Memory line;  // kLineSize bytes
  size_t line_length = 0;
  size_t position = 0;
  int line_number = 0;
};

IniScanner g_scanner;

// Reads the next physical line (with its "\n") or a 255-character piece of
// a longer one; false when the file has no more characters.
bool read_line(IniScanner& s) {
  size_t n = 0;
  while (n < kLineSize - 1) {
    int c = s.reader->get();
    if (c == kEnd) break;
    s.line[n++] = static_cast<uint8_t>(c);
    if (c == '\n') break;
  }
  s.line_length = n;
  s.position = 0;
  return n > 0;
}

// The next character, reading on into the next line when this one is used
// up; kEnd when the file is exhausted.
int next_char(IniScanner& s) {
  while (s.position >= s.line_length) {
    if (!read_line(s)) return kEnd;
    ++s.line_number;
  }
  return s.line[s.position++];
}

bool in_comment_line(const IniScanner& s) {
  return s.line_length > 0 && (s.line[0] == ';' || s.line[0] == '#');
}

bool starts_word(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '\\';
}

// A word ends at "=", ";", ",", TAB or the end of a line. The kinds name
// only "=", ";", "," and the line end; a TAB is taken as blank space that
// ends the word, so it gives TOK_END like a line end: KEY<TAB>=VALUE then
// pairs KEY with VALUE, and a value followed by a TAB keeps only the text
// before the TAB (what follows is a token of its own).
int16_t terminator_kind(int c) {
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
      return 0;
  }
}

// The token being built; characters past the callers' buffers are dropped.
struct Token {
  std::string raw;
  void add(int c) {
    if (raw.size() < INI_TOKEN_SIZE - 1) raw += static_cast<char>(c);
  }
};

// The rest of a word after its first character: returns the kind of its
// terminator, or TOK_EOF when the file ends first.
int16_t scan_word(IniScanner& s, Token& t) {
  for (;;) {
    int c = next_char(s);
    if (c == kEnd) return TOK_EOF;
    if (int16_t kind = terminator_kind(c)) return kind;
    t.add(c);
  }
}

// A quoted text or a bracketed header after its opening character.
int16_t scan_quoted(IniScanner& s, Token& t, int opening) {
  const int closing = opening == '[' ? ']' : '"';
  if (opening == '[') t.add('[');
  for (;;) {
    int c = next_char(s);
    if (c == kEnd) return TOK_EOF;
    if (c == closing) break;
    if (c == '\\') {
      int escaped = next_char(s);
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
  for (;;) {
    int c = next_char(s);
    if (c == kEnd) return TOK_EOF;
    if (int16_t kind = terminator_kind(c)) return kind;
  }
}

void deliver(const Token& t, bool word, char* upper, char* raw, int16_t* length, double* number) {
  if (raw) std::memcpy(raw, t.raw.c_str(), t.raw.size() + 1);
  if (upper) {
    for (size_t i = 0; i <= t.raw.size(); ++i) {
      char c = t.raw.c_str()[i];
      upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  if (length) *length = static_cast<int16_t>(t.raw.size());
  if (number) *number = word ? read_number(t.raw.c_str()) : 0.0;
}

int16_t scan_next(IniScanner& s, IniPosition* position, char* upper, char* raw, int16_t* length,
                  double* number) {
  Token empty;
  deliver(empty, false, upper, raw, length, number);
  if (!s.open) return TOK_EOF;
  Token t;
  int16_t kind = TOK_EOF;
  bool word = false;
  for (;;) {
    int c = next_char(s);
    if (c == kEnd) break;
    if (in_comment_line(s)) continue;
    if (c == ',') {
      kind = TOK_COMMA;
      break;
    }
    if (starts_word(c)) {
      word = true;
      t.add(c);
      kind = scan_word(s, t);
      break;
    }
    if (c == '"' || c == '[') {
      kind = scan_quoted(s, t, c);
      break;
    }
    // Blanks, TABs, "=", ";", line ends and any other character: passed over.
  }
  if (position) {
    position->line = static_cast<int16_t>(s.line_number);
    position->column = static_cast<int16_t>(s.position);
  }
  // A token cut off by the end of the file is not delivered.
  if (kind != TOK_EOF) deliver(t, word, upper, raw, length, number);
  return kind;
}

int16_t scan_close(IniScanner& s) {
  if (!s.open) return 0;
  s.reader.reset();
  s.file.close();
  s.line.reset();
  s.open = false;
  s.line_length = s.position = 0;
  return 0;
}

int16_t scan_open(IniScanner& s, const char* path) {
  scan_close(s);
  if (!path) return -1;
  if (host().open(path, kOpenRead, &s.file) != HostError::ok) return -1;
  s.line = host().allocate(kLineSize);
  if (!s.line) {
    s.file.close();
    return -1;
  }
  s.reader = std::make_unique<TextReader>(s.file);
  s.open = true;
  read_line(s);
  s.line_number = 1;
  return 0;
}

int16_t scan_rewind(IniScanner& s) {
  if (!s.open) return -1;
  s.reader->rewind();
  read_line(s);
  s.line_number = 1;
  return 0;
}

}  // namespace

int16_t ini_scan(const char* path, IniPosition* position, char* upper, char* raw, int16_t* length,
                 int16_t mode, double* number) {
  switch (mode) {
    case INI_OPEN:
      return scan_open(g_scanner, path);
    case INI_NEXT:
      return scan_next(g_scanner, position, upper, raw, length, number);
    case INI_REWIND:
      return scan_rewind(g_scanner);
    case INI_CLOSE:
      return scan_close(g_scanner);
    default:
      return -1;
  }
}

}  // namespace zarn
