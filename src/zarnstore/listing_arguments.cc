#include "zarnstore/listing_arguments.h"

#include "zarnstore/store_arguments.h"

namespace zarn {

namespace {

// The location of the first operand as `kind` asks; false with what it is
// not (for the usage error) when it is no such location.
bool parse_listed_location(ListedLocation kind, const std::string& text, StoreLocation* out, const char** not_a) {
  switch (kind) {
    case ListedLocation::none: break;
    case ListedLocation::drive: *not_a = "drive"; return parse_drive_location(text, out);
    case ListedLocation::group: *not_a = "group"; return parse_group_location(text, out);
    case ListedLocation::user: *not_a = "group,user"; return parse_user_location(text, out);
  }
  return false;
}

}  // namespace

Exit start_listing(const ListingSyntax& syntax, const Arguments& operands,
                  const std::map<std::string, std::string>& options, ListingRequest* request) {
  if (!output_form(options, &request->form)) return usage_error(syntax.name, "--json and --tsv exclude each other");
  if (operands.size() < syntax.least_operands || operands.size() > syntax.most_operands) {
    return usage_error(syntax.name, syntax.count_error);
  }
  const char* not_a = "";
  if (syntax.location != ListedLocation::none &&
      !parse_listed_location(syntax.location, operands[0], &request->location, &not_a)) {
    return usage_error(syntax.name, std::string("not a ") + not_a + ": '" + operands[0] + "'");
  }
  return syntax.require != nullptr ? syntax.require(request->location) : kExitSuccess;
}

}  // namespace zarn
