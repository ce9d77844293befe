/*
 * Works out a version line from a build date and answers version requests on the command line. The
 * date's day, month and year become one build number, which is formatted into the caller's buffer
 * or, without one, into a buffer shared by the whole process. The argument checks raise what they
 * examine to upper case in place, so later readers of the same list see the changed text.
 */
#include "front/version.h"

#include <cstdio>
#include <cstring>

#include "base/text_helpers.h"
#include "platform/host.h"

namespace zarn {

namespace {

constexpr int kMajorVersion = 14;  // part of the format text below
constexpr int kMinorVersion = 0;
constexpr int kFirstBuildYear = 1994;

struct MonthDays {
  const char* name;
  int days;
};

// February always counts 29: the build number has no leap-year rule.
constexpr MonthDays kMonths[12] = {{"JAN", 31}, {"FEB", 29}, {"MAR", 31}, {"APR", 30}, {"MAY", 31}, {"JUN", 30},
                                   {"JUL", 31}, {"AUG", 31}, {"SEP", 30}, {"OCT", 31}, {"NOV", 30}, {"DEC", 31}};

// A decimal number in characters [from, from + width) of the date, read as
// atoi reads it: leading blanks, then digits.
int read_number(const char* date, size_t from, size_t width) {
  // A date shorter than the field moves the end back, so nothing past the terminator is read and a
  // missing field gives 0.
  const size_t length = std::strlen(date);
  int value = 0;
  size_t i = from;
  const size_t end = from + width < length ? from + width : length;
  while (i < end && date[i] == ' ') ++i;
  for (; i < end && date[i] >= '0' && date[i] <= '9'; ++i) value = value * 10 + (date[i] - '0');
  return value;
}

// "Feb 20 1995" gives 20 + 1 * 365 + 31 for January = 416, hence "Version 14.0.416".
int build_number(const char* build_date) {
  const int day = read_number(build_date, 4, 2);
  const int year = read_number(build_date, 7, 4);
  // The zeroed fourth byte ends the text, since strncpy adds no terminator after three copied
  // characters.
  char month[4] = {};
  std::strncpy(month, build_date, 3);
  upper_case_text(month);

  int build = day + (year - kFirstBuildYear) * 365;
  // Days of the months before the build month; an unknown month adds all.
  for (const MonthDays& m : kMonths) {
    if (std::strcmp(m.name, month) == 0) break;
    build += m.days;
  }
  return build;
}

// Each call without a buffer overwrites the text of the one before.
char library_buffer[kVersionTextRoom];

}  // namespace

char* version_text_for_date(const char* build_date, const char* name, char* out) {
  if (out == nullptr) out = library_buffer;
  const int build = build_number(build_date);
  if (name != nullptr) {
    std::snprintf(out, kVersionTextRoom, "%s Version %d.%d.%d", name, kMajorVersion, kMinorVersion, build);
  } else {
    std::snprintf(out, kVersionTextRoom, "Version %d.%d.%d", kMajorVersion, kMinorVersion, build);
  }
  return out;
}

char* version_text(const char* name, char* out) { return version_text_for_date(BUILD_DATE, name, out); }

bool query_version(int16_t count, char** args) {
  for (int16_t i = 1; i < count; ++i) {
    char* argument = args[i];
    if (argument == nullptr) continue;
    upper_case_text(argument);
    // The first character is not checked, so "-version" passes as well as "/ver".
    if (std::strlen(argument) >= 4 && std::strncmp(argument + 1, "VER", 3) == 0) {
      // The extra byte leaves room for the line feed after a text that fills the buffer.
      char line[kVersionTextRoom + 1];
      version_text("TORVI VEXAL DATA MANAGER", line);
      std::strcat(line, "\n");
      host().write_console(ConsoleStream::out, line);
      return true;
    }
    if (argument[0] != '\0') {
      host().write_console(ConsoleStream::out,
                           "Invalid ORTEK Paramater Passed.\n"
                           "Valid Options:\n"
                           "/ver  = Product Version\n"
                           "\n");
      return true;
    }
  }
  return false;
}

bool has_product_token(int16_t count, char** args) {
  for (int16_t i = 1; i < count; ++i) {
    char* argument = args[i];
    if (argument == nullptr) continue;
    upper_case_text(argument);
    // The token counts anywhere in an argument; arguments after the first match keep their case.
    if (std::strstr(argument, "ORTEK") != nullptr) return true;
  }
  return false;
}

}  // namespace zarn
