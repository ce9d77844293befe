// The start every read-only subcommand makes, in one order: the output form
// its options ask for, the number of its operands, the location its first
// operand names, and what of the store must be there. Each is refused with
// the subcommand's usage error (or the requirement's own message).
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "store/model_entry.h"
#include "zarnstore/cli.h"
#include "zarnstore/table_output.h"

namespace zarn {

// What the first operand is: not a location (taken by the subcommand
// itself), a drive (c:), a group (c:grp1) or a group,user (c:grp1,smith).
enum class ListedLocation { none, drive, group, user };

struct ListingSyntax {
  const char* name;           // the subcommand, for its usage errors
  size_t least_operands;      // one at least
  size_t most_operands;
  const char* count_error;    // when the number of operands is another
  ListedLocation location;
  // What must be there in the store (require_group, ...); none when the
  // subcommand looks itself.
  Exit (*require)(const StoreLocation& location) = nullptr;
};

struct ListingRequest {
  OutputForm form = OutputForm::lines;
  StoreLocation location;  // of the first operand; empty for ListedLocation::none
};

// kExitSuccess with the request filled in; else the exit status of the
// error whose message was printed.
Exit start_listing(const ListingSyntax& syntax, const Arguments& operands,
                  const std::map<std::string, std::string>& options, ListingRequest* request);

}  // namespace zarn
