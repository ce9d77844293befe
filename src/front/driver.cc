#include "front/driver.h"

#include <cstring>
#include <new>

#include "front/lock_holder.h"
#include "front/parameters.h"
#include "front/version.h"
#include "platform/host.h"
#include "report/import_report.h"
#include "settings/settings_reader.h"
#include "settings/settings_record.h"
#include "store/group_control.h"
#include "store/group_lock.h"
#include "store/record_table.h"
#include "base/status.h"
#include "store/store_access.h"
#include "transfer/import_driver.h"

namespace zarn {

namespace {

// DRELLO's exit statuses, the one table of them.
enum class [[nodiscard]] DrelloExit : int {
  success = 0,
  failure = 1,     // usage, or any failure but the lock
  not_locked = 2,  // the target group could not be locked
};
constexpr DrelloExit kExitSuccess = DrelloExit::success;
constexpr DrelloExit kExitFailure = DrelloExit::failure;
constexpr DrelloExit kExitNotLocked = DrelloExit::not_locked;

constexpr uint32_t kMemoryCheckEntries = 30000;
constexpr size_t kSettingsPathRoom = 80;

const char* const kUsageLines[] = {
    "Function:   To convert drawings from a disk file into a group,user.",
    "Parameters: Items in square brackets [] are optional. ",
    "            Items in parentheses () are the abbreviated form.",
    "Syntax:     DRELLO t=d:group,user ds=\\path\\filename [dw=pn,fn] [op=1/2]",
    "            [m=xxx.msg/n/f] [dm=#]",
    "TO(T)   =   Destination Drive:group,user.",
    "DOS(DS) =   Target Disk Filename(path can be used).",
    "[DWG(DW)=   Model name (PN,FN) of files to convert]",
    "            If not specified, default = *,*",
    "[OPT(OP)=   1/2]",
    "            1   Do not copy if duplicate Model exists.",
    "            2   Copy if duplicate Model exists.(Except RO/PW).",
    "            If not specified, default is 1",
    "[MSG(M) =   Message file name/N/F]",
    "            /N Create a Message File and display on screen.",
    "            /F Create a Message File only.",
    "            If not specified, default is /N.",
    "[DM     =   Space replacing character]",
    "            To access a model name that contains spaces, substitute an",
    "            otherwise unused character for all spaces in the model name,",
    "            then use DM= parameter to specify the replacement character.",
};

const char* const kMemoryMessage[] = {
    "ERROR: MEMORY ALLOCATION ERROR.",
    "This application requires the use of memory beyond the ",
    "standard 640k allocated for the standard base Operating System.",
    "",
    "This application can make use of either Expanded Memory ",
    // The two lines name the memory standards by their titles; each is one
    // text, written in two literal pieces.
    "(EMS/LIM Speci" "fication 4.0 or newer) and/or Extended Memory ",
    "(that has been supplied via the XMS Memory Speci" "fication).",
    "",
    "XMS memory can be allocated to the system through many commercial",
    "Memory Manager Applications or by the use of HIMEM.SYS that ",
    "is supplied with some Operating Systems. EMS memory can also ",
    "be supplied to the Operating System by use of a Memory Manager",
    "Application, installation of a EMS compatible memory card, or ",
    "the use of EMM386.EXE as shipped with some Operating Systems.",
};

// A parameter error: its message, the pointer to the usage, status 1.
DrelloExit parameter_error(Output& out, const char* message) {
  out.put_message(message, 1);
  out.put_message("Type DRELLO for HELP.", 1);
  return kExitFailure;
}

// Any later failure: its message alone.
DrelloExit run_error(Output& out, const char* message, DrelloExit status) {
  out.put_message(message, 1);
  return status;
}

// Letters, digits and the punctuation DOS allows in file names; nothing that
// could step out of the store's folders (no separator, ".", ":" or wildcard).
bool is_safe_name_character(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

bool is_safe_name(const char* name) {
  for (; *name != '\0'; ++name) {
    if (!is_safe_name_character(*name)) return false;
  }
  return true;
}

// Step 15, the import, with DRELLO's result lines.
Status import_models(Output& out, const GroupLock& lock, StoreLocation& target, const char* pattern,
                     const char* transfer_path, int16_t skip_duplicates) {
  ImportLines lines(out);
  return disk_file_import(lock, target, any_location_selector(pattern), transfer_path, skip_duplicates, lines);
}

// The drive the program was started from: the drive letter of its own path
// when the path has one, else the host's start drive (a host path such as
// /usr/bin/drello carries no drive letter).
char start_drive(const char* program_path) {
  if (program_path != nullptr && program_path[0] != '\0' && program_path[1] == ':') {
    char c = program_path[0];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return c;
  }
  return host().current_drive();
}

}  // namespace

void show_usage(Output& out) {
  char version[kVersionTextRoom];
  out.put_message(version_text("DRELLO     ", version), 1);
  for (const char* line : kUsageLines) out.put_message(line, 1);
}

bool check_memory(Output& out) {
  if (RecordTable table; table.make(kMemoryCheckEntries) == Status::ok) return true;
  for (const char* line : kMemoryMessage) out.put_message(line, 1);
  return false;
}

bool target_names_are_safe(const StoreLocation& target) {
  const char drive = target.drive[0];
  if (drive < 'A' || drive > 'Z' || target.drive[1] != '\0') return false;
  if (target.group[0] == '\0' || !is_safe_name(target.group) || !is_safe_name(target.user)) return false;
  return true;
}

namespace {

// The steps of the old program in order; the first that fails ends the run.
DrelloExit run_steps(int argc, char** argv, Output& out) {
  const int16_t count = static_cast<int16_t>(argc);

  // 1. No parameters: the usage, on the screen only.
  if (count < 2) {
    show_usage(out);
    return kExitFailure;
  }

  // The steps before the memory check (the settings, the message file) take
  // memory too: a run that cannot have what step 4 asks for says so before
  // them, on the screen.
  if (!check_memory(out)) return kExitFailure;

  // 2. The settings; the run goes on with whatever the record then holds.
  char settings_path[kSettingsPathRoom] = {};
  SettingsRecord settings;
  // A missing or unreadable settings file leaves the defaults.
  static_cast<void>(settings_load(start_drive(argv[0]), settings_path, &settings));
  const DrawingIdLayout layout = drawing_id_layout(settings);
  out.set_name_layout(layout);

  // 3. The message file. The parser sets the mode letter whenever it found
  // the keyword, also when it refused the value (the open then fails).
  char message_name[kMessageNameRoom] = {};
  char mode_letter = '\0';
  static_cast<void>(parse_message_file(count, argv, message_name, &mode_letter));
  if (mode_letter != '\0') {
    const int16_t mode = mode_letter == 'F' ? OUTPUT_FILE : OUTPUT_BOTH;
    if (!out.open_message_file(message_name, mode)) return parameter_error(out, "ERROR: INVALID MESSAGE FILE SPECIFIED.");
  }

  // 4. Memory.
  if (!check_memory(out)) return kExitFailure;

  // 5. The option: the number left by the parser counts, not its status.
  int16_t option = 1;
  static_cast<void>(parse_option(count, argv, &option));
  if (option != 1 && option != 2) return parameter_error(out, "ERROR: INVALID OPTION SPECIFIED.");
  const int16_t skip_duplicates = option == 1 ? 1 : 0;

  // 6. The target.
  StoreLocation target;
  if (!parse_target(count, argv, &target) || !target_names_are_safe(target)) {
    // A name typed in UTF-8 (or any set beyond ASCII) is not mistyped: the
    // store has no room for its characters, and the user is told so.
    if (target_holds_non_ascii(count, argv)) {
      return parameter_error(out, "ERROR: TARGET GROUP OR USER HOLDS A CHARACTER THE STORE CANNOT KEEP.");
    }
    return parameter_error(out, "ERROR: INVALID TARGET USER SPECIFIED.");
  }

  // 7. The transfer file.
  char transfer_path[kTransferPathRoom] = {};
  if (!parse_disk_file(count, argv, transfer_path)) return parameter_error(out, "ERROR: INVALID DOS(DS)= PARAMETER SPECIFIED.");

  // 8. The name pattern; a missing or refused DW= selects every model.
  char pattern[kPatternRoom] = {};
  if (!parse_drawing_pattern(layout, count, argv, pattern)) std::memcpy(pattern, kEveryModel, sizeof kEveryModel);

  // 9. The space replacement.
  if (!parse_space_replacement(count, argv, pattern)) return parameter_error(out, "ERROR: INVALID DM= PARAMETER SPECIFIED.");

  // 10. The group locator: the target's drive and group only, resolved once
  // into the group's paths.
  const StoreTarget group = resolve_group(target);

  // 11. The target drive.
  const char drive_path[2] = {target.drive[0], '\0'};
  if (check_store_access(drive_path, ACCESS_DRIVE) == Status::drive_not_ready) {
    return run_error(out, "ERROR: CANNOT CREATE FILE - TARGET DISK IS EMPTY OR WRITE PROTECTED.", kExitFailure);
  }

  // 12. The store root, the group and its control file.
  std::string why;
  if (ensure_group_user(group, "", true, &why) != Status::ok) {
    // A symbolic link in the place of the store's folder or the group's is
    // never followed: its cause, and what to do, go to the error stream.
    const DrelloExit failed = run_error(out, "ERROR:CANNOT CREATE TARGET GROUP,USER.", kExitFailure);
    if (const std::string link = host().path_link_text(group.folder()); !link.empty()) why = link;
    if (!why.empty()) host().write_console(ConsoleStream::err, "drello: " + why + "\n");
    return failed;
  }

  // 13. The group lock, held until step 16 (or any return before it).
  GroupLock lock;
  if (lock.take(group) != Status::ok) {
    // DRELLO's own line names every cause at once; the one that holds goes
    // to the error stream after it: who holds the lock, or what else keeps
    // it from being taken.
    out.put_message("CANNOT LOCK TARGET GROUP. IN USE, GROUP DOESN'T EXIST OR NO PERMISSION.\n", 1);
    host().write_console(ConsoleStream::err, "drello: " + lock_refusal_text(group, lock.refusal()) + "\n");
    return kExitNotLocked;
  }
  if (!lock.sharing_warning().empty()) host().write_console(ConsoleStream::err, "drello: warning: " + lock.sharing_warning() + "\n");
  // A side file that cannot be made refuses nothing; it is said.
  if (!lock.side_file_problem().empty())
    host().write_console(ConsoleStream::err, "drello: " + lock.side_file_problem() + "\n");

  // 14, 15. The import; its session has ended (journal finished) when it
  // returns.
  const Status imported = import_models(out, lock, target, pattern, transfer_path, skip_duplicates);

  // 16. The lock is released whatever the import gave, before its failure is
  // told; the lock is held here, so the unlock has nothing to refuse. On
  // success the program entry then closes the console window.
  static_cast<void>(lock.release());
  if (imported != Status::ok) return run_error(out, "ERROR: CANNOT ACCESS GROUP,USER.", kExitFailure);
  return kExitSuccess;
}

}  // namespace

int drello_main(int argc, char** argv, Output& out) {
  try {
    return static_cast<int>(run_steps(argc, argv, out));
  } catch (const std::bad_alloc&) {
    // Memory that could not be had past the memory check: the same message,
    // never an abort.
    for (const char* line : kMemoryMessage) out.put_message(line, 1);
    return static_cast<int>(kExitFailure);
  }
}

}  // namespace zarn
