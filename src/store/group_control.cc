#include "store/group_control.h"
#include "store/lock_side_file.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "charset/code_page.h"
#include "platform/bytes.h"
#include "store/field_text.h"
#include "store/file_access.h"
#include "store/store_access.h"
#include "base/text_helpers.h"
#include "base/utc_time.h"
#include "store/free_name.h"
#include "store/group_history.h"
#include "store/group_journal.h"
#include "store/group_session.h"
#include "store/user_index.h"

namespace zarn {
namespace {

constexpr uint8_t kUsedMark = 0xAA;
constexpr uint8_t kFreeMark = 0xFF;
// A control file longer than this is not taken for one (100 slots fill 832).
constexpr int64_t kLargestControlFile = 64 * 1024;

std::string text_of(const char* field, size_t room) { return std::string(field, strnlen(field, room)); }

// "%-6.6s" of an upper-case user field, in the store's set.
void stored_user_name(const char (&user)[kUserNameRoom], uint8_t out[6]) {
  char name[7];
  std::snprintf(name, sizeof name, "%-6.6s", text_of(user, kUserNameRoom).c_str());
  convert_code_page(working_code_page, CP_STORE, name, 6);
  std::memcpy(out, name, 6);
}

int64_t slot_offset(int16_t slot) { return kFirstSlotOffset + static_cast<int64_t>(kUserSlotSize) * slot; }

// Bytes read of slot `slot` (8 when whole), or -1.
int64_t read_slot(File& file, int16_t slot, uint8_t out[kUserSlotSize]) {
  if (file.seek(slot_offset(slot)) != slot_offset(slot)) return -1;
  return file.read(out, kUserSlotSize);
}

bool slot_is_used(const uint8_t slot[kUserSlotSize]) { return slot[0] == kUsedMark && slot[1] == kUsedMark; }

// The stored name of a used slot upper-cased, as compared.
bool slot_names(const uint8_t slot[kUserSlotSize], const uint8_t name[6]) {
  for (int i = 0; i < 6; ++i) {
    if (static_cast<uint8_t>(upper_case_char(static_cast<char>(slot[2 + i]))) != name[i]) return false;
  }
  return true;
}

// The user a used slot names, as a location of the group (working code page).
StoreLocation user_of_slot(const StoreLocation& group, const uint8_t slot[kUserSlotSize]) {
  StoreLocation user = group;
  char name[7];
  std::memcpy(name, slot + 2, 6);
  name[6] = '\0';
  convert_code_page(CP_STORE, working_code_page, name, 6);
  cut_at_first_blank(name, sizeof name);
  std::memcpy(user.user, name, sizeof user.user);
  return user;
}

bool close_written(File& file, bool written) { return file.close() == HostError::ok && written; }

// Creates the control file; *existed tells that the file was there already
// (another program made the group meanwhile). The file is written whole
// under a name of its own and then given its name in one step that fails
// when the name exists, so that no program ever finds it half written and
// the create stays exclusive.
// *why, when given, tells what failed: the call, the file and the system's
// reason.
Status create_control_file(const StoreTarget& group, bool* existed, bool sync = true, std::string* why = nullptr) {
  *existed = false;
  const std::string& dir = group.folder();
  std::string shown_dir = dir;
  if (host().host_path(dir, &shown_dir) != HostError::ok) shown_dir = dir;
  auto told = [&](std::string text, Status s) {
    if (why) *why = std::move(text);
    return s;
  };
  Folder folder;
  // A folder that is not there (or no folder) is told by the folders above
  // it, which the caller can look at.
  if (host().open_folder(dir, &folder) != HostError::ok) return Status::open_failed;
  // A program that mends the group under its lock removes a temporary name
  // it finds; the next attempt takes a new one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string unique;
    if (const HostError e = host().unique_name(dir, "gcXXXXXX", &unique); e != HostError::ok)
      return told("cannot find a free name in " + shown_dir + ": " + host_error_text(e), Status::open_failed);
    const std::string name = in_progress_name(unique + ".xxx");
    File file;
    if (const HostError e = folder.open(name, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &file);
        e != HostError::ok) {
      // Another program took the free name first: the next attempt takes another.
      if (e == HostError::exists) continue;
      return told("cannot create " + name + " in " + shown_dir + ": " + host_error_text(e), Status::open_failed);
    }
    MadeInFolder temporary(folder, name);  // this call made it
    const std::vector<uint8_t> bytes = new_control_image();
    const bool durable = sync && durable_by_default();
    const bool written = file.write_at(0, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size()) &&
                         file.set_attributes(kAttrHidden | kAttrArchive) == HostError::ok &&
                         (!durable || file.sync_data() == HostError::ok);
    const std::string reason = written ? std::string() : file.write_error_text();
    if (!close_written(file, written)) {
      return told("cannot write " + name + " in " + shown_dir + (reason.empty() ? std::string() : ": " + reason),
                  Status::failed);
    }
    const HostError placed = folder.rename_new(temporary.name(), "groupctl.xxx");
    if (placed == HostError::ok) {
      temporary.keep();
      // A group made is one a power cut keeps.
      if (durable && folder.sync_names() != HostError::ok)
        return told("cannot make the name groupctl.xxx in " + shown_dir + " durable (fsync of the folder)", Status::failed);
      return Status::ok;
    }
    if (placed == HostError::exists) {
      *existed = true;
      return Status::open_failed;
    }
    if (placed != HostError::not_found) {
      const std::string lacks = folder.failure_text();
      return told("cannot give " + name + " the name groupctl.xxx in " + shown_dir + " without replacing a file there: " +
                      (lacks.empty() ? std::string(host_error_text(placed)) : lacks),
                  Status::failed);
    }
  }
  return told("the new control file's name in " + shown_dir + " was taken, or taken away, three times", Status::failed);
}

Status read_user_names(const StoreTarget& group, char* names, size_t room, int16_t* count);

bool remove_dir_made(bool made, const std::string& path, bool sync) {
  if (!made || host().remove_dir(path) != HostError::ok) return false;
  static_cast<void>(sync_folder_above(path, sync));
  return true;
}

// Makes a folder of the store (the store root, a group folder) where it is
// missing: true when this call made it, and then its name is durable (the
// folder above it synced) before anything is written in it, so that a power
// cut cannot take away a group whose models were reported stored. *failed:
// it was made, but its name could not be made durable.
bool make_store_folder(const std::string& path, bool sync, bool* failed) {
  if (host().make_dir(path) != HostError::ok) return false;
  if (sync_folder_above(path, sync) != HostError::ok) *failed = true;
  return true;
}

// The one control file name; a file of another case is the same file.
constexpr const char* kControlName = kControlFileName;

}  // namespace

