#include "rebuild/rebuild_report.h"

#include <cstdarg>
#include <cstdio>

#include "front/console.h"

namespace zarn {

void report(int16_t line_end, const char* format, ...) {
  // put_message uses at most 100 characters of a text; the room only has to
  // keep the formatting from being cut short of that.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  put_message(text, line_end);
}

}  // namespace zarn
