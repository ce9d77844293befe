// The read-only lists of the store: the groups of a drive, the users of a
// group.
#include "zarnstore/listing.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host.h"
#include "store/group_control.h"
#include "store/user_index.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/store_presence.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/table_output.h"

namespace zarn {

namespace {

std::string trimmed(const char* text) {
  std::string t = text;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// ---------------------------------------------------------------- groups D:

const char kGroupsHelp[] =
    "Lists the groups of a drive that have a readable group control file, one\n"
    "per line, sorted. A drive whose root folder is missing has no store: exit\n"
    "status 1. A drive without groups lists nothing.\n"
    "--json, --tsv: one row per group instead (group).\n";

int run_groups(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext&) {
  OutputForm form;
  if (!output_form(options, &form)) return usage_error("groups", "--json and --tsv exclude each other");
  if (operands.size() != 1) return usage_error("groups", "groups needs one drive, as c:");
  StoreLocation drive;
  if (!parse_drive_location(operands[0], &drive)) return usage_error("groups", "not a drive: '" + operands[0] + "'");
  if (const int present = require_drive_store(drive); present != kExitSuccess) return present;
  std::vector<std::string> groups;
  const Status s = list_drive_groups(drive.drive, &groups);
  if (s != Status::ok && s != Status::not_found) return command_error("cannot list the groups of drive " + operands[0]);
  if (form != OutputForm::lines) {
    Table table({"group"});
    for (const std::string& g : groups) table.add_row({g});
    table.write(form);
    return kExitSuccess;
  }
  const LineWriter out;
  for (const std::string& g : groups) out.line(g);
  return kExitSuccess;
}

// ---------------------------------------------------------------- users D:GRP

const char kUsersHelp[] =
    "Lists the users of a group, sorted, one per line: the user name (6\n"
    "characters), its user number and the number of its models, from its index\n"
    "file.\n"
    "--json, --tsv: one row per user instead (user, number, models; number\n"
    "and models are null, or empty, when the index file cannot be read).\n";

int run_users(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext&) {
  OutputForm form;
  if (!output_form(options, &form)) return usage_error("users", "--json and --tsv exclude each other");
  if (operands.size() != 1) return usage_error("users", "users needs one group, as c:grp1");
  StoreLocation group;
  if (!parse_group_location(operands[0], &group)) return usage_error("users", "not a group: '" + operands[0] + "'");
  if (const int present = require_group(group); present != kExitSuccess) return present;
  std::vector<char> names(kUserListRoom, '\0');
  int16_t count = 0;
  StoreLocation listed = group;
  const Status s = list_users(listed, names.data(), names.size(), &count);
  Table table({"user", "number", "models"});
  if (s == Status::failed) {
    if (form != OutputForm::lines) table.write(form);  // an empty list is still a document
    return command_error("group " + group_text(group) + " has no users", kExitSuccess);
  }
  if (s != Status::ok) return command_error("cannot read the control file of group " + group_text(group));
  const LineWriter out;
  int status = kExitSuccess;
  for (int16_t i = 0; i < kMaxGroupUsers && names[static_cast<size_t>(i) * kUserNameRoom] != '\0'; ++i) {
    const std::string user = trimmed(&names[static_cast<size_t>(i) * kUserNameRoom]);
    StoreLocation location = group;
    std::snprintf(location.user, sizeof location.user, "%s", user.c_str());
    IndexFile index;
    IndexHeader header;
    char line[64];
    if (open_user_index(location, INDEX_READ, &index, &header) == Status::ok) {
      std::snprintf(line, sizeof line, "%-6.6s %2.2d %5d", user.c_str(), header.user_number, header.entry_count);
      table.add_row({user, int64_t{header.user_number}, int64_t{header.entry_count}});
    } else {
      std::snprintf(line, sizeof line, "%-6.6s -- INDEX FILE CANNOT BE READ.", user.c_str());
      table.add_row({user, Field{}, Field{}});
      status = kExitFailure;
    }
    if (form == OutputForm::lines) out.line(line);
  }
  if (form != OutputForm::lines) table.write(form);
  return status;
}

}  // namespace

Status list_drive_groups(const char* drive, std::vector<std::string>* groups) {
  std::vector<char> names(kGroupListRoom, '\0');
  int16_t count = 0;
  const Status s = list_groups(drive, names.data(), names.size(), &count);
  if (s != Status::ok) return s;
  for (int16_t i = 0; i < count && i < kMaxListedGroups; ++i) {
    groups->push_back(trimmed(&names[static_cast<size_t>(i) * kGroupNameRoom]));
  }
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
