// DRELLO's program driver: one fixed sequence of steps that reads the
// settings, takes the parameters, checks memory and the target, makes sure
// the target group exists, locks it, hands the work to the import driver and
// unlocks it.
#pragma once

#include <cstdint>

#include "report/output.h"
#include "store/model_entry.h"

namespace zarn {

// Runs the program, printing through `out`, and gives its exit status: 0
// success, 1 usage or any failure but the lock, 2 the target group could
// not be locked. Finishing the message file and posting the quit request on
// success are left to the program entry.
int drello_main(int argc, char** argv, Output& out);

// The version banner and the 21 lines of the usage, each through put_message.
void show_usage(Output& out);

// Makes and releases a record table of 30,000 entries: whether it could be
// had. When it could not, the memory message is printed.
[[nodiscard]] bool check_memory(Output& out);

// The target's drive, group and user become parts of host paths: the drive
// must be a letter A-Z, the group and user only letters, digits and the DOS
// file-name punctuation. Whether they are.
[[nodiscard]] bool target_names_are_safe(const StoreLocation& target);

}  // namespace zarn
