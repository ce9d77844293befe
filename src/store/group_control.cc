#include "store/group_control.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "charset/code_page.h"
#include "platform/bytes.h"
#include "store/field_text.h"
#include "store/store_access.h"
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

bool write_at(File& file, int64_t offset, const uint8_t* data, size_t count) {
  return file.seek(offset) == offset && file.write(data, count) == static_cast<int64_t>(count);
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

// The number in a user's index header, or -1 when it cannot be had.
int index_user_number(const StoreTarget& user) {
  IndexFile index;
  IndexHeader header;
  if (open_user_index(user, INDEX_READ, &index, &header) != Status::ok) return -1;
  return header.user_number;
}

bool close_written(File& file, bool written) { return file.close() == HostError::ok && written; }

// Creates the control file; *existed tells that the file was there already
// (another program made the group meanwhile). The file is written whole
// under a name of its own and then given its name in one step that fails
// when the name exists, so that no program ever finds it half written and
// the create stays exclusive.
Status create_control_file(const StoreTarget& group, bool* existed, bool sync = true) {
  *existed = false;
  const std::string& dir = group.folder();
  Folder folder;
  if (host().open_folder(dir, &folder) != HostError::ok) return Status::open_failed;
  // A program that mends the group under its lock removes a temporary name
  // it finds; the next attempt takes a new one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string unique;
    if (host().unique_name(dir, "gcXXXXXX", &unique) != HostError::ok) return Status::open_failed;
    const std::string name = in_progress_name(unique + ".xxx");
    File file;
    if (folder.open(name, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &file) != HostError::ok)
      return Status::open_failed;
    MadeInFolder temporary(folder, name);  // this call made it
    const std::vector<uint8_t> bytes = new_control_image();
    const bool durable = sync && durable_by_default();
    const bool written = file.write_at(0, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size()) &&
                         file.set_attributes(kAttrHidden | kAttrArchive) == HostError::ok &&
                         (!durable || file.sync_data() == HostError::ok);
    if (!close_written(file, written)) return Status::failed;
    const HostError placed = folder.rename_new(temporary.name(), "groupctl.xxx");
    if (placed == HostError::ok) {
      temporary.keep();
      // A group made is one a power cut keeps.
      if (durable && folder.sync_names() != HostError::ok) return Status::failed;
      return Status::ok;
    }
    if (placed == HostError::exists) {
      *existed = true;
      return Status::open_failed;
    }
    if (placed != HostError::not_found) return Status::failed;
  }
  return Status::failed;
}

// The user is placed or looked for by scanning the slots from the first until
// as many used slots as the count says have been seen. *slot receives the
// slot where the scan stopped, or the one after the last slot read. A file
// that ends before that many used slots were seen is damaged: false.
bool scan_slots(File& file, int16_t count, int action, const uint8_t name[6], int16_t* slot, bool* found) {
  *found = false;
  if (count < 0 || count > kMaxGroupUsers) return false;
  int16_t seen = 0;
  int16_t s = 0;
  while (seen < count) {
    uint8_t bytes[kUserSlotSize];
    if (read_slot(file, s, bytes) != static_cast<int64_t>(kUserSlotSize)) return false;
    if (slot_is_used(bytes)) {
      if (action == SLOT_REMOVE && slot_names(bytes, name)) {
        *found = true;
        break;
      }
      ++seen;
    } else if (action == SLOT_ADD) {
      break;
    }
    ++s;
  }
  *slot = s;
  return true;
}

// The number of used slots in the whole file, or -1 when it cannot be read.
int count_used_slots(File& file) {
  int used = 0;
  for (int16_t s = 0; slot_offset(s) < kLargestControlFile; ++s) {
    uint8_t bytes[kUserSlotSize];
    int64_t got = read_slot(file, s, bytes);
    if (got < 0) return -1;
    if (got < static_cast<int64_t>(kUserSlotSize)) break;
    if (slot_is_used(bytes)) ++used;
  }
  return used;
}

Status read_user_names(const StoreTarget& group, char* names, size_t room, int16_t* count);

