#include "zarnstore/group_check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "base/text_helpers.h"
#include "charset/code_page.h"
#include "base/drawing_id.h"
#include "platform/bytes.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "store/group_folder.h"
#include "store/group_journal.h"
#include "store/group_lock.h"
#include "front/lock_holder.h"
#include "store/index_check.h"
#include "store/model_files.h"
#include "store/record_table.h"
#include "store/store_access.h"
#include "store/store_target.h"
#include "store/user_index.h"
#include "zarnstore/cli.h"
#include "zarnstore/fs_check.h"
#include "zarnstore/listing_arguments.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/store_presence.h"
#include "zarnstore/subcommands.h"
#include "zarnstore/table_output.h"
#include "zarnstore/user_models.h"

namespace zarn {

namespace {

// The control file: count at 0, slots of 8 bytes from 32; a used slot begins
// AA AA and holds the user's name in its bytes 2 to 7.
constexpr size_t kControlSlots = 32;
constexpr size_t kSlotSize = 8;
constexpr uint8_t kUsedMark = 0xAA;
// Far more than any control file holds (100 slots and their padding).
constexpr size_t kControlReadLimit = 64 * 1024;
constexpr uint8_t kAnyFile = kAttrHidden | kAttrSystem | kAttrReadOnly | kAttrArchive;

struct GroupCheck {
  StoreLocation group;
  StoreTarget target;  // the group, resolved once
  DrawingIdLayout layout;
  std::vector<std::string>* problems;
  // Keys ("%-6.6s", digits) of every entry met, and user numbers whose
  // entries could not be listed: their files are not called orphans.
  std::set<std::string> entry_keys;
  std::set<int> unlisted_numbers;
  bool every_user_listed = true;
  const KnownFileHeads* known = nullptr;
  // The group folder, its names listed once (every spelling), which the
  // model files are found and opened in; when it cannot be listed, each
  // file is looked up by its path instead.
  Folder folder;
  bool listed = false;
  std::vector<FolderEntry> names;
  std::unordered_map<std::string, size_t> exact;     // the name as on disk
  std::unordered_map<std::string, size_t> by_upper;  // the first listed of each spelling
  // The group folder as a change would see it (for the journal and the
  // kinds of its names).
  GroupFolder group_folder;
  Status group_folder_opened = Status::open_failed;

