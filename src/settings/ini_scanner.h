// The tokenizer of the settings file: cuts zarn.ini into words, quoted
// texts and bracketed headers. One scanner per program; ini_scan keeps its
// state (the open file, the line buffer, the position) between calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

enum IniScanMode : int16_t {
  INI_NEXT = 0,     // deliver the next token; returns its kind
  INI_OPEN = -1,    // open `path`; 0, or -1 when it cannot be opened
  INI_CLOSE = -2,   // release the line buffer and close the file
  INI_REWIND = -3,  // back to the first line
};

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

// `upper` and `raw` hold INI_TOKEN_SIZE bytes; `number` is the value of a
// word read as a decimal number (0 when it is none, and for quoted tokens).
// Output pointers may be null. `path` is read only by INI_OPEN.
int16_t ini_scan(const char* path, IniPosition* position, char* upper, char* raw, int16_t* length,
                 int16_t mode, double* number);

}  // namespace zarn