bool remove_dir_made(bool made, const std::string& path) {
  return made && host().remove_dir(path) == HostError::ok;
}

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
  if (host().open(path, (read_only ? kOpenRead : kOpenRead | kOpenWrite) | kOpenInSharedFolder, handle) != HostError::ok)
    return Status::open_failed;
  uint8_t bytes[2];
  if (handle->seek(0) != 0 || handle->read(bytes, 2) != 2 || handle->seek(kFirstSlotOffset) != kFirstSlotOffset) {
    handle->close();
    return Status::open_failed;
  }
  *count = get_i16le(bytes, 0);
  return Status::ok;
}

Status take_user_slot(const StoreTarget& location, int16_t slot, int16_t* user_number) {
  File file;
  int16_t count = 0;
  if (open_group_control(location, CONTROL_READ_WRITE, &file, &count) != Status::ok) return Status::failed;
  uint8_t bytes[kUserSlotSize];
  int64_t got = read_slot(file, slot, bytes);
  int number = -1;
  if (got == static_cast<int64_t>(kUserSlotSize) && bytes[0] == kFreeMark && bytes[1] == kFreeMark) {
    int8_t remembered = static_cast<int8_t>(bytes[2]);
    if (remembered >= 0 && remembered < kMaxGroupUsers) number = remembered;
  }
  if (number < 0) {
    // The smallest number that no user of the first 100 slots holds.
    bool taken[kMaxGroupUsers] = {};
    for (int16_t i = 0; i < kMaxGroupUsers; ++i) {
      uint8_t other[kUserSlotSize];
      if (read_slot(file, i, other) != static_cast<int64_t>(kUserSlotSize)) break;
      if (!slot_is_used(other)) continue;
      int n = index_user_number(location.with_user(user_of_slot(location.location(), other).user));
      if (n >= 0 && n < kMaxGroupUsers) taken[n] = true;
    }
    for (int n = 0; n < kMaxGroupUsers && number < 0; ++n)
      if (!taken[n]) number = n;
    if (number < 0) return Status::failed;
  }
  uint8_t used[kUserSlotSize];
  used[0] = used[1] = kUsedMark;
  stored_user_name(location.location().user, used + 2);
  if (!close_written(file, write_at(file, slot_offset(slot), used, sizeof used))) return Status::failed;
  *user_number = static_cast<int16_t>(number);
  return Status::ok;
}

Status free_user_slot(const StoreTarget& location, int16_t slot) {
  int number = index_user_number(location);
  // A number that does not fit the slot's byte is not remembered.
  if (number < 0 || number >= kMaxGroupUsers) number = slot;
  File file;
  int16_t count = 0;
  if (open_group_control(location, CONTROL_READ_WRITE, &file, &count) != Status::ok) return Status::failed;
  uint8_t bytes[kUserSlotSize] = {kFreeMark, kFreeMark, static_cast<uint8_t>(number), 0, ' ', ' ', ' ', ' '};
  return close_written(file, write_at(file, slot_offset(slot), bytes, sizeof bytes)) ? Status::ok : Status::failed;
}

Status adjust_user_count(const StoreTarget& group, int16_t delta) {
  File file;
  int16_t count = 0;
  if (open_group_control(group, CONTROL_READ_WRITE, &file, &count) != Status::ok) return Status::failed;
  uint8_t bytes[2];
  put_i16le(bytes, 0, static_cast<int16_t>(count + delta));
  return close_written(file, write_at(file, 0, bytes, sizeof bytes)) ? Status::ok : Status::failed;
}

Status pad_user_slots(const StoreTarget& group) {
  File file;
  int16_t count = 0;
  if (open_group_control(group, CONTROL_READ_WRITE, &file, &count) != Status::ok) return Status::failed;
  int64_t length = file.length();
  if (length < kFirstSlotOffset) return Status::failed;
  int64_t slots = (length - kFirstSlotOffset) / static_cast<int64_t>(kUserSlotSize);
  bool written = true;
  if (slots % 4 != 0) {
    uint8_t blanks[4 * kUserSlotSize];
    std::memset(blanks, ' ', sizeof blanks);
    size_t bytes = static_cast<size_t>(4 - slots % 4) * kUserSlotSize;
    written = write_at(file, length, blanks, bytes);
  }
  return close_written(file, written) ? Status::ok : Status::failed;
}

