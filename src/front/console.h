// Every report line of the program goes through put_message, which sends it
// to the screen (the console window), to the message file or to both, as the
// output mode says. The mode is set once at start from the MSG=/M= parameter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "store/model_entry.h"

namespace zarn {

inline constexpr int16_t OUTPUT_SCREEN = 150;
inline constexpr int16_t OUTPUT_FILE = 151;
inline constexpr int16_t OUTPUT_BOTH = 152;

// Where put_message writes; starts as OUTPUT_SCREEN.
extern int16_t output_mode;
// The open message file, valid only while the mode includes the file. It stays
// open until the program ends.
extern File message_file;

// Writes the text (at most its first 99 characters when it is longer than
// 100), then a line end when line_end is non-zero. Line ends reach the file
// as CR LF. Write errors are not reported. Returns 0.
int16_t put_message(const char* text, int16_t line_end);

// Sets the output mode and, for OUTPUT_FILE and OUTPUT_BOTH, makes the message
// file afresh under the lower-cased name (a device or a named pipe of that
// name is written to as it is, never removed). 1 when it cannot be opened: a
// folder, a read-only file, a named pipe that nobody reads (the mode then
// falls back to OUTPUT_SCREEN), else 0.
int16_t open_message_file(const char* name, int16_t mode);

// Writes columns first to last of a model's result line (1 flags and access,
// 2 drive, 3 group, 4 user, 5 name fields, 6 key), then a line end when
// line_end is 1. Returns 0.
int16_t put_model_line(const ModelEntry& entry, int16_t first, int16_t last, int16_t line_end);

// How the screen shows names. A terminal never gets a control character
// (below 0x20, and 0x7F) as it is: it sees "\x1b" for ESC. With a UTF-8
// locale a terminal gets the characters of the working code page in UTF-8.
// Anything else (a file, a pipe) gets the bytes the old program wrote, as
// the message file always does.
struct NameForm {
  bool terminal = false;
  bool utf8 = false;  // only for a terminal
};
// What the host says of standard output and the locale.
NameForm screen_name_form();
std::string screen_name_text(std::string_view name, const NameForm& form);

// Writes what is kept of a line that has not ended yet to the message file
// (at the end of the run: a line left open is written as it stands).
void flush_message_file();

// At the end of the run: flush_message_file, then, when any write to the
// message file failed, one line on the error stream that says the file is
// incomplete and why.
void finish_message_file();

// Closes the message file and goes back to OUTPUT_SCREEN (tests run several
// programs' worth of output in one process).
void reset_output();

}  // namespace zarn
