// The tokenizer of the settings file: cuts zarn.ini into words, quoted
// texts and bracketed headers. Each reader owns its scanner; the scanner
// keeps the open file, the line buffer and the position between tokens and
// closes the file when it is closed or destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/host.h"

namespace zarn {

// What ended a token.
enum IniTokenKind : int16_t {
  TOK_ASSIGN = 1,  // "="
  TOK_END = 2,     // ";", the end of a line, or a TAB
  TOK_COMMA = 3,   // "," (or a lone ",": empty texts)
  TOK_EOF = -999,  // nothing left; the texts are empty
};

// The token buffers of the callers hold this many bytes; a token keeps at
// most INI_TOKEN_SIZE - 1 characters, the rest of a longer one is dropped.
inline constexpr size_t INI_TOKEN_SIZE = 256;

// Where the scanner stands after a token: line (1 for the first) and the
// column reached in it.
struct IniPosition {
  int16_t line = 0;
  int16_t column = 0;
};

class TextReader;

class IniScanner {
 public:
  IniScanner();
  ~IniScanner();
  IniScanner(const IniScanner&) = delete;
  IniScanner& operator=(const IniScanner&) = delete;

  // Opens `path` (closing a file opened before); false when it cannot be
  // opened or no line buffer can be had.
  [[nodiscard]] bool open(const char* path);
  // Releases the line buffer and closes the file.
  void close();
  // Back to the first line; false when no file is open.
  [[nodiscard]] bool rewind();

  // The next token. `upper` and `raw` hold INI_TOKEN_SIZE bytes; `number`
  // is the value of a word read as a decimal number (0 when it is none, and
  // for quoted tokens). Output pointers may be null. Without an open file:
  // TOK_EOF and empty texts.
  IniTokenKind next(IniPosition* position, char* upper, char* raw, int16_t* length, double* number);

 private:
  struct Token;
  bool read_line();
  int next_char();
  bool in_comment_line() const;
  IniTokenKind scan_to_terminator(Token* t);
  IniTokenKind scan_quoted(Token& t, int opening);

  bool open_ = false;
  File file_;
  std::unique_ptr<TextReader> reader_;  // text mode over `file_`
  Memory line_;                         // kLineSize bytes
  size_t line_length_ = 0;
  size_t position_ = 0;
  int line_number_ = 0;
};

}  // namespace zarn