Status change_user_slot(const StoreTarget& location, int action, int16_t* count, int16_t* user_number) {
  File file;
  int16_t users = 0;
  if (open_group_control(location, CONTROL_READ_WRITE, &file, &users) != Status::ok) return Status::failed;
  if (action == SLOT_ADD && users >= kMaxGroupUsers) return Status::failed;  // numbers 00 to 99 only
  // The scans rely on the count: a file whose count is not its number of used
  // slots is damaged, and changing it could overwrite a user.
  if (count_used_slots(file) != users) return Status::failed;
  uint8_t name[6];
  stored_user_name(location.location().user, name);
  int16_t slot = 0;
  bool found = false;
  bool scanned = scan_slots(file, users, action, name, &slot, &found);
  file.close();
  if (!scanned) return Status::failed;

  if (action == SLOT_REMOVE) {
    if (!found || free_user_slot(location, slot) != Status::ok || adjust_user_count(location, -1) != Status::ok)
      return Status::failed;
    *count = static_cast<int16_t>(users - 1);
    return Status::ok;
  }
  int16_t number = 0;
  if (take_user_slot(location, slot, &number) != Status::ok || adjust_user_count(location, +1) != Status::ok)
    return Status::failed;
  *count = static_cast<int16_t>(users + 1);
  *user_number = number;
  return pad_user_slots(location);
}

// ------------------------------------------------------------ users

// Without the group lock (the callers that hold it use the session forms):
// nothing a crash left is played back here, as another program may be in
// the middle of a change.
namespace {

Status add_user_unlocked(const StoreTarget& user) {
  GroupSession session;
  if (session.open(user, false) != Status::ok) return Status::failed;
  // A journal left by a failed last step is finished by the next lock holder.
  return add_user_in(session, user);
}

}  // namespace

Status add_user(StoreLocation& location) {
  upper_case_field(location.user, sizeof location.user);
  return add_user_unlocked(resolve_target(location));
}

