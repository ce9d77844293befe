/*
 * Turns "\n" into "\r\n" on the way into a File and back on the way out; get_line reads through
 * get, and get through raw's buffer.
 */
#include "platform/text_file.h"

namespace zarn {

bool TextWriter::write(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return file_.write(out.data(), out.size()) == static_cast<int64_t>(out.size());
}

int TextReader::raw() {
  if (pending_ != -2) {
    int c = pending_;
    pending_ = -2;
    return c;
  }
  if (pos_ == len_) {
    int64_t n = file_.read(buffer_, sizeof buffer_);
    if (n <= 0) return -1;
    len_ = static_cast<size_t>(n);
    pos_ = 0;
  }
  // The cast keeps byte 0xFF at 255, apart from the -1 for the end.
  return static_cast<unsigned char>(buffer_[pos_++]);
}

int TextReader::get() {
  int c = raw();
  if (c != '\r') return c;
  int next = raw();
  if (next == '\n') return '\n';
  // After "\rA", 'A' waits here for the next raw call; a -1 waits likewise.
  pending_ = next;
  return c;
}

bool TextReader::get_line(std::string* line, bool* ended) {
  line->clear();
  int c = get();
  if (c < 0) return false;
  while (c >= 0 && c != '\n') {
    line->push_back(static_cast<char>(c));
    c = get();
  }
  if (ended) *ended = c == '\n';
  return true;
}

void TextReader::rewind() {
  file_.seek(0, Whence::set);
  // Otherwise raw would go on serving characters buffered before the seek.
  pos_ = len_ = 0;
  pending_ = -2;
}

}  // namespace zarn
