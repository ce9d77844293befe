// The operands of the subcommands, taken through DRELLO's own parsers:
// locations written as DRELLO writes them (c:grp1,smith, c:grp1, c:), model
// names and patterns in the drawing identifier's comma form (bolt*,
// part-a,0001), transfer file paths.
#pragma once

#include <string>

#include "base/drawing_id.h"
#include "store/model_entry.h"

namespace zarn {

// d:group,user with a user of 1 to 6 characters (the target parser of T=).
bool parse_user_location(const std::string& text, StoreLocation* out);
// d:group without a user (the group parser of T=); out's user stays empty.
bool parse_group_location(const std::string& text, StoreLocation* out);
// d: alone; out's group and user stay empty.
bool parse_drive_location(const std::string& text, StoreLocation* out);

// Names and patterns are typed as the listings show names: in the locale's
// character set (UTF-8 converted to the code page in use; a text that is no
// valid UTF-8 taken as the page's bytes) with the listings' escapes
// (\x1b, \\), so that every name shown can be typed back. Since they
// only look for names the store holds, any character the code page has may
// stand in them (a name of a transfer file can hold ß or ESC, which DRELLO's
// DW= refuses).
//
// The 20-character pattern of a comma form in the fields of `layout`, made
// as DW= makes it (at most 26 characters, * closes a field, upper case):
// 21 bytes. False with the usage error's message in *why.
bool parse_model_pattern(const DrawingIdLayout& layout, const std::string& text, char* pattern, std::string* why);
// One model name: a pattern without wildcards. 21 bytes.
bool parse_model_name(const DrawingIdLayout& layout, const std::string& text, char* name, std::string* why);

// A name or pattern the user typed, for a message: as the listings would
// show what it was read as.
std::string typed_text_shown(const std::string& typed);

// A transfer file path fits the 80 bytes the store's operations give it.
bool fits_transfer_path(const std::string& path);

// "C:GRP1,SMITH", "C:GRP1": a location as the user wrote it, upper case.
std::string location_text(const StoreLocation& location);

}  // namespace zarn