Status remove_user(StoreLocation& location) {
  upper_case_field(location.user, sizeof location.user);
  const StoreTarget user = resolve_target(location);
  GroupSession session;
  if (session.open(user, false) != Status::ok) return Status::failed;
  return remove_user_in(session, user);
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

Status ensure_group_user(const StoreTarget& group, const char* user, bool sync) {
  const std::string& root = group.root();
  if (!is_path_drive_writable(root)) return Status::drive_not_ready;
  const std::string& dir = group.folder();
  // Usually both exist; what this call makes it may remove again.
  bool made_root = host().make_dir(root) == HostError::ok;
  bool made_dir = host().make_dir(dir) == HostError::ok;

  const StoreTarget location = group.with_user(user);
  bool wants_user = location.has_user();

  // In a group that was there already the user is added where it can be: a
  // user that is there already, or cannot be added, leaves the group usable.
  if (check_store_access(group.control(), ACCESS_READ) == Status::ok) {
    if (wants_user) static_cast<void>(add_user_unlocked(location));
    return Status::ok;
  }
  bool existed = false;
  Status made = create_control_file(group, &existed, sync);
  if (made != Status::ok && existed) {
    // Another program made the group a moment ago: it is not ours to undo.
    if (wants_user) static_cast<void>(add_user_unlocked(location));
    return Status::ok;
  }
  if (made == Status::ok && (!wants_user || add_user_unlocked(location) == Status::ok)) return Status::ok;
  // What this call made goes again, as far as it can; the failure stands either way.
  if (made == Status::ok) static_cast<void>(remove_store_file(group.control()));
  if (remove_dir_made(made_dir, dir)) remove_dir_made(made_root, root);
  return Status::failed;
}

// ------------------------------------------------------------ users under the lock

namespace {

constexpr const char* kControlName = "groupctl.xxx";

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

bool write_control(GroupSession& session, const std::string& name, const std::vector<uint8_t>& image) {
  File file;
  if (session.folder().open_file(name, kOpenRead | kOpenWrite, &file) != HostError::ok) return false;
  // An overwrite in place: its old bytes are in the journal's record.
  const bool written = file.write_at(0, image.data(), image.size()) == static_cast<int64_t>(image.size()) &&
                       session.folder().settle(file) == HostError::ok;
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

Status write_new_index(GroupSession& session, const std::string& name, int16_t number) {
  const std::string temporary = in_progress_name(name);
  File file;
  if (session.folder().create(temporary, &file) != HostError::ok) return Status::open_failed;
  const std::vector<uint8_t> bytes = new_index_image(static_cast<uint16_t>(number));
  const bool written = file.write_at(0, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size()) &&
                       file.set_attributes(kAttrHidden | kAttrArchive) == HostError::ok &&
                       session.folder().settle(file) == HostError::ok;
  if (!close_written(file, written)) return Status::failed;
  // In place and durable before the control file lists the user.
  if (session.folder().rename_new(temporary, name) != HostError::ok) return Status::open_failed;
  return session.folder().sync_names() == HostError::ok ? Status::ok : Status::failed;
}

Status make_control_in(GroupSession& session) {
  const std::string temporary = in_progress_name(kControlName);
  JournalRecord record;
  record.made(temporary);
  record.made(kControlName);
  const std::vector<uint8_t> bytes = new_control_image();
  record.commit_when(kControlName, 0, bytes.data(), bytes.size());
  if (session.journal().begin(record) != Status::ok) return Status::failed;
  File file;
  bool ok = session.folder().create(temporary, &file) == HostError::ok &&
            file.write_at(0, bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size()) &&
            file.set_attributes(kAttrHidden | kAttrArchive) == HostError::ok &&
            session.folder().settle(file) == HostError::ok;
  ok = close_written(file, ok) && session.folder().rename_new(temporary, kControlName) == HostError::ok &&
       session.folder().sync_names() == HostError::ok;
  if (ok) return Status::ok;
  if (session.journal().roll_back() != Status::ok) session.break_off();
  return Status::failed;
}

// The control file of the session's group as a change of a user finds it:
// its bytes, its name on disk and its slots scanned for the user.
struct ControlState {
  std::vector<uint8_t> before;
  std::string name;
  SlotScan scan;
};

bool read_control_for(GroupSession& session, const StoreTarget& location, ControlState* state) {
  if (session.broken() || !read_control(session, &state->before, &state->name)) return false;
  uint8_t user[6];
  stored_user_name(location.location().user, user);
  state->scan = scan_image(state->before, user);
  return state->scan.sound;
}

}  // namespace

Status add_user_in(GroupSession& session, const StoreTarget& location, int16_t* number_out) {
  ControlState state;
  if (!read_control_for(session, location, &state)) return Status::failed;
  const std::vector<uint8_t>& before = state.before;
  const std::string& control = state.name;
  const SlotScan& scan = state.scan;
  if (scan.found >= 0 || scan.count >= kMaxGroupUsers) return Status::failed;

  // The number the free slot remembers, unless a file of the group uses it;
  // else the smallest that neither a user nor a file uses.
  const std::set<int> in_use = numbers_in_use(session);
  int number = -1;
  if (slot_offset(scan.free_slot) + static_cast<int64_t>(kUserSlotSize) <= static_cast<int64_t>(before.size())) {
    const uint8_t* slot = before.data() + slot_offset(scan.free_slot);
    const int8_t remembered = static_cast<int8_t>(slot[2]);
    if (slot[0] == kFreeMark && slot[1] == kFreeMark && remembered >= 0 && remembered < kMaxGroupUsers &&
        !in_use.count(remembered))
      number = remembered;
  }
  if (number < 0) {
    std::set<int> taken = in_use;
    for (int16_t i = 0; i < kMaxGroupUsers; ++i) {
      if (slot_offset(i) + static_cast<int64_t>(kUserSlotSize) > static_cast<int64_t>(before.size())) break;
      const uint8_t* slot = before.data() + slot_offset(i);
      if (!slot_is_used(slot)) continue;
      const int n = header_number(session, index_file_name(user_of_slot(location.location(), slot).user));
      if (n >= 0) taken.insert(n);
    }
    for (int n = 0; n < kMaxGroupUsers && number < 0; ++n)
      if (!taken.count(n)) number = n;
    if (number < 0) return Status::failed;
  }
  const std::string& index_name = location.index_name();
  // An index file of that name that no slot lists is not ours to replace.
  if (session.folder().has(index_name)) return Status::failed;

  std::vector<uint8_t> after = before;
  put_used_slot(after, scan.free_slot, location.user());
  put_user_count(after, static_cast<int16_t>(scan.count + 1));
  pad_slot_image(after);

  JournalRecord record;
  record.made(in_progress_name(index_name));
  record.made(index_name);
  record.restore(control, 0, before.data(), before.size());
  if (after.size() > before.size()) record.restore_length(control, static_cast<uint32_t>(before.size()));
  record.commit_when(control, 0, after.data(), after.size());
  if (session.journal().begin(record) != Status::ok) return Status::failed;
  // The index first: a user the control file lists always has one.
  if (write_new_index(session, index_name, static_cast<int16_t>(number)) != Status::ok ||
      !write_control(session, control, after)) {
    if (session.journal().roll_back() != Status::ok) session.break_off();
    return Status::failed;
  }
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
  const std::vector<uint8_t>& before = state.before;
  const std::string& control = state.name;
  const SlotScan& scan = state.scan;
  if (scan.found < 0) return Status::failed;
  const GroupFolder::Entry* index = session.folder().find(location.index_name());
  // The index file must go with the user: one that may not be removed keeps it.
  if (index) {
    FileInfo info;
    if (session.folder().folder().stat(index->name, &info) != HostError::ok || (info.attributes & kAttrReadOnly))
      return Status::failed;
  }
  int number = index ? header_number(session, index->name) : -1;
  if (number < 0 || number >= kMaxGroupUsers) number = scan.found;

  std::vector<uint8_t> after = before;
  put_free_slot(after, scan.found, number);
  put_user_count(after, static_cast<int16_t>(scan.count - 1));
  JournalRecord record;
  record.restore(control, 0, before.data(), before.size());
  record.commit_when(control, 0, after.data(), after.size());
  if (index) record.then_remove(index->name);
  if (const GroupFolder::Entry* second = session.folder().find(location.second_name()))
    record.then_remove(second->name);
  if (session.journal().begin(record) != Status::ok) return Status::failed;
  if (!write_control(session, control, after)) {
    if (session.journal().roll_back() != Status::ok) session.break_off();
    return Status::failed;
  }
  if (session.journal().roll_forward() != Status::ok) session.break_off();
  if (scan.count - 1 == 0) remove_group_in(session);
  return Status::ok;
}

void remove_group_in(GroupSession& session) {
  // Every writable file but the journal (the session's own) and the lock
  // (held); the control file last, so that a group cut short by a crash is
  // still a group, with no users.
  GroupFolder& folder = session.folder();
  std::vector<std::string> names;
  // What is not a plain file (a device, a named pipe) is not the group's.
  for (const GroupFolder::Entry* e : folder.entries())
    if (e->is_regular && e->name != kJournalName) names.push_back(e->name);
  std::string control;
  for (const std::string& n : names) {
    const std::string lower = lower_case(n);
    if (lower == kControlName) {
      control = n;
      continue;
    }
    FileInfo info;
    if (folder.folder().stat(n, &info) == HostError::ok && !(info.attributes & kAttrReadOnly)) folder.remove(n);
  }
  if (!control.empty()) folder.remove(control);
  session.group_removed();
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
  std::vector<DirEntry> found;
  uint8_t any = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;
  if (host().find(group.files_search(), any, &found) != HostError::ok || found.empty()) return Status::not_found;
  // Only writable files go; folders, read-only files and a held lock stay
  // (and keep the directory, which is what the result tells).
  for (const DirEntry& e : found) {
    if (e.attributes & kAttrDirectory) continue;
    static_cast<void>(remove_store_file(group.file(e.name)));
  }
  if (host().remove_dir(dir) != HostError::ok) return Status::failed;
  host().remove_dir(group.root());
  return Status::ok;
}

}  // namespace zarn
