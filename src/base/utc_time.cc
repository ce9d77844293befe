/*
 * Splits the host's clock reading into a UTC date and time of day and prints them to the second.
 */
#include "base/utc_time.h"

#include <chrono>
#include <cstdio>

#include "platform/host.h"

namespace zarn {

std::string utc_time_now(UtcForm form) {
  using namespace std::chrono;
  const auto now = floor<seconds>(host().time_now());
  // Rounding down, even before 1970, keeps the remainder within 0 to 86399 seconds.
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{now - day};
  // Both formats must take the same six arguments, since one call serves them.
  const char* format = form == UtcForm::iso ? "%04d-%02u-%02uT%02d:%02d:%02dZ" : "%04d%02u%02uT%02d%02d%02dZ";
  char text[32];
  std::snprintf(text, sizeof text, format, static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace zarn
