#include "report/output.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/drawing_id.h"
#include "base/text_helpers.h"
#include "charset/code_page.h"
#include "charset/utf8.h"
#include "platform/text_file.h"

namespace zarn {

namespace {

constexpr size_t kLongestWhole = 100;  // longer texts are cut ...
constexpr size_t kCutLength = 99;      // ... to this many characters

bool mode_includes_screen(int16_t mode) { return mode == OUTPUT_SCREEN || mode == OUTPUT_BOTH; }
bool mode_includes_file(int16_t mode) { return mode == OUTPUT_FILE || mode == OUTPUT_BOTH; }

// What stands under the message file's name decides how the file is had.
enum class MessageTarget {
  fresh,     // nothing, or a plain file that may be written: made afresh
  as_it_is,  // a device or a named pipe: written to as it is, never removed
  refused,   // a folder, or anything that may not be written
};

// "Remove any file of that name that may be written": an existing plain
// file without the read-only attribute is removed (a symbolic link to one
// is removed itself, never what it points to). Only a plain file is: DOS
// wrote to its devices as they are, and a device node or a named pipe
// removed would be lost for good.
MessageTarget prepare_message_target(const std::string& name) {
  FileInfo info;
  if (host().stat(name, &info) != HostError::ok) return MessageTarget::fresh;  // nothing there
  if (info.is_directory || (info.attributes & kAttrReadOnly) != 0) return MessageTarget::refused;
  if (!info.is_regular) return MessageTarget::as_it_is;
  host().remove(name);
  return MessageTarget::fresh;
}

const char* access_text(int16_t access) {
  switch (access) {
    case 1: return "R/W";
    case 2: return "PW ";
    case 3: return "RO ";
    default: return "   ";
  }
}

}  // namespace

std::string screen_name_text(std::string_view name, const NameForm& form) {
  if (!form.terminal) return std::string(name);
  if (form.typed_back) return shown_name(name, working_code_page, form.utf8);
  const std::string shown = escape_control_bytes(name);
  return form.utf8 ? convert_to_utf8(shown, working_code_page) : shown;
}

Output::~Output() { flush_message_file(); }

void Output::write_pending(size_t up_to) {
  if (up_to == 0) return;
  if (!TextWriter(message_file_).write(std::string_view(pending_).substr(0, up_to))) {
    if (failure_.empty()) failure_ = message_file_.write_error_text();
    if (failure_.empty()) failure_ = "write failed";
  }
  pending_.erase(0, up_to);
}

void Output::write_to_message_file(std::string_view output) {
  pending_ += output;
  const size_t last_end = pending_.rfind('\n');
  if (last_end != std::string::npos) write_pending(last_end + 1);
}

// A name goes to the screen in the form the screen shows it and to the
// message file as the bytes the old program wrote.
void Output::put_name(const std::string& text, const std::string& screen, const NameForm& form) {
  if (mode_includes_screen(mode_)) host().write_console(ConsoleStream::out, screen_name_text(screen, form));
  if (mode_includes_file(mode_)) write_to_message_file(text);
}

// A field of fixed room need not hold a terminator when it is full. The
// format puts one blank before the field and pads it to `width`.
template <size_t N>
void Output::put_upper_column(const char* format, const char (&field)[N], int width, const NameForm& form) {
  char upper[N + 1] = {};
  std::memcpy(upper, field, N);
  upper_case_text(upper);
  char column[16];
  std::snprintf(column, sizeof column, format, upper);
  if (!form.terminal || !form.typed_back) {
    put_name(column, form);
    return;
  }
  put_name(column, std::string(" ").append(pad_to_shown_width(column + 1, static_cast<size_t>(width))), form);
}

NameForm Output::screen_name_form() {
  if (!name_form_) {
    NameForm form;
    form.terminal = host().is_terminal(ConsoleStream::out);
    form.utf8 = form.terminal && host().locale_is_utf8();
    form.typed_back = typed_back_;
    name_form_ = form;
  }
  return *name_form_;
}

void Output::put_message(const char* text, int16_t line_end) {
  size_t length = std::strlen(text);
  if (length > kLongestWhole) length = kCutLength;
  // Made without the heap: the usage and the memory message are printed
  // when nothing more can be had.
  char line[kLongestWhole + 1];
  std::memcpy(line, text, length);
  if (line_end != 0) line[length++] = '\n';
  const std::string_view output(line, length);

  if (mode_includes_screen(mode_)) host().write_console(ConsoleStream::out, output);
  if (mode_includes_file(mode_)) write_to_message_file(output);
}

void Output::put_store_text(const char* text, int16_t line_end) {
  size_t length = std::strlen(text);
  if (length > kLongestWhole) length = kCutLength;
  const std::string body(text, length);
  const std::string end = line_end != 0 ? "\n" : "";
  if (mode_includes_screen(mode_)) {
    // A line end the text holds itself stays one.
    const NameForm form = screen_name_form();
    std::string screen;
    size_t start = 0;
    for (size_t end_at; (end_at = body.find('\n', start)) != std::string::npos; start = end_at + 1) {
      screen += screen_name_text(std::string_view(body).substr(start, end_at - start), form) + "\n";
    }
    screen += screen_name_text(std::string_view(body).substr(start), form);
    host().write_console(ConsoleStream::out, screen + end);
  }
  if (mode_includes_file(mode_)) write_to_message_file(body + end);
}

bool Output::open_message_file(const char* name, int16_t mode) {
  mode_ = mode;
  std::string lowered(name);
  lower_case_text(lowered.data());

  file_name_ = lowered;
  failure_.clear();

  // A file that exists but may not be written is kept, and the run does not
  // write into it (the host may let a privileged user open it all the same).
  const MessageTarget target = prepare_message_target(lowered);
  if (!mode_includes_file(mode)) return true;

  if (target != MessageTarget::refused && !lowered.empty()) {
    // Neither open waits: a named pipe that nobody reads is a message file
    // that cannot be opened. A pipe is opened for writing only, as one opened
    // for reading too would never miss its reader. Neither follows a link:
    // one that could be removed went with the file of that name; one that
    // is still there (another's, in a folder where only owners remove) may
    // point at any file of the user who runs the program.
    const unsigned flags = target == MessageTarget::fresh
                               ? kOpenRead | kOpenWrite | kOpenCreate | kOpenTruncate | kOpenAppend | kOpenNoWait
                               : kOpenWrite | kOpenNoWait;
    File opened;
    const HostError e = host().open(lowered, flags | kOpenNoLink, &opened);
    if (e == HostError::ok) {
      message_file_ = std::move(opened);
      return true;
    }
    if (e == HostError::is_link) {
      host().write_console(ConsoleStream::err, "message file " + lowered + " is a symbolic link: not followed\n");
    }
  }
  mode_ = OUTPUT_SCREEN;  // so that the caller's error message is seen
  return false;
}

void Output::put_model_line(const ModelEntry& entry, int16_t first, int16_t last, int16_t line_end) {
  auto wanted = [first, last](int column) { return first <= column && column <= last; };
  const NameForm form = screen_name_form();

  if (wanted(1)) {
    std::string flags;
    flags += entry.p_flag == 1 ? "P " : "  ";
    flags += entry.o_flag == 1 ? "O " : "  ";
    flags += access_text(entry.access);
    put_message(flags.c_str(), 0);
  }
  if (wanted(2)) put_upper_column(" %-2.2s", entry.location.drive, 2, form);
  if (wanted(3)) put_upper_column(" %-4.4s", entry.location.group, 4, form);
  if (wanted(4)) put_upper_column(" %-6.6s", entry.location.user, 6, form);
  if (wanted(5)) {
    char fields[kDrawingIdTextRoom + 1] = {' '};
    format_drawing_id(layout_, entry.name, fields + 1);
    upper_case_text(fields);
    if (!form.terminal || !form.typed_back) {
      put_name(fields, form);
    } else {
      char upper[kDrawingIdLength + 1] = {};
      std::memcpy(upper, entry.name, kDrawingIdLength);
      upper_case_text(upper);
      put_name(fields, std::string(" ").append(format_drawing_id_shown(layout_, upper)), form);
    }
  }
  if (wanted(6)) put_upper_column(" QV%-6.6s", entry.key, 8, form);
  if (line_end == 1) put_message("", 1);
}

void Output::flush_message_file() {
  if (message_file_.is_open()) write_pending(pending_.size());
  pending_.clear();
}

void Output::finish_message_file() {
  flush_message_file();
  if (failure_.empty()) return;
  host().write_console(ConsoleStream::err, "message file " + file_name_ + " is incomplete: " + failure_ + "\n");
}

}  // namespace zarn
