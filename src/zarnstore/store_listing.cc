// The read-only lists of the store: the groups of a drive, the users of a
// group.
#include "zarnstore/listing.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/text_helpers.h"
#include "charset/utf8.h"
#include "platform/host.h"
#include "store/group_control.h"
#include "store/user_index.h"
#include "zarnstore/listing_arguments.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/store_presence.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/table_output.h"

namespace zarn {

namespace {

// ---------------------------------------------------------------- groups D:

const char kGroupsHelp[] =
    "Lists the groups of a drive that have a readable group control file, one\n"
    "per line, sorted. A drive whose root folder is missing has no store: exit\n"
    "status 1. A drive without groups lists nothing.\n"
    "--json, --tsv: one row per group instead (group).\n";

constexpr ListingSyntax kGroupsSyntax{"groups", 1, 1, "groups needs one drive, as c:", ListedLocation::drive,
                                      require_drive_store};

// Rows gather in the Listing and nothing reaches standard output until write(), so a failure while
// the groups are read leaves no half list behind.
Exit run_groups(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext&) {
  ListingRequest request;
  if (const Exit start = start_listing(kGroupsSyntax, operands, options, &request); start != kExitSuccess) return start;
  std::vector<std::string> groups;
  const Status s = list_drive_groups(request.location.drive, &groups);
  // not_found is let through because it stands for a drive without groups, which is no error:
  // groups stays empty, and the output is no lines, an empty JSON array or the TSV heading alone.
  if (s != Status::ok && s != Status::not_found) return command_error("cannot list the groups of drive " + operands[0]);
  Listing listing(request.form, {"group"});
  // Both lambdas hold g by reference. That works because add() calls one of them at once and keeps
  // only its result; storing the lambdas for later would leave them pointing at a finished loop
  // step.
  for (const std::string& g : groups) listing.add([&] { return std::vector<Field>{g}; }, [&] { return g; });
  listing.write();
  return kExitSuccess;
}

// ---------------------------------------------------------------- users D:GRP

const char kUsersHelp[] =
    "Lists the users of a group, sorted, one per line: the user name (6\n"
    "characters), its user number and the number of its models, from its index\n"
    "file.\n"
    "--json, --tsv: one row per user instead (user, number, models; number\n"
    "and models are null, or empty, when the index file cannot be read).\n";

constexpr ListingSyntax kUsersSyntax{"users", 1, 1, "users needs one group, as c:grp1", ListedLocation::group,
                                     require_group};

// A user whose index file cannot be opened does not end the listing. The row is kept without its
// numbers, the remaining users are still read, and only the exit status tells that something was
// wrong.
Exit run_users(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext&) {
  ListingRequest request;
  if (const Exit start = start_listing(kUsersSyntax, operands, options, &request); start != kExitSuccess) return start;
  const StoreLocation& group = request.location;
  const StoreTarget listed = resolve_target(group);
  std::vector<std::string> users;
  const Status s = list_group_users(listed, &users);
  Listing listing(request.form, {"user", "number", "models"});
  // This status is taken as a group without users and must be tested before the general check
  // below, which would report it as an unreadable control file. The message is still written, but
  // with the exit status of success.
  if (s == Status::failed) {
    listing.write();  // an empty list is still a document (and no line)
    return command_error("group " + group_text(group) + " has no users", kExitSuccess);
  }
  if (s != Status::ok) return command_error("cannot read the control file of group " + group_text(group));
  Exit status = kExitSuccess;
  for (const std::string& user : users) {
    IndexFile index;
    IndexHeader header;
    // The name column is six characters as shown, whatever the name holds.
    const std::string column = pad_to_shown_width(user.substr(0, 6), 6);
    char line[64];
    if (open_user_index(listed.with_user(user.c_str()), INDEX_READ, &index, &header) == Status::ok) {
      // The user number has at least two digits and the model count is right-aligned in five
      // places: number 3 with 12 models gives " 03    12".
      std::snprintf(line, sizeof line, " %2.2d %5d", header.user_number, header.entry_count);
      // The braces turn the header's numbers into exactly int64_t, the one number type a Field can
      // hold.
      listing.add([&] { return std::vector<Field>{user, int64_t{header.user_number}, int64_t{header.entry_count}}; },
                  [&] { return column + line; });
    } else {
      // An empty Field{} holds no value, which keeps "unknown" apart from a count of 0: it becomes
      // null in JSON and an empty field in TSV.
      listing.add([&] { return std::vector<Field>{user, Field{}, Field{}}; },
                  [&] { return column + " -- INDEX FILE CANNOT BE READ."; });
      // The failure is remembered, and a later user that reads well does not reset it.
      status = kExitFailure;
    }
  }
  listing.write();
  return status;
}

}  // namespace

// Adds to *groups without clearing it, and leaves it untouched when list_groups fails. The names
// come in slots of kGroupNameRoom bytes, so name i starts at i * kGroupNameRoom, and no more than
// kMaxListedGroups slots are read even if count is higher.
Status list_drive_groups(const char* drive, std::vector<std::string>* groups) {
  std::vector<char> names(kGroupListRoom, '\0');
  int16_t count = 0;
  const Status s = list_groups(drive, names.data(), names.size(), &count);
  if (s != Status::ok) return s;
  for (int16_t i = 0; i < count && i < kMaxListedGroups; ++i) {
    groups->push_back(field_without_trailing_blanks(&names[static_cast<size_t>(i) * kGroupNameRoom], kGroupNameRoom));
  }
  return Status::ok;
}

// Works as list_drive_groups does, but finds the end by the first slot that begins with a zero
// byte. The buffer must therefore start out zero-filled, so that slots list_users did not write
// end the list.
Status list_group_users(const StoreTarget& group, std::vector<std::string>* users) {
  std::vector<char> names(kUserListRoom, '\0');
  int16_t count = 0;
  const Status s = list_users(group, names.data(), names.size(), &count);
  if (s != Status::ok) return s;
  for (int16_t i = 0; i < kMaxGroupUsers && names[static_cast<size_t>(i) * kUserNameRoom] != '\0'; ++i)
    users->push_back(field_without_trailing_blanks(&names[static_cast<size_t>(i) * kUserNameRoom], kUserNameRoom));
  return Status::ok;
}

Subcommand groups_subcommand() {
  return {"groups", "D: [--json|--tsv]", "List the groups of a drive.", kGroupsHelp, run_groups, {}, kOutputFormOptions};
}
Subcommand users_subcommand() {
  return {"users", "D:GRP [--json|--tsv]", "List the users of a group with their numbers and model counts.",
          kUsersHelp, run_users, {}, kOutputFormOptions};
}

}  // namespace zarn
