// The output of a run: every report line of a program goes through one
// Output, which sends it to the screen (the console window), to the message
// file or to both, as its mode says. A program makes one at start and hands
// it to whatever prints; the mode is set once from the MSG=/M= parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/drawing_id.h"
#include "platform/host.h"
#include "store/model_entry.h"

namespace zarn {

inline constexpr int16_t OUTPUT_SCREEN = 150;
inline constexpr int16_t OUTPUT_FILE = 151;
inline constexpr int16_t OUTPUT_BOTH = 152;

// How the screen shows names. A terminal never gets a control character
// (below 0x20, and 0x7F) as it is: it sees "\x1b" for ESC. With a UTF-8
// locale a terminal gets the characters of the working code page in UTF-8.
// Anything else (a file, a pipe) gets the bytes the old program wrote, as
// the message file always does.
// DRELLO shows a terminal each byte escaped in place; zarnstore shows it the
// names as its own lines do (typed_back): escaped so that they can be typed
// back (escape_name_bytes), and the fields of a model line padded by their
// shown width, so that an escape keeps the columns where they are.
struct NameForm {
  bool terminal = false;
  bool utf8 = false;  // only for a terminal
  bool typed_back = false;
};
std::string screen_name_text(std::string_view name, const NameForm& form);

class Output {
 public:
  // Names are printed in the default drawing identifier layout until the
  // program hands in the layout of its settings.
  Output() = default;
  explicit Output(const DrawingIdLayout& layout) : layout_(layout) {}
  // What is kept of a line that has not ended yet reaches the message file.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Where put_message writes; OUTPUT_SCREEN until a message file is opened.
  int16_t mode() const { return mode_; }

  // The layout put_model_line prints names in. DRELLO's output exists
  // before its settings are read (the usage is printed first), so that
  // program hands the layout in once it has read them.
  void set_name_layout(const DrawingIdLayout& layout) { layout_ = layout; }
  const DrawingIdLayout& name_layout() const { return layout_; }

  // Whether a terminal is shown names in the form zarnstore's own lines
  // show them (see NameForm); DRELLO's form until this is called.
  void show_names_as_typed_back() { typed_back_ = true; }

  // Writes the text (at most its first 99 characters when it is longer than
  // 100), then a line end when line_end is non-zero. Line ends reach the
  // file as CR LF. Write errors are not reported here (finish tells them).
  void put_message(const char* text, int16_t line_end);

  // As put_message, for a text that holds bytes read from the store's
  // files (a name, a header field): a terminal sees it as it sees names,
  // everything else its bytes.
  void put_store_text(const char* text, int16_t line_end);

  // Sets the output mode and, for OUTPUT_FILE and OUTPUT_BOTH, makes the
  // message file afresh under the lower-cased name (a device or a named
  // pipe of that name is written to as it is, never removed). Whether the
  // output is ready; false when the file cannot be opened: a folder, a
  // read-only file, a named pipe that nobody reads (the mode then falls
  // back to OUTPUT_SCREEN). The file stays open as long as the Output.
  [[nodiscard]] bool open_message_file(const char* name, int16_t mode);

  // Writes columns first to last of a model's result line (1 flags and
  // access, 2 drive, 3 group, 4 user, 5 name fields, 6 key), then a line end
  // when line_end is 1.
  void put_model_line(const ModelEntry& entry, int16_t first, int16_t last, int16_t line_end);

  // What the host says of standard output and the locale, asked once.
  NameForm screen_name_form();

  // Writes what is kept of a line that has not ended yet to the message
  // file (at the end of the run: a line left open is written as it stands).
  void flush_message_file();

  // At the end of the run: flush_message_file, then, when any write to the
  // message file failed, one line on the error stream that says the file is
  // incomplete and why.
  void finish_message_file();

 private:
  // The text to the message file as it is; to the screen as `form` shows
  // `screen` (the same text, or one padded for a terminal).
  void put_name(const std::string& text, const std::string& screen, const NameForm& form);
  void put_name(const std::string& text, const NameForm& form) { put_name(text, text, form); }
  template <size_t N>
  void put_upper_column(const char* format, const char (&field)[N], int width, const NameForm& form);
  void write_to_message_file(std::string_view output);
  void write_pending(size_t up_to);

  int16_t mode_ = OUTPUT_SCREEN;
  DrawingIdLayout layout_;
  File message_file_;
  // The message file is a text file: each line end is stored as CR LF.
  // What is written is kept until its line ends and then written in one
  // piece, so that a model's line costs one write however many pieces make
  // it.
  std::string pending_;
  // The message file's name as the run uses it, and why the first write to
  // it that failed did so (empty while every write went through).
  std::string file_name_;
  std::string failure_;
  // What the screen is does not change during a run.
  std::optional<NameForm> name_form_;
  bool typed_back_ = false;
};

}  // namespace zarn
