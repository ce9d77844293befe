// Text-mode streams over a File, as DOS keeps text: a line end is stored as
// carriage return and line feed, and read back as one line end.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

namespace zarn {

class TextWriter {
 public:
  explicit TextWriter(File& file) : file_(file) {}
  // Writes text with every "\n" stored as "\r\n"; false when a write failed.
  bool write(std::string_view text);

 private:
  File& file_;
};

class TextReader {
 public:
  explicit TextReader(File& file) : file_(file) {}
  // The next character, a "\r\n" pair read as '\n'; -1 at the end or on error.
  int get();
  // One line without its line end; false at the end of the file. A last line
  // without a line end is delivered with *ended = false.
  bool get_line(std::string* line, bool* ended = nullptr);
  void rewind();

 private:
  int raw();
  File& file_;
  char buffer_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
  int pending_ = -2;  // a character read ahead, -2 for none
};

}  // namespace zarn