// ------------------------------------------------------------ images

std::vector<uint8_t> new_control_image() {
  std::vector<uint8_t> image(static_cast<size_t>(kControlFileSize), ' ');
  put_user_count(image, 0);
  for (int16_t i = 0; i < kMaxGroupUsers; ++i) put_free_slot(image, i, i);
  return image;
}

namespace {
uint8_t* slot_bytes(std::vector<uint8_t>& image, int16_t slot) {
  const size_t end = static_cast<size_t>(slot_offset(slot)) + kUserSlotSize;
  if (image.size() < end) image.resize(end, ' ');
  return image.data() + slot_offset(slot);
}
}  // namespace

void put_used_slot(std::vector<uint8_t>& image, int16_t slot, const char* user) {
  StoreLocation named;
  std::snprintf(named.user, sizeof named.user, "%s", user);
  upper_case_field(named.user, sizeof named.user);
  uint8_t* bytes = slot_bytes(image, slot);
  bytes[0] = bytes[1] = kUsedMark;
  stored_user_name(named.user, bytes + 2);
}

void put_free_slot(std::vector<uint8_t>& image, int16_t slot, int number) {
  uint8_t* bytes = slot_bytes(image, slot);
  const uint8_t free_slot[kUserSlotSize] = {kFreeMark, kFreeMark, static_cast<uint8_t>(number), 0, ' ', ' ', ' ', ' '};
  std::memcpy(bytes, free_slot, kUserSlotSize);
}

void put_user_count(std::vector<uint8_t>& image, int16_t count) {
  if (image.size() < 2) image.resize(2, ' ');
  put_i16le(image.data(), 0, count);
}

void pad_slot_image(std::vector<uint8_t>& image) {
  if (image.size() < static_cast<size_t>(kFirstSlotOffset)) image.resize(static_cast<size_t>(kFirstSlotOffset), ' ');
  const size_t slots = (image.size() - static_cast<size_t>(kFirstSlotOffset)) / kUserSlotSize;
  if (slots % 4 != 0) image.resize(image.size() + (4 - slots % 4) * kUserSlotSize, ' ');
}

// ------------------------------------------------------------ the file

Status create_group_control(const StoreTarget& group) {
  bool existed = false;
  return create_control_file(group, &existed);
}

Status open_group_control(const StoreTarget& group, int mode, File* handle, int16_t* count) {
  const std::string& path = group.control();
  bool read_only = mode == CONTROL_READ;
  if (Status s = check_store_access(path, read_only ? ACCESS_READ : ACCESS_WRITE); s != Status::ok) return s;
  // Whatever the mode, the handle reads only: the file is changed through
  // a session of the group (the slot changes below), under its lock and
  // journal, never through a handle given out.
  if (host().open(path, kOpenRead | kOpenInSharedFolder, handle) != HostError::ok) return Status::open_failed;
  uint8_t bytes[2];
  if (handle->seek(0) != 0 || handle->read(bytes, 2) != 2 || handle->seek(kFirstSlotOffset) != kFirstSlotOffset) {
    handle->close();
    return Status::open_failed;
  }
  *count = get_i16le(bytes, 0);
  return Status::ok;
}

// ------------------------------------------------------------ changes in a session

