// The subcommands of zarnstore, one function per subcommand, each in the
// file of its concern.
#pragma once

#include "zarnstore/cli.h"

namespace zarn {

// Read only. list_command.cc: a transfer file's models.
Subcommand list_subcommand();
// store_listing.cc: a drive's groups, a group's users.
Subcommand groups_subcommand();
Subcommand users_subcommand();
// models_command.cc: a user's models.
Subcommand models_subcommand();
// log_command.cc: a group's history.
Subcommand log_subcommand();
// import_command.cc
Subcommand import_subcommand();
// export_command.cc
Subcommand export_subcommand();
// delete_command.cc
Subcommand delete_subcommand();
// rebuild_command.cc
Subcommand rebuild_subcommand();
// group_check.cc
Subcommand check_subcommand();
// verify_command.cc: a group's files against its history.
Subcommand verify_subcommand();
// recover_command.cc
Subcommand recover_subcommand();
// backup_command.cc, restore_command.cc
Subcommand backup_subcommand();
Subcommand restore_subcommand();
// settings_command.cc
Subcommand settings_subcommand();
// locks_command.cc: a drive's group locks and their holders.
Subcommand locks_subcommand();

}  // namespace zarn
