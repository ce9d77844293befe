// Names move between the program's own character set (the PC code page that
// is active) and the store's own set with convert_code_page.
#pragma once

#include <cstdint>
#include <optional>

namespace zarn {

enum CodePageId : int16_t {
  CP_STORE = 0,   // the store's own set
  CP_ANSI = 2,    // the Windows set
  CP_437 = 3,     // PC code page 437
  CP_850 = 4,     // PC code page 850
  CP_ACTIVE = 5,  // the PC code page the host reports, taken as CP_850 or CP_437
};

// The set of the program's own texts and of command-line values; never changed.
extern const CodePageId working_code_page;

// What CP_ACTIVE stands for, asked from the host when first needed and
// kept for the life of the object: code that converts many texts holds one
// so that the host is asked once.
class ActiveCodePage {
 public:
  // CP_850 or CP_437; asks the host on the first call only.
  CodePageId resolve();
  // The page once resolved; nothing before.
  std::optional<CodePageId> known() const { return page_; }

 private:
  std::optional<CodePageId> page_;
};

// What a conversion came to.
enum class CodeConversion : int16_t {
  done = 0,         // converted, or nothing to do
  unsupported = 1,  // the pair is not supported (buffer unchanged)
  empty = 2,        // the text is empty
};

// Converts the first `length` bytes of `buffer` in place from set `from` to
// set `to` (length 0: up to the terminator; a given length converts bytes
// after a terminator too). Returns the buffer, or null when nothing could be
// converted; `status` (when given) says why. Callers that keep the text as
// it was when nothing could be converted give no status.
// CP_ACTIVE is taken as `active` resolves it; a conversion between equal
// sets never asks.
char* convert_code_page(ActiveCodePage& active, int16_t from, int16_t to, char* buffer, int16_t length,
                        CodeConversion* status = nullptr);
// As above with a page resolved for this conversion alone.
char* convert_code_page(int16_t from, int16_t to, char* buffer, int16_t length, CodeConversion* status = nullptr);

// CP_850 when the host reports code page 850; CP_437 for every other code
// page and when the host cannot tell. Asks the host on every call.
CodePageId query_active_code_page();

}  // namespace zarn