namespace {

// The control file of the session's group, whole. False when it is missing
// or cannot be read, or is not one (too long, shorter than its header).
bool read_control(GroupSession& session, std::vector<uint8_t>* image, std::string* name) {
  const GroupFolder::Entry* e = session.folder().find(kControlName);
  if (!e || !e->is_regular) return false;
  *name = e->name;
  File file;
  if (session.folder().open_file(*name, kOpenRead, &file) != HostError::ok) return false;
  const int64_t length = file.length();
  if (length < kFirstSlotOffset || length > kLargestControlFile) return false;
  image->resize(static_cast<size_t>(length));
  return file.read_at(0, image->data(), image->size()) == length;
}

bool write_control(const FolderChanges& changes, const std::string& name, const std::vector<uint8_t>& image) {
  File file;
  if (changes.open_file(name, kOpenRead | kOpenWrite, &file) != HostError::ok) return false;
  // An overwrite in place: its old bytes are in the journal's record (note 2).
  const bool written = file.write_at(0, image.data(), image.size()) == static_cast<int64_t>(image.size()) &&
                       changes.settle(file) == HostError::ok;
  return close_written(file, written);
}

struct SlotScan {
  bool sound = false;     // the count equals the used slots
  int16_t count = 0;
  int16_t found = -1;     // the user's slot
  int16_t free_slot = 0;  // where a new user goes
};

// The slots of an image, as the scans of the control file read them.
SlotScan scan_image(const std::vector<uint8_t>& image, const uint8_t name[6]) {
  SlotScan scan;
  scan.count = get_i16le(image.data(), 0);
  int used = 0;
  const size_t slots = (image.size() - kFirstSlotOffset) / kUserSlotSize;
  for (size_t i = 0; i < slots; ++i)
    if (slot_is_used(image.data() + slot_offset(static_cast<int16_t>(i)))) ++used;
  scan.sound = scan.count >= 0 && scan.count <= kMaxGroupUsers && used == scan.count;
  if (!scan.sound) return scan;
  int16_t seen = 0;
  int16_t s = 0;
  bool placed = false;
  while (seen < scan.count) {
    const uint8_t* slot = image.data() + slot_offset(s);
    if (slot_is_used(slot)) {
      if (slot_names(slot, name)) scan.found = s;
      ++seen;
    } else if (!placed) {
      scan.free_slot = s;
      placed = true;
    }
    ++s;
  }
  if (!placed) scan.free_slot = s;
  return scan;
}

// The user number in the header of an index file of the group, or -1.
int header_number(GroupSession& session, const std::string& name) {
  File file;
  if (session.folder().open_file(name, kOpenRead, &file) != HostError::ok) return -1;
  uint8_t bytes[kIndexHeaderSize];
  if (file.read_at(0, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) return -1;
  IndexHeader header;
  decode_index_header(bytes, &header);
  return header.user_number;
}

// Every user number that a file of the group uses: the numbers in the
// headers of its index files and the first two digits of its model and
// revision files, listed in the control file or not.
std::set<int> numbers_in_use(GroupSession& session) {
  std::set<int> used;
  for (const GroupFolder::Entry* e : session.folder().entries()) {
    const std::string lower = lower_case(e->name);
    if (lower.size() > 4 && lower.compare(0, 2, "qv") == 0 && lower[2] >= '0' && lower[2] <= '9' &&
        lower[3] >= '0' && lower[3] <= '9') {
      used.insert((lower[2] - '0') * 10 + (lower[3] - '0'));
    } else if (lower.size() > 6 && lower.compare(lower.size() - 6, 6, "00.xxx") == 0) {
      const int n = header_number(session, e->name);
      if (n >= 0 && n < kMaxGroupUsers) used.insert(n);
    }
  }
  return used;
}

// The number a user placed in `slot` of the image takes: the number the
// free slot remembers, unless a file of the group uses it; else the
// smallest that neither a user nor a file uses. -1 when none is free.
int number_for_slot(GroupSession& session, const StoreTarget& location, const std::vector<uint8_t>& image,
                    int16_t slot) {
  const std::set<int> in_use = numbers_in_use(session);
  if (slot_offset(slot) + static_cast<int64_t>(kUserSlotSize) <= static_cast<int64_t>(image.size())) {
    const uint8_t* bytes = image.data() + slot_offset(slot);
    const int8_t remembered = static_cast<int8_t>(bytes[2]);
    if (bytes[0] == kFreeMark && bytes[1] == kFreeMark && remembered >= 0 && remembered < kMaxGroupUsers &&
        !in_use.count(remembered))
      return remembered;
  }
  std::set<int> taken = in_use;
  for (int16_t i = 0; i < kMaxGroupUsers; ++i) {
    if (slot_offset(i) + static_cast<int64_t>(kUserSlotSize) > static_cast<int64_t>(image.size())) break;
    const uint8_t* other = image.data() + slot_offset(i);
    if (!slot_is_used(other)) continue;
    const int n = header_number(session, index_file_name(user_of_slot(location.location(), other).user));
    if (n >= 0) taken.insert(n);
  }
  for (int n = 0; n < kMaxGroupUsers; ++n)
    if (!taken.count(n)) return n;
  return -1;
}

// The number a freed slot remembers: the one in the user's index header,
// else the slot's own (a number that does not fit the slot's byte is not
// remembered).
int number_to_remember(GroupSession& session, const StoreTarget& location, int16_t slot) {
  const GroupFolder::Entry* index = session.folder().find(location.index_name());
  const int number = index ? header_number(session, index->name) : -1;
  return number < 0 || number >= kMaxGroupUsers ? slot : number;
}

// Writes a new index file whole under its in-progress name and gives it its
// own name; the change's journal record names both.
Status write_new_index(const FolderChanges& changes, const std::string& name, int16_t number) {
  const std::string temporary = in_progress_name(name);
  File file;
  if (changes.create(temporary, &file) != HostError::ok) return Status::open_failed;
  const std::vector<uint8_t> bytes = new_index_image(static_cast<uint16_t>(number));
  const bool written = file.write_at(0, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size()) &&
                       file.set_attributes(kAttrHidden | kAttrArchive) == HostError::ok &&
                       changes.settle(file) == HostError::ok;
  if (!close_written(file, written)) return Status::failed;
  // In place and durable before the control file lists the user (note 4).
  if (changes.rename_new(temporary, name) != HostError::ok) return Status::open_failed;
  return changes.sync_names() == HostError::ok ? Status::ok : Status::failed;
}

Status make_control_in(GroupSession& session) {
  const std::string temporary = in_progress_name(kControlName);
  JournalRecord record;
  record.made(temporary);
  record.made(kControlName);
  const std::vector<uint8_t> bytes = new_control_image();
  record.commit_when(kControlName, 0, bytes.data(), bytes.size());
  GroupChange change = session.begin(record);
  if (!change.begun()) return Status::failed;
  const FolderChanges& changes = change.files();
  File file;
  bool ok = changes.create(temporary, &file) == HostError::ok &&
            file.write_at(0, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size()) &&
            file.set_attributes(kAttrHidden | kAttrArchive) == HostError::ok && changes.settle(file) == HostError::ok;
  ok = close_written(file, ok) && changes.rename_new(temporary, kControlName) == HostError::ok &&
       changes.sync_names() == HostError::ok;
  if (!ok) {
    change.roll_back();
    return Status::failed;
  }
  change.done();  // the file in place under its name is the commit point (note 5)
  return Status::ok;
}

// The control file of the session's group as a change finds it: its bytes,
// its name on disk and its slots scanned for the user.
struct ControlState {
  std::vector<uint8_t> before;
  std::string name;
  SlotScan scan;
};

// False when the file cannot be had, or the session may change nothing more.
bool read_control_state(GroupSession& session, const StoreTarget& location, ControlState* state) {
  if (session.broken() || !read_control(session, &state->before, &state->name)) return false;
  uint8_t user[6];
  stored_user_name(location.location().user, user);
  state->scan = scan_image(state->before, user);
  return true;
}

// The same, and the slots must agree with the count: the scans rely on it,
// and changing a file whose count is not its number of used slots could
// overwrite a user.
bool read_control_for(GroupSession& session, const StoreTarget& location, ControlState* state) {
  return read_control_state(session, location, state) && state->scan.sound;
}

// One journaled rewrite of the control file, from `before` to `after` in
// one write, with the steps of `record` (files made, files to remove) in the
// same change; `first` (when given) makes the files the record names as
// made, before the control file is written; `lines` go to the history
// before it too, and are cut off again when the change is undone (note 3).
// The control file's write is the commit point; the record's finishing
// steps (files to remove) are played after it when `then` says so. 0; 1
// (rolled back, or left for the next lock holder).
enum class AfterWrite : uint8_t { done, finish };
Status rewrite_control(GroupSession& session, const ControlState& state, const std::vector<uint8_t>& after,
                       JournalRecord record, const std::function<Status(const FolderChanges&)>& first = {},
                       std::vector<HistoryEvent> lines = {}, AfterWrite then = AfterWrite::done) {
  record.restore(state.name, 0, state.before.data(), state.before.size());
  if (after.size() > state.before.size())
    record.restore_length(state.name, static_cast<uint32_t>(state.before.size()));
  if (!lines.empty() && guard_history(session.folder(), record) != HostError::ok) return Status::failed;
  record.commit_when(state.name, 0, after.data(), after.size());
  GroupChange change = session.begin(record);
  if (!change.begun()) return Status::failed;
  if ((first && first(change.files()) != Status::ok) ||
      (!lines.empty() && change.append_history(lines) != HostError::ok) ||
      !write_control(change.files(), state.name, after)) {
    change.roll_back();
    return Status::failed;
  }
  // Past the commit point: a finishing step that fails leaves the record
  // for the next lock holder, and the change stands (note 5).
  if (then == AfterWrite::finish) static_cast<void>(change.finish());
  else change.done();
  return Status::ok;
}

// The image with the user placed in the scan's free slot: its number, the
// count one up, the slots padded to a multiple of 4. -1 when no number is
// free (nothing changed).
int place_user(GroupSession& session, const StoreTarget& location, const ControlState& state,
               std::vector<uint8_t>* after) {
  const int number = number_for_slot(session, location, state.before, state.scan.free_slot);
  if (number < 0) return -1;
  *after = state.before;
  put_used_slot(*after, state.scan.free_slot, location.user());
  put_user_count(*after, static_cast<int16_t>(state.scan.count + 1));
  pad_slot_image(*after);
  return number;
}

// The image with the user's slot freed, remembering its number, and the
// count one down.
std::vector<uint8_t> free_user(GroupSession& session, const StoreTarget& location, const ControlState& state) {
  std::vector<uint8_t> after = state.before;
  put_free_slot(after, state.scan.found, number_to_remember(session, location, state.scan.found));
  put_user_count(after, static_cast<int16_t>(state.scan.count - 1));
  return after;
}

}  // namespace

Status add_user_in(GroupSession& session, const StoreTarget& location, int16_t* number_out) {
  ControlState state;
  if (!read_control_for(session, location, &state)) return Status::failed;
  if (state.scan.found >= 0 || state.scan.count >= kMaxGroupUsers) return Status::failed;
  const std::string& index_name = location.index_name();
  // An index file of that name that no slot lists is not ours to replace.
  if (session.folder().has(index_name)) return Status::failed;
  std::vector<uint8_t> after;
  const int number = place_user(session, location, state, &after);
  if (number < 0) return Status::failed;

  JournalRecord record;
  record.made(in_progress_name(index_name));
  record.made(index_name);
  // The index first: a user the control file lists always has one.
  if (rewrite_control(
          session, state, after, record,
          [&](const FolderChanges& files) { return write_new_index(files, index_name, static_cast<int16_t>(number)); },
          {location_event("new user", location.location())}) != Status::ok)
    return Status::failed;
  if (number_out) *number_out = static_cast<int16_t>(number);
  return Status::ok;
}

Status ensure_user_in(GroupSession& session, const StoreTarget& location) {
  if (!session.folder().has(kControlName) && make_control_in(session) != Status::ok) return Status::failed;
  if (!location.has_user()) return Status::ok;
  return add_user_in(session, location);
}

Status remove_user_in(GroupSession& session, const StoreTarget& location) {
  ControlState state;
  if (!read_control_for(session, location, &state)) return Status::failed;
  if (state.scan.found < 0) return Status::failed;
  const GroupFolder::Entry* index = session.folder().find(location.index_name());
  // The index file must go with the user: one that may not be removed keeps it.
  if (index) {
    FileInfo info;
    if (session.folder().stat(index->name, &info) != HostError::ok || (info.attributes & kAttrReadOnly))
      return Status::failed;
  }
  JournalRecord record;
  if (index) record.then_remove(index->name);
  if (const GroupFolder::Entry* second = session.folder().find(location.second_name()))
    record.then_remove(second->name);
  if (rewrite_control(session, state, free_user(session, location, state), record, {},
                      {location_event("user removed", location.location())}, AfterWrite::finish) != Status::ok)
    return Status::failed;
  if (state.scan.count - 1 == 0) remove_group_in(session);
  return Status::ok;
}

namespace {

// Out of its group folder, the history gives no one more than that folder
// let them have of it.
HostError narrow_to_group_folder(const FolderChanges& changes, const std::string& name) {
  FileInfo folder;
  if (const HostError e = changes.folder().folder_info(&folder); e != HostError::ok) return e;
  File file;
  if (const HostError e = changes.open_file(name, kOpenRead | kOpenInSharedFolder | kOpenNoWait, &file);
      e != HostError::ok)
    return e;
  FileInfo info;
  if (const HostError e = file.info(&info); e != HostError::ok) return e;
  const unsigned narrowed = access_within_folder(info.permissions, folder.permissions);
  return narrowed == info.permissions ? HostError::ok : file.set_permissions(narrowed);
}

// Keeps the group's history beside the store when the group goes: moved
// into the store root as "grp1-removed-20261225T084218Z.zh", never over a
// file, durably, with no wider access than it had in the group folder. The
// family finds groups as names of up to four characters without an
// extension, so no program takes it for one. A history that cannot be
// moved (or kept as closed as it was) goes with the group's other files.
void keep_history(GroupSession& session) {
  // Unjournaled: moved out in one step that never replaces, as part of the
  // group's removal (see remove_group_in).
  const FolderChanges changes = session.unjournaled(Unjournaled::group_removal);
  const GroupFolder::Entry* history = changes.folder().find(kHistoryFileName);
  if (!history || !history->is_regular) return;
  const std::string name = history->name;
  if (const HostError e = narrow_to_group_folder(changes, name); e != HostError::ok) {
    session.history_not_kept("its access cannot be narrowed to the group folder's: " + std::string(host_error_text(e)));
    return;
  }
  const std::string stamp = removed_history_prefix(session.target().group()) + utc_time_now(UtcForm::compact);
  std::string to;
  const HostError e =
      with_free_name(stamp, ".zh", [&](const std::string& n) { return changes.move_to_root_new(name, n); }, &to);
  if (e == HostError::ok) {
    static_cast<void>(changes.sync_root_names());
    static_cast<void>(changes.sync_names());
  } else if (e == HostError::exists) {
    session.history_not_kept("no free name for it in the store folder");
  } else {
    // The host's own words where it knows more than its error (a file
    // system without the rename that keeps a name).
    const std::string lacks = changes.folder().failure_text();
    session.history_not_kept("it cannot be moved into the store folder as " + to + ": " +
                             (lacks.empty() ? std::string(host_error_text(e)) : lacks));
  }
}

}  // namespace

void remove_group_in(GroupSession& session) {
  // Every writable file but the journal (the session's own), the lock
  // (held) and its side file (the lock's, which it removes while it still
  // holds the lock); the control file last, so that a group cut short by a crash is
  // still a group, with no users. The history first goes beside the store.
  //
  // Without a record: the group has no user left, so a removal cut short
  // leaves a group without users and with fewer files (its control file
  // still there), which any holder may remove again; the journal, which
  // goes last (note 9), is the session's own.
  keep_history(session);
  const FolderChanges changes = session.unjournaled(Unjournaled::group_removal);
  GroupFolder& folder = session.folder();
  std::vector<std::string> names;
  // What is not a plain file (a device, a named pipe) is not the group's.
  for (const GroupFolder::Entry* e : folder.entries())
    if (e->is_regular && e->name != kJournalName && !is_lock_side_file_name(e->name)) names.push_back(e->name);
  std::string control;
  bool all_gone = true;
  for (const std::string& n : names) {
    const std::string lower = lower_case(n);
    if (lower == kControlName) {
      control = n;
      continue;
    }
    FileInfo info;
    const HostError looked = folder.stat(n, &info);
    if (looked != HostError::ok) {
      if (looked != HostError::not_found) all_gone = false;
    } else if (!(info.attributes & kAttrReadOnly)) {
      const HostError e = changes.remove(n);
      if (e != HostError::ok && e != HostError::not_found) all_gone = false;
    }
  }
  // A file that would not go (the history, say) keeps the group a group,
  // without users, rather than a folder of leftovers.
  if (!all_gone) return;
  if (!control.empty()) changes.remove(control);
  session.group_removed();
}

Status change_user_slot_in(GroupSession& session, const StoreTarget& location, int action, int16_t* count,
                           int16_t* user_number) {
  ControlState state;
  if (!read_control_for(session, location, &state)) return Status::failed;
  if (action == SLOT_REMOVE) {
    if (state.scan.found < 0) return Status::failed;
    if (rewrite_control(session, state, free_user(session, location, state), {}) != Status::ok) return Status::failed;
    *count = static_cast<int16_t>(state.scan.count - 1);
    return Status::ok;
  }
  if (state.scan.count >= kMaxGroupUsers) return Status::failed;  // numbers 00 to 99 only
  std::vector<uint8_t> after;
  const int number = place_user(session, location, state, &after);
  if (number < 0 || rewrite_control(session, state, after, {}) != Status::ok) return Status::failed;
  *count = static_cast<int16_t>(state.scan.count + 1);
  *user_number = static_cast<int16_t>(number);
  return Status::ok;
}

Status take_user_slot_in(GroupSession& session, const StoreTarget& location, int16_t slot, int16_t* user_number) {
  ControlState state;
  if (slot < 0 || !read_control_state(session, location, &state)) return Status::failed;
  const int number = number_for_slot(session, location, state.before, slot);
  if (number < 0) return Status::failed;
  std::vector<uint8_t> after = state.before;
  put_used_slot(after, slot, location.user());
  if (rewrite_control(session, state, after, {}) != Status::ok) return Status::failed;
  *user_number = static_cast<int16_t>(number);
  return Status::ok;
}

Status free_user_slot_in(GroupSession& session, const StoreTarget& location, int16_t slot) {
  ControlState state;
  if (slot < 0 || !read_control_state(session, location, &state)) return Status::failed;
  std::vector<uint8_t> after = state.before;
  put_free_slot(after, slot, number_to_remember(session, location, slot));
  return rewrite_control(session, state, after, {});
}

Status adjust_user_count_in(GroupSession& session, int16_t delta) {
  ControlState state;
  if (!read_control_state(session, session.target(), &state)) return Status::failed;
  std::vector<uint8_t> after = state.before;
  put_user_count(after, static_cast<int16_t>(state.scan.count + delta));
  return rewrite_control(session, state, after, {});
}

Status pad_user_slots_in(GroupSession& session) {
  ControlState state;
  if (!read_control_state(session, session.target(), &state)) return Status::failed;
  std::vector<uint8_t> after = state.before;
  pad_slot_image(after);
  if (after == state.before) return Status::ok;
  return rewrite_control(session, state, after, {});
}

Status create_user_index_in(GroupSession& session, const StoreTarget& user, int16_t user_number) {
  const std::string& name = user.index_name();
  if (session.broken() || session.folder().has(name)) return Status::open_failed;
  JournalRecord record;
  record.made(in_progress_name(name));
  record.made(name);
  const std::vector<uint8_t> bytes = new_index_image(static_cast<uint16_t>(user_number));
  record.commit_when(name, 0, bytes.data(), bytes.size());
  GroupChange change = session.begin(record);
  if (!change.begun()) return Status::failed;
  const Status written = write_new_index(change.files(), name, user_number);
  if (written != Status::ok) change.roll_back();
  else change.done();  // the file in place is the commit point (note 5)
  return written;
}

// ------------------------------------------------------------ the entries by path

// Each takes the group's lock, opens a session with it and calls the
// session's change above: one implementation of each change, journaled
// under the lock. Their callers do not hold the group's lock (a caller that
// holds it calls the session forms).

Status change_user_slot(const StoreTarget& location, int action, int16_t* count, int16_t* user_number) {
  return change_under_lock(location, [&](GroupSession& session) {
    return change_user_slot_in(session, location, action, count, user_number);
  });
}

Status take_user_slot(const StoreTarget& location, int16_t slot, int16_t* user_number) {
  return change_under_lock(location, [&](GroupSession& session) {
    return take_user_slot_in(session, location, slot, user_number);
  });
}

Status free_user_slot(const StoreTarget& location, int16_t slot) {
  return change_under_lock(location, [&](GroupSession& session) { return free_user_slot_in(session, location, slot); });
}

Status adjust_user_count(const StoreTarget& group, int16_t delta) {
  return change_under_lock(group, [&](GroupSession& session) { return adjust_user_count_in(session, delta); });
}

Status pad_user_slots(const StoreTarget& group) {
  return change_under_lock(group, [&](GroupSession& session) { return pad_user_slots_in(session); });
}

Status add_user(StoreLocation& location) {
  upper_case_field(location.user, sizeof location.user);
  const StoreTarget user = resolve_target(location);
  return change_under_lock(user, [&](GroupSession& session) { return add_user_in(session, user); });
}

Status remove_user(StoreLocation& location) {
  upper_case_field(location.user, sizeof location.user);
  const StoreTarget user = resolve_target(location);
  return change_under_lock(user, [&](GroupSession& session) { return remove_user_in(session, user); });
}

std::optional<bool> has_user(StoreLocation& location) {
  upper_case_field(location.user, sizeof location.user);
  StoreLocation group = location;
  cut_at_first_blank(group.group, sizeof group.group);
  return has_user(resolve_target(group));
}

std::optional<bool> has_user(const StoreTarget& group) {
  char wanted[kUserNameRoom];
  std::snprintf(wanted, sizeof wanted, "%-6.6s", text_of(group.user(), kUserNameRoom).c_str());
  Memory names = host().allocate(kUserListRoom);
  if (!names) return std::nullopt;
  int16_t count = 0;
  if (read_user_names(group, reinterpret_cast<char*>(names.get()), kUserListRoom, &count) != Status::ok)
    return std::nullopt;
  for (int16_t i = 0; i < count && i < kMaxGroupUsers; ++i)
    if (std::memcmp(names.get() + i * kUserNameRoom, wanted, kUserNameRoom) == 0) return true;
  return false;
}

Status ensure_group_user(const StoreLocation& group, const char* user) {
  return ensure_group_user(resolve_target(group), user);
}

namespace {

// The user of a group made or found by ensure_group_user, under the group's
// lock; a new group whose user cannot be made loses again the control file
// this call made, while it still lists no user. 0; 1.
Status add_first_user(const StoreTarget& location, bool made_control) {
  return change_under_lock(location, [&](GroupSession& session) {
    if (add_user_in(session, location) == Status::ok) return Status::ok;
    if (!made_control || session.broken()) return Status::failed;
    ControlState state;
    if (read_control_state(session, location, &state) && state.before == new_control_image()) {
      JournalRecord record;
      record.then_remove(state.name);
      GroupChange change = session.begin(record);
      if (change.begun()) static_cast<void>(change.finish());  // a failure leaves the record (note 7)
    }
    return Status::failed;
  });
}

}  // namespace

Status ensure_group_user(const StoreTarget& group, const char* user, bool sync, std::string* why) {
  const std::string& root = group.root();
  if (!is_path_drive_writable(root)) return Status::drive_not_ready;
  const std::string& dir = group.folder();
  // Made before any lock can be taken, as the lock file lives in the group
  // folder: making a folder changes no file of a group, and one that is
  // there already (made by another program meanwhile) is left as it is.
  bool unsynced = false;
  const bool made_root = make_store_folder(root, sync, &unsynced);
  const bool made_dir = !unsynced && make_store_folder(dir, sync, &unsynced);
  if (unsynced) {
    if (remove_dir_made(made_dir, dir, sync)) remove_dir_made(made_root, root, sync);
    return Status::failed;
  }

  const StoreTarget location = group.with_user(user);
  bool wants_user = location.has_user();

  // In a group that was there already the user is added where it can be: a
  // user that is there already, or cannot be added, leaves the group usable.
  if (check_store_access(group.control(), ACCESS_READ) == Status::ok) {
    if (wants_user) static_cast<void>(add_first_user(location, false));
    return Status::ok;
  }
  // The control file is made without the lock, as DRELLO makes its group
  // before it locks it: written whole under a name of its own and given its
  // name in one step that never replaces a file, so that no program finds
  // it half written and nothing that is there is changed.
  bool existed = false;
  Status made = create_control_file(group, &existed, sync, why);
  if (made != Status::ok && existed) {
    // Another program made the group a moment ago: it is not ours to undo.
    if (wants_user) static_cast<void>(add_first_user(location, false));
    return Status::ok;
  }
  if (made == Status::ok && (!wants_user || add_first_user(location, true) == Status::ok)) return Status::ok;
  // What this call made goes again, as far as it can (the control file
  // went under the lock above); the failure stands either way. Only an
  // empty folder can be removed.
  if (remove_dir_made(made_dir, dir, sync)) remove_dir_made(made_root, root, sync);
  return Status::failed;
}

// ------------------------------------------------------------ lists

namespace {

// list_users without its refusal of an empty list: ok with a count of 0
// when the group has no users.
Status read_user_names(const StoreTarget& group, char* names, size_t room, int16_t* count) {
  File file;
  int16_t users = 0;
  if (Status s = open_group_control(group, CONTROL_READ, &file, &users); s != Status::ok) return s;
  size_t fits = room / kUserNameRoom;
  if (fits > static_cast<size_t>(kMaxGroupUsers)) fits = kMaxGroupUsers;
  *count = 0;
  if (users < 0 || static_cast<size_t>(users) > fits) return Status::failed;  // more than can be listed
  int16_t listed = 0;
  for (int16_t s = 0; listed < users; ++s) {
    uint8_t bytes[kUserSlotSize];
    // A file that ends before its count of users is damaged.
    if (read_slot(file, s, bytes) != static_cast<int64_t>(kUserSlotSize)) return Status::failed;
    if (!slot_is_used(bytes)) continue;
    char* name = names + static_cast<size_t>(listed) * kUserNameRoom;
    std::memcpy(name, bytes + 2, 6);
    name[6] = '\0';
    convert_code_page(CP_STORE, working_code_page, name, 6);
    ++listed;
  }
  file.close();
  *count = users;
  std::qsort(names, static_cast<size_t>(listed), kUserNameRoom,
             [](const void* a, const void* b) { return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)); });
  return Status::ok;
}

}  // namespace

