// The rebuild's report lines: formatted, then written through put_message.
#pragma once

#include <cstdint>

namespace zarn {

// Formats like printf and writes the text with put_message; line_end as
// put_message takes it.
void report(int16_t line_end, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zarn
