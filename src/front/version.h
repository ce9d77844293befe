// The version text "Version 14.<minor>.<build>", the build number worked out
// from the date the program was built, and the /ver and product-token checks
// of the front-end library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarn {

// The date of this release, as Mmm dd yyyy. The version is always worked out
// from this text, never from the date of the run.
inline constexpr const char BUILD_DATE[] = "Feb 20 1995";

// Room a caller gives version_text.
inline constexpr size_t kVersionTextRoom = 96;

// "<name> Version 14.0.<build>", or "Version 14.0.<build>" for a null name,
// of BUILD_DATE. Written to `out` (kVersionTextRoom bytes), or to a buffer of
// the library when `out` is null (the library's old form; the programs give
// their own); returns the place written.
char* version_text(const char* name, char* out);

// The same for another build date (the tests' way in).
char* version_text_for_date(const char* build_date, const char* name, char* out);

// Judges the first non-empty argument after argument 0 (raised to upper case
// in place): a /ver request prints the product's version line, anything else
// the list of valid options. Whether it printed (false: every argument is
// empty).
[[nodiscard]] bool query_version(int16_t count, char** args);

// Whether an argument after argument 0 holds ORTEK (arguments are raised to
// upper case in place first).
[[nodiscard]] bool has_product_token(int16_t count, char** args);

}  // namespace zarn