Status list_users(const StoreTarget& group, char* names, size_t room, int16_t* count) {
  if (Status s = read_user_names(group, names, room, count); s != Status::ok) return s;
  return *count == 0 ? Status::failed : Status::ok;
}

Status list_users(StoreLocation& group, char* names, size_t room, int16_t* count) {
  cut_at_first_blank(group.group, sizeof group.group);
  return list_users(resolve_target(group), names, room, count);
}

Status list_groups(const char* drive, char* names, size_t room, int16_t* count) {
  *count = 0;
  if (!is_drive_readable(drive_number(drive[0]))) return Status::drive_not_ready;
  std::vector<DirEntry> found;
  uint8_t any = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;
  if (host().find(resolve_group(drive, "").groups_search(), any, &found) != HostError::ok || found.empty())
    return Status::not_found;
  size_t fits = room / kGroupNameRoom;
  if (fits > static_cast<size_t>(kMaxListedGroups)) fits = kMaxListedGroups;
  int16_t listed = 0;
  for (const DirEntry& e : found) {
    if (static_cast<size_t>(listed) >= fits) break;
    if (e.name.size() > 4 || e.name == "." || e.name == "..") continue;
    if (check_store_access(resolve_group(drive, e.name.c_str()).control(), ACCESS_READ) != Status::ok) continue;
    char* name = names + static_cast<size_t>(listed) * kGroupNameRoom;
    std::snprintf(name, kGroupNameRoom, "%-4.4s", e.name.c_str());
    upper_case_field(name, kGroupNameRoom);
    ++listed;
  }
  std::qsort(names, static_cast<size_t>(listed), kGroupNameRoom,
             [](const void* a, const void* b) { return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)); });
  *count = listed;
  return Status::ok;
}

Status remove_group(const StoreTarget& group) {
  const std::string& dir = group.folder();
  if (!is_path_drive_writable(dir)) return Status::drive_not_ready;
  bool listed = false;
  const Status removed = change_under_lock(group, [&](GroupSession& session) {
    // Nothing but the lock taken for this: nothing to list in the folder.
    for (const GroupFolder::Entry* e : session.folder().entries())
      if (lower_case(e->name) != "lock.xxx") listed = true;
    if (listed) remove_group_in(session);
    return Status::ok;
  });
  if (removed != Status::ok) return is_store_path_present(dir) == false ? Status::not_found : Status::failed;
  if (!listed) return Status::not_found;
  // The folder went with the unlock, unless what may not be removed keeps it.
  return is_store_path_present(dir) == false ? Status::ok : Status::failed;
}

}  // namespace zarn