  void problem(const std::string& text) { problems->push_back(text); }
};

std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// Cut at the first blank (names are blank-padded in the files).
std::string cut(const std::string& text) { return text.substr(0, text.find(' ')); }

// The user names of the used slots, in slot order, in the working code page.
bool read_control_users(GroupCheck& c, std::vector<std::string>* users) {
  const std::string& path = c.target.control();
  File file;
  std::vector<uint8_t> bytes(kControlReadLimit);
  int64_t length = -1;
  if (host().open(path, kOpenRead | kOpenInSharedFolder, &file) == HostError::ok) length = file.read(bytes.data(), bytes.size());
  if (length < static_cast<int64_t>(kControlSlots)) {
    c.problem("GROUP CONTROL FILE " + lower_case(path) + " CANNOT BE READ.");
    return false;
  }
  const int16_t count = get_i16le(bytes.data(), 0);
  for (size_t at = kControlSlots; at + kSlotSize <= static_cast<size_t>(length); at += kSlotSize) {
    if (bytes[at] != kUsedMark || bytes[at + 1] != kUsedMark) continue;
    char name[7] = {};
    std::memcpy(name, &bytes[at + 2], 6);
    convert_code_page(CP_STORE, working_code_page, name, 6);
    users->push_back(cut(upper_case(name)));
  }
  if (count != static_cast<int64_t>(users->size())) {
    c.problem(printf_text("GROUP CONTROL FILE: USER COUNT %d, BUT %zu USED SLOTS.", count, users->size()));
  }
  std::map<std::string, int> slots_of;
  for (const std::string& u : *users) ++slots_of[u];
  for (const auto& [user, slots] : slots_of) {
    if (slots > 1) c.problem(printf_text("GROUP CONTROL FILE: USER %s STANDS IN %d SLOTS.", user.c_str(), slots));
  }
  return true;
}

// The index of one user: readable, sound, and its user number; -1 when the
// header cannot be read.
int check_index(GroupCheck& c, const std::string& user) {
  const StoreTarget owner = c.target.with_user(user.c_str());
  const std::string index_name = lower_case(user) + "00.xxx";
  IndexFile file;
  IndexHeader header;
  if (open_user_index(owner, INDEX_READ, &file, &header) != Status::ok) {
    c.problem("USER " + user + ": INDEX FILE " + index_name + " CANNOT BE READ.");
    return -1;
  }
  file.close();
  IndexCheckReport report;
  const Status checked = check_user_index(owner, &report);
  if (checked == Status::ok && !report.is_sound()) {
    c.problem("USER " + user + ": INDEX FILE " + index_name + ": " + report.problem + ".");
  } else if (checked != Status::ok) {
    c.problem("USER " + user + ": INDEX FILE " + index_name + " CANNOT BE CHECKED.");
  }
  return header.user_number;
}

void check_user_numbers(GroupCheck& c, const std::vector<std::pair<std::string, int>>& numbers) {
  std::map<int, std::string> owner_of;
  for (const auto& [user, number] : numbers) {
    if (number < 0) continue;
    if (number > 99) {
      c.problem(printf_text("USER %s: USER NUMBER %d IS NOT ONE OF 00 TO 99.", user.c_str(), number));
      continue;
    }
    auto [it, fresh] = owner_of.emplace(number, user);
    if (!fresh) {
      c.problem(printf_text("USERS %s AND %s HAVE THE SAME USER NUMBER %2.2d.", it->second.c_str(), user.c_str(),
                            number));
    }
  }
}

void list_group_folder(GroupCheck& c) {
  if (host().open_folder(c.target.folder(), &c.folder) != HostError::ok) return;
  if (c.folder.list(&c.names) != HostError::ok) return;
  for (size_t i = 0; i < c.names.size(); ++i) {
    c.exact.emplace(c.names[i].name, i);
    c.by_upper.emplace(upper_case(c.names[i].name), i);
  }
  c.listed = true;
}

// The entry a path of the folder would reach: the name as written, else the
// first listed spelling of it, as the host finds a name.
const FolderEntry* listed_entry(const GroupCheck& c, const std::string& name) {
  if (const auto it = c.exact.find(name); it != c.exact.end()) return &c.names[it->second];
  const auto it = c.by_upper.find(upper_case(name));
  return it == c.by_upper.end() ? nullptr : &c.names[it->second];
}

// The header of a listed model file: from what the caller holds of it, else
// by one read of the file opened in the folder. 0; -105.
Status read_listed_header(GroupCheck& c, const FolderEntry& e, ModelEntry* header) {
  int64_t length = 0;
  const std::vector<uint8_t>* head = (c.known && e.is_regular) ? c.known->head_of(e.name, &length) : nullptr;
  if (head && (head->size() >= kModelHeadSpan || static_cast<int64_t>(head->size()) == length)) {
    model_header_from_head(head->data(), static_cast<int64_t>(head->size()), c.group, header);
    return Status::ok;
  }
  File file;
  if (c.folder.open(e.name, kOpenRead | kOpenInSharedFolder | (e.is_regular ? kOpenListedPlain : 0u), &file) !=
      HostError::ok)
    return Status::open_failed;
  uint8_t bytes[kModelHeadSpan];
  const int64_t got = file.read_at(0, bytes, sizeof bytes);
  if (got < 0) return Status::open_failed;
  model_header_from_head(bytes, got, c.group, header);
  return Status::ok;
}

// One entry: its model file is there and its header names the entry's user
// and key.
void check_entry(GroupCheck& c, const std::string& user, const ModelEntry& entry) {
  const std::string key = std::string(entry.key, 6);
  c.entry_keys.insert(lower_case(key));
  const std::string path = c.target.model_file(entry.key);
  const std::string file_name = lower_case("qv" + key + ".xxx");
  const std::string what = "USER " + user + ": MODEL " + model_name_text(c.layout, entry) + ": MODEL FILE " + file_name;
  ModelEntry header;
  if (c.listed) {
    const FolderEntry* e = listed_entry(c, model_file_name(entry.key));
    if (!e) {
      c.problem(what + " MISSING.");
      return;
    }
    if (read_listed_header(c, *e, &header) != Status::ok) {
      c.problem(what + " CANNOT BE READ.");
      return;
    }
  } else {
    if (is_store_path_present(path) != true) {
      c.problem(what + " MISSING.");
      return;
    }
    if (read_model_header(path, c.group, &header) != Status::ok) {
      c.problem(what + " CANNOT BE READ.");
      return;
    }
  }
  const std::string owner = cut(upper_case(header.location.user));
  if (owner != user) c.problem(what + " NAMES OWNER " + (owner.empty() ? "(NONE)" : owner) + ".");
  if (std::string(header.key, 6) != key) c.problem(what + " HOLDS KEY " + std::string(header.key) + ".");
}

void check_entries(GroupCheck& c, const std::string& user, int number) {
  RecordTable table;
  if (table.make(kUserIndexEntries) != Status::ok) {
    c.problem("NO MEMORY TO LIST THE MODELS OF USER " + user + ".");
    c.every_user_listed = false;
    return;
  }
  StoreLocation location = c.target.with_user(user.c_str()).location();
  int16_t count = 0;
  if (read_user_index(location, table, &count) != Status::ok) {
    // Already reported by the index check; its model files are not orphans.
    if (number >= 0) c.unlisted_numbers.insert(number); else c.every_user_listed = false;
    return;
  }
  for (int16_t i = 0; i < count; ++i) check_entry(c, user, table.get(static_cast<uint32_t>(i)));
}

// Whether a file's key (the six characters after "qv") is accounted for.
bool key_accounted(const GroupCheck& c, const std::string& name) {
  if (name.size() < 8) return false;
  const std::string key = lower_case(name.substr(2, 6));
  if (c.entry_keys.count(key) != 0) return true;
  const int number = (key[0] >= '0' && key[0] <= '9' && key[1] >= '0' && key[1] <= '9')
                         ? (key[0] - '0') * 10 + (key[1] - '0')
                         : -1;
  return c.unlisted_numbers.count(number) != 0;
}

// The files of the folder whose names match a DOS mask, lower-cased, in
// the order of their names on disk; a link counts as what it points to, and
// folders are left out.
std::vector<std::string> files_matching(const GroupCheck& c, const char* mask) {
  std::vector<std::string> names;
  if (!c.listed) {
    std::vector<DirEntry> found;
    if (host().find(c.target.file(mask), kAnyFile, &found) != HostError::ok) return names;
    for (const DirEntry& e : found) {
      if ((e.attributes & kAttrDirectory) == 0) names.push_back(lower_case(e.name));
    }
    return names;
  }
  for (const FolderEntry& e : c.names) {
    if (e.is_directory || !dos_mask_match(e.name, mask)) continue;
    if (e.is_link) {
      FileInfo info;
      const HostError seen = host().stat(c.target.folder() + "\\" + e.name, &info);
      if (seen == HostError::not_found) continue;  // it points nowhere
      if (seen != HostError::ok) return std::vector<std::string>();  // no answer for any name
      if (info.is_directory) continue;
    }
    names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  for (std::string& n : names) n = lower_case(n);
  return names;
}

// What a change interrupted by a crash left: the journal that the next
// program to lock the group plays back (or refuses, when it is damaged or
// the group's files contradict it), files under in-progress names, and
// model files that an older version of this system set aside.
void check_leftovers(GroupCheck& c) {
  GroupFolder& folder = c.group_folder;
  if (c.group_folder_opened != Status::ok) {
    c.problem("GROUP FOLDER OF " + location_text(c.group) + " CANNOT BE READ.");
    return;
  }
  JournalState journal;
  if (inspect_journal(folder, &journal) != Status::ok) {
    c.problem(std::string("JOURNAL ") + kJournalName + " CANNOT BE READ.");
  } else if (journal.kind == JournalState::Kind::refused) {
    const std::string location = lower_case(std::string(c.group.drive) + ":" + c.group.group);
    c.problem(std::string("JOURNAL ") + kJournalName + " IS DAMAGED AND IS NOT PLAYED BACK: " + journal.problem +
              ". NOTHING CAN BE CHANGED IN THE GROUP UNTIL IT IS SET ASIDE: zarnstore recover " + location +
              " --discard-journal");
  } else if (journal.kind != JournalState::Kind::absent) {
    c.problem(std::string("JOURNAL ") + kJournalName +
              " OF AN INTERRUPTED CHANGE: THE NEXT PROGRAM TO LOCK THE GROUP PLAYS IT BACK.");
  }
  for (const GroupFolder::Entry* e : folder.entries()) {
    const std::string name = lower_case(e->name);
    if (e->is_directory || name == kJournalName) continue;
    if (is_in_progress_name(name)) {
      c.problem("FILE " + name + " LEFT HALF-MADE BY AN INTERRUPTED CHANGE.");
    } else if (is_set_aside_name(name)) {
      c.problem("FILE " + name + " SET ASIDE BY AN INTERRUPTED CHANGE.");
    }
  }
}

// A lock file that keeps the group from being locked, or lets users outside
// the group keep it locked. A lock that a program holds is none of these.
void check_lock(GroupCheck& c) {
  NameFacts facts;
  if (host().examine_name(c.target.lock(), &facts) != HostError::ok) {
    c.problem("LOCK FILE lock.xxx CANNOT BE EXAMINED.");
    return;
  }
  const std::string what = "LOCK FILE lock.xxx ";
  const std::string nobody = ": NO PROGRAM CAN LOCK THE GROUP UNTIL IT IS REMOVED.";
  using Kind = NameFacts::Kind;
  switch (facts.kind) {
    case Kind::missing: return;
    case Kind::folder: c.problem(what + "IS A FOLDER" + nobody); return;
    case Kind::other: c.problem(what + "IS A DEVICE, NAMED PIPE OR SOCKET" + nobody); return;
    case Kind::link:
      c.problem(what + "IS A SYMBOLIC LINK OF USER " + facts.owner +
                ": A PROGRAM OF A USER WHO CANNOT REMOVE IT CANNOT LOCK THE GROUP.");
      return;
    case Kind::file: break;
  }
  if (facts.folder_sticky && facts.held == false) {
    c.problem(what + "OF USER " + facts.owner + " IS LEFT IN A STICKY FOLDER: ONLY " + facts.owner +
              ", THE FOLDER'S OWNER OR ROOT CAN REMOVE IT, AND NO OTHER USER CAN LOCK THE GROUP.");
  }
  // A holder's own file is its business until it lets go; one that nobody
  // holds can be taken and kept open by any of those users.
  if (facts.others_may_open && facts.held != true) {
    c.problem(what + "CAN BE OPENED BY USERS OUTSIDE THE GROUP: ANY OF THEM CAN KEEP THE GROUP LOCKED.");
  }
}

// Names under which no program of the store opens anything: a symbolic
// link (never followed: it may point at any file of whoever runs a
// program) and a named pipe, device or socket (never waited on).
void check_kinds(GroupCheck& c) {
  GroupFolder& folder = c.group_folder;
  if (c.group_folder_opened != Status::ok) return;  // check_leftovers says so
  for (const GroupFolder::Entry* e : folder.entries()) {
    const std::string name = lower_case(e->name);
    if (name == "lock.xxx") continue;  // check_lock tells what it is and what it blocks
    if (e->is_link) {
      c.problem("NAME " + name + " IS A SYMBOLIC LINK, NOT A FILE OF THE STORE: NO PROGRAM FOLLOWS IT.");
    } else if (!e->is_regular && !e->is_directory) {
      c.problem("NAME " + name + " IS NOT A PLAIN FILE (A NAMED PIPE, DEVICE OR SOCKET): NO PROGRAM OPENS IT.");
    }
  }
}

void check_files(GroupCheck& c) {
  if (!c.every_user_listed) return;  // which files are orphans cannot be told
  for (const std::string& name : files_matching(c, "qv*.xxx")) {
    if (!key_accounted(c, name)) c.problem("MODEL FILE " + name + " HAS NO INDEX ENTRY.");
  }
  for (const std::string& name : files_matching(c, "qv*.r*")) {
    if (!key_accounted(c, name)) c.problem("REVISION FILE " + name + " BELONGS TO NO MODEL.");
  }
}

}  // namespace

void check_group(const StoreLocation& group, const DrawingIdLayout& layout, std::vector<std::string>* problems,
                 const KnownFileHeads* known) {
  GroupCheck c;
  c.known = known;
  c.layout = layout;
  std::memcpy(c.group.drive, group.drive, sizeof c.group.drive);
  std::memcpy(c.group.group, group.group, sizeof c.group.group);
  c.target = resolve_target(c.group);
  c.problems = problems;
  if (is_store_path_present(c.target.folder()) != true) {
    c.problem("GROUP " + location_text(c.group) + " NOT FOUND.");
    return;
  }
  c.group_folder_opened = c.group_folder.open(c.target);
  list_group_folder(c);
  // First, as it tells why a file below cannot be read.
  check_kinds(c);
  check_lock(c);
  std::vector<std::string> users;
  if (!read_control_users(c, &users)) return;
  std::vector<std::pair<std::string, int>> numbers;
  for (const std::string& user : users) numbers.emplace_back(user, check_index(c, user));
  check_user_numbers(c, numbers);
  for (const auto& [user, number] : numbers) check_entries(c, user, number);
  check_files(c);
  check_leftovers(c);
}

namespace {

const char kHelp[] =
    "Checks a group without changing it and prints one line per problem, or OK:\n"
    "the control file's user count against its used slots, user names and\n"
    "numbers that are unique, an index file for every user whose entry and\n"
    "free lists are sound and agree with its header, a model file for every\n"
    "entry whose header names the entry's user and key, no model file without\n"
    "an entry and no revision file without its model; and what a crash left\n"
    "behind: a journal that the next program to lock the group plays back, or\n"
    "one that is damaged and blocks every change (see 'zarnstore recover'),\n"
    "half-made files (\"._\" extensions) and set-aside copies; a lock file\n"
    "that keeps the group from being locked (a folder, a link, another user's\n"
    "file left in a sticky folder) or that users outside the group may open.\n"
    "Takes no lock. While a program holds the group's lock, a change may be\n"
    "half done: the group is not checked, a line on the error stream says who\n"
    "holds the lock and since when, and the status is 2 (busy: try again).\n"
    "  --wait   wait until the lock is free, then take it and check the group\n"
    "           under it, so that no change starts during the check (a user who\n"
    "           may not lock the group checks it once no program holds it)\n"
    "Exit status 1 when a problem is found, 2 when the group is locked.\n"
    "--json, --tsv: one row per problem instead (drive, group, problem), none\n"
    "for a sound group.\n"
    "check --fs D: tells what the drive's file system gives the store, one\n"
    "line each: its mount (type, source, options), whether its locks are shared\n"
    "between clients (yes, no or cannot tell, and why; changes are refused where\n"
    "they are not, unless ZARN_SHARED_LOCK_DRIVES lists the drive), whether a\n"
    "rename that keeps an existing name works or what stands in for it, hard\n"
    "links (both tried under probe names in the store's folder, then removed),\n"
    "whether file numbers come from the server, and what a folder sync does.\n";

// How long --wait pauses between two looks at the lock.
constexpr int kLockWaitPause = 200;

// Whether a program holds the group's lock now (its file held with the
// lock's sharing mode); a lock file nobody holds is check_lock's business.
bool lock_is_held(const StoreTarget& group) {
  NameFacts facts;
  return host().examine_name(group.lock(), &facts) == HostError::ok && facts.kind == NameFacts::Kind::file &&
         facts.held == true;
}

std::string holder_line(const StoreTarget& group) {
  LockRefusal held;
  held.cause = LockRefusalCause::held;
  return lock_refusal_text(group, held);
}

// --wait: takes the lock once no program holds it, into *lock. A lock that
// this user cannot take for another reason than a holder (see GroupGuard)
// is not waited for: the group is then checked without it.
void wait_for_lock(const StoreTarget& group, GroupLock* lock) {
  bool told = false;
  while (lock->take(group, 0, LockUse::read) != Status::ok) {
    if (lock->refusal().cause != LockRefusalCause::held) {
      // Without a lock of its own, the check waits only for the holder.
      while (lock_is_held(group)) host().pause(kLockWaitPause);
      return;
    }
    if (!told) host().write_console(ConsoleStream::err, "zarnstore: " + holder_line(group) + "; waiting for it\n");
    told = true;
    host().pause(kLockWaitPause);
  }
}

// A group that is not there is no problem of a group: it says so alone.
// Its control file need not be there: a group that lost it is checked.
constexpr ListingSyntax kSyntax{"check", 1, 1, "check needs one group, as c:grp1", ListedLocation::group,
                                require_group_folder};

Exit run(const Arguments& operands, const std::map<std::string, std::string>& options, const RunContext& context) {
  if (options.count("--fs") != 0) {
    if (operands.size() != 1) return usage_error("check", "check --fs needs one drive, as d:");
    return run_fs_check(operands[0], options);
  }
  ListingRequest request;
  if (const Exit start = start_listing(kSyntax, operands, options, &request); start != kExitSuccess) return start;
  const StoreLocation& group = request.location;
  const StoreTarget target = resolve_group(group);
  // Declared before the check's files are read, released after.
  GroupLock lock;
  if (options.count("--wait") != 0) {
    wait_for_lock(target, &lock);
  } else if (lock_is_held(target)) {
    // What a running change has not finished (entries of models not yet
    // written, files under in-progress names, its journal) is no damage.
    host().write_console(ConsoleStream::err, "zarnstore: " + holder_line(target) + "\n");
    return command_error("the group is busy and was not checked: try again, or check with --wait", kExitNotLocked);
  }
  std::vector<std::string> problems;
  check_group(group, context.layout, &problems);
  Listing listing(request.form, {"drive", "group", "problem"});
  for (const std::string& p : problems) {
    listing.add([&] { return std::vector<Field>{std::string(group.drive), upper_case(group.group), p}; }, [&] { return p; });
  }
  if (problems.empty()) listing.add_line("OK");
  listing.write();
  return problems.empty() ? kExitSuccess : kExitFailure;
}

}  // namespace

Subcommand check_subcommand() {
  std::vector<std::string> flags = kOutputFormOptions;
  flags.push_back("--wait");
  flags.push_back("--fs");
  return {"check", "D:GRP [--wait] [--json|--tsv] | --fs D:", "Check a group's control, index, model and revision files.", kHelp,
          run, {}, flags};
}

}  // namespace zarn
