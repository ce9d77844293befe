#include "store/group_control.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset/code_page.h"
#include "platform/bytes.h"
#include "store/store_access.h"
#include "store/store_paths.h"
#include "store/user_index.h"

namespace zarn {
namespace {

constexpr uint8_t kUsedMark = 0xAA;
constexpr uint8_t kFreeMark = 0xFF;
// A control file longer than this is not taken for one (100 slots fill 832).
constexpr int64_t kLargestControlFile = 64 * 1024;

std::string text_of(const char* field, size_t room) { return std::string(field, strnlen(field, room)); }

std::string control_path(const StoreLocation& group) {
  return group_control_path(text_of(group.drive, sizeof group.drive).c_str(),
                            text_of(group.group, sizeof group.group).c_str());
}

void upper_ascii(char* text, size_t room) {
  for (size_t i = 0; i < room && text[i] != '\0'; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

void cut_at_first_blank(char* text, size_t room) {
  for (size_t i = 0; i < room && text[i] != '\0'; ++i) {
    if (text[i] == ' ') {
      text[i] = '\0';
      return;
    }
  }
}

bool has_nonblank_char(const char* text) {
  for (; text && *text; ++text)
    if (*text != ' ') return true;
  return false;
}

// "%-6.6s" of the user, upper-cased in the caller's record, in the store's set.
void stored_user_name(StoreLocation& location, uint8_t out[6]) {
  upper_ascii(location.user, sizeof location.user);
  char name[7];
  std::snprintf(name, sizeof name, "%-6.6s", text_of(location.user, sizeof location.user).c_str());
  int16_t status = 0;
  convert_code_page(working_code_page, CP_STORE, name, 6, &status);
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
    uint8_t c = slot[2 + i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c != name[i]) return false;
  }
  return true;
}

// The user a used slot names, as a location of the group (working code page).
StoreLocation user_of_slot(const StoreLocation& group, const uint8_t slot[kUserSlotSize]) {
  StoreLocation user = group;
  char name[7];
  std::memcpy(name, slot + 2, 6);
  name[6] = '\0';
  int16_t status = 0;
  convert_code_page(CP_STORE, working_code_page, name, 6, &status);
  cut_at_first_blank(name, sizeof name);
  std::memcpy(user.user, name, sizeof user.user);
  return user;
}

// The number in a user's index header, or -1 when it cannot be had.
int index_user_number(const StoreLocation& user) {
  StoreLocation where = user;
  IndexFile index;
  IndexHeader header;
  if (open_user_index(where, INDEX_READ, &index, &header) != STATUS_OK) return -1;
  return header.user_number;
}

bool close_written(File& file, bool written) { return file.close() == HostError::ok && written; }

// The whole control file as it was before a change of users, so that a
// change that fails part-way leaves the file as it found it.
class ControlSnapshot {
 public:
  bool take(const StoreLocation& group) {
    path_ = control_path(group);
    File file;
    if (host().open(path_, kOpenRead, &file) != HostError::ok) return false;
    length_ = file.length();
    if (length_ < kFirstSlotOffset || length_ > kLargestControlFile) return false;
    bytes_ = host().allocate(static_cast<size_t>(length_));
    if (!bytes_) return false;
    int64_t done = 0;
    while (done < length_) {
      int64_t n = file.read(bytes_.get() + done, static_cast<size_t>(length_ - done));
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }

  bool restore() const {
    File file;
    if (host().open(path_, kOpenRead | kOpenWrite, &file) != HostError::ok) return false;
    bool ok = write_at(file, 0, bytes_.get(), static_cast<size_t>(length_)) &&
              file.truncate(length_) == HostError::ok;
    return close_written(file, ok);
  }

 private:
  std::string path_;
  Memory bytes_;
  int64_t length_ = 0;
};

// Creates the control file; *existed tells that the exclusive create found
// the file there (another program made the group meanwhile).
Status create_control_file(const StoreLocation& group, bool* existed) {
  *existed = false;
  std::string path = control_path(group);
  File file;
  HostError e = host().open(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &file);
  if (e != HostError::ok) {
    *existed = e == HostError::exists;
    return STATUS_OPEN_FAILED;
  }
  // One write of the whole file: a program that finds the file a moment
  // later finds it whole, and a failure leaves nothing half written.
  const std::vector<uint8_t> bytes = new_control_image();
  bool written = file.write(bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
  if (!close_written(file, written)) {
    remove_store_file(path);  // this call made it
    return STATUS_FAILED;
  }
  mark_store_file(path);
  return STATUS_OK;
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
  uint8_t* bytes = slot_bytes(image, slot);
  bytes[0] = bytes[1] = kUsedMark;
  stored_user_name(named, bytes + 2);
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

Status create_group_control(const StoreLocation& group) {
  bool existed = false;
  return create_control_file(group, &existed);
}

Status open_group_control(const StoreLocation& group, int mode, File* handle, int16_t* count) {
  std::string path = control_path(group);
  bool read_only = mode == CONTROL_READ;
  if (Status s = check_store_access(path, read_only ? ACCESS_READ : ACCESS_WRITE); s != STATUS_OK) return s;
  if (host().open(path, read_only ? kOpenRead : kOpenRead | kOpenWrite, handle) != HostError::ok)
    return STATUS_OPEN_FAILED;
  uint8_t bytes[2];
  if (handle->seek(0) != 0 || handle->read(bytes, 2) != 2 || handle->seek(kFirstSlotOffset) != kFirstSlotOffset) {
    handle->close();
    return STATUS_OPEN_FAILED;
  }
  *count = get_i16le(bytes, 0);
  return STATUS_OK;
}

Status take_user_slot(StoreLocation& location, int16_t slot, int16_t* user_number) {
  File file;
  int16_t count = 0;
  if (open_group_control(location, CONTROL_READ_WRITE, &file, &count) != STATUS_OK) return STATUS_FAILED;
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
      int n = index_user_number(user_of_slot(location, other));
      if (n >= 0 && n < kMaxGroupUsers) taken[n] = true;
    }
    for (int n = 0; n < kMaxGroupUsers && number < 0; ++n)
      if (!taken[n]) number = n;
    if (number < 0) return STATUS_FAILED;
  }
  uint8_t used[kUserSlotSize];
  used[0] = used[1] = kUsedMark;
  stored_user_name(location, used + 2);
  if (!close_written(file, write_at(file, slot_offset(slot), used, sizeof used))) return STATUS_FAILED;
  *user_number = static_cast<int16_t>(number);
  return STATUS_OK;
}

Status free_user_slot(StoreLocation& location, int16_t slot) {
  int number = index_user_number(location);
  // A number that does not fit the slot's byte is not remembered.
  if (number < 0 || number >= kMaxGroupUsers) number = slot;
  File file;
  int16_t count = 0;
  if (open_group_control(location, CONTROL_READ_WRITE, &file, &count) != STATUS_OK) return STATUS_FAILED;
  uint8_t bytes[kUserSlotSize] = {kFreeMark, kFreeMark, static_cast<uint8_t>(number), 0, ' ', ' ', ' ', ' '};
  return close_written(file, write_at(file, slot_offset(slot), bytes, sizeof bytes)) ? STATUS_OK : STATUS_FAILED;
}

Status adjust_user_count(const StoreLocation& group, int16_t delta) {
  File file;
  int16_t count = 0;
  if (open_group_control(group, CONTROL_READ_WRITE, &file, &count) != STATUS_OK) return STATUS_FAILED;
  uint8_t bytes[2];
  put_i16le(bytes, 0, static_cast<int16_t>(count + delta));
  return close_written(file, write_at(file, 0, bytes, sizeof bytes)) ? STATUS_OK : STATUS_FAILED;
}

Status pad_user_slots(const StoreLocation& group) {
  File file;
  int16_t count = 0;
  if (open_group_control(group, CONTROL_READ_WRITE, &file, &count) != STATUS_OK) return STATUS_FAILED;
  int64_t length = file.length();
  if (length < kFirstSlotOffset) return STATUS_FAILED;
  int64_t slots = (length - kFirstSlotOffset) / static_cast<int64_t>(kUserSlotSize);
  bool written = true;
  if (slots % 4 != 0) {
    uint8_t blanks[4 * kUserSlotSize];
    std::memset(blanks, ' ', sizeof blanks);
    size_t bytes = static_cast<size_t>(4 - slots % 4) * kUserSlotSize;
    written = write_at(file, length, blanks, bytes);
  }
  return close_written(file, written) ? STATUS_OK : STATUS_FAILED;
}

Status change_user_slot(StoreLocation& location, int action, int16_t* count, int16_t* user_number) {
  File file;
  int16_t users = 0;
  if (open_group_control(location, CONTROL_READ_WRITE, &file, &users) != STATUS_OK) return STATUS_FAILED;
  if (action == SLOT_ADD && users >= kMaxGroupUsers) return STATUS_FAILED;  // numbers 00 to 99 only
  // The scans rely on the count: a file whose count is not its number of used
  // slots is damaged, and changing it could overwrite a user.
  if (count_used_slots(file) != users) return STATUS_FAILED;
  uint8_t name[6];
  stored_user_name(location, name);
  int16_t slot = 0;
  bool found = false;
  bool scanned = scan_slots(file, users, action, name, &slot, &found);
  file.close();
  if (!scanned) return STATUS_FAILED;

  if (action == SLOT_REMOVE) {
    if (!found || free_user_slot(location, slot) != STATUS_OK || adjust_user_count(location, -1) != STATUS_OK)
      return STATUS_FAILED;
    *count = static_cast<int16_t>(users - 1);
    return STATUS_OK;
  }
  int16_t number = 0;
  if (take_user_slot(location, slot, &number) != STATUS_OK || adjust_user_count(location, +1) != STATUS_OK)
    return STATUS_FAILED;
  *count = static_cast<int16_t>(users + 1);
  *user_number = number;
  return pad_user_slots(location);
}

// ------------------------------------------------------------ users

Status add_user(StoreLocation& location) {
  if (find_user(location) == STATUS_OK) return STATUS_FAILED;
  ControlSnapshot before;
  if (!before.take(location)) return STATUS_FAILED;
  int16_t count = 0;
  int16_t number = 0;
  if (change_user_slot(location, SLOT_ADD, &count, &number) != STATUS_OK) {
    before.restore();
    return STATUS_FAILED;
  }
  if (create_user_index(location, number) == STATUS_OK) return STATUS_OK;
  // The slot goes back to what it was, remembering the number it had; an
  // index file that was there already is left alone.
  before.restore();
  return STATUS_FAILED;
}

Status remove_user(StoreLocation& location) {
  ControlSnapshot before;
  if (!before.take(location)) return STATUS_FAILED;
  int16_t count = 0;
  int16_t unused = 0;
  if (change_user_slot(location, SLOT_REMOVE, &count, &unused) != STATUS_OK) {
    before.restore();
    return STATUS_FAILED;
  }
  IndexFilePaths paths = index_file_paths(location);
  if (remove_store_file(paths.index) != STATUS_OK) {
    // The user keeps its slot as it was.
    before.restore();
    return STATUS_FAILED;
  }
  forget_kept_index(paths.index);
  remove_store_file(paths.second);
  if (count == 0) remove_group(location);
  return STATUS_OK;
}

Status find_user(StoreLocation& location) {
  upper_ascii(location.user, sizeof location.user);
  char wanted[kUserNameRoom];
  std::snprintf(wanted, sizeof wanted, "%-6.6s", text_of(location.user, sizeof location.user).c_str());
  Memory names = host().allocate(kUserListRoom);
  if (!names) return STATUS_FAILED;
  StoreLocation group = location;
  int16_t count = 0;
  if (list_users(group, reinterpret_cast<char*>(names.get()), kUserListRoom, &count) != STATUS_OK)
    return STATUS_FAILED;
  for (int16_t i = 0; i < count && i < kMaxGroupUsers; ++i)
    if (std::memcmp(names.get() + i * kUserNameRoom, wanted, kUserNameRoom) == 0) return STATUS_OK;
  return STATUS_FAILED;
}

Status ensure_group_user(const StoreLocation& group, const char* user) {
  std::string drive = text_of(group.drive, sizeof group.drive);
  std::string root = store_root_path(drive.c_str());
  if (path_write_probe(root) != 0) return STATUS_DRIVE_NOT_READY;
  std::string dir = group_dir_path(drive.c_str(), text_of(group.group, sizeof group.group).c_str());
  // Usually both exist; what this call makes it may remove again.
  bool made_root = host().make_dir(root) == HostError::ok;
  bool made_dir = host().make_dir(dir) == HostError::ok;

  StoreLocation location = group;
  std::memset(location.user, 0, sizeof location.user);
  if (user) std::strncpy(location.user, user, sizeof location.user - 1);
  bool wants_user = has_nonblank_char(location.user);

  if (check_store_access(control_path(group), ACCESS_READ) == STATUS_OK) {
    if (wants_user) add_user(location);
    return STATUS_OK;
  }
  bool existed = false;
  Status made = create_control_file(group, &existed);
  if (made != STATUS_OK && existed) {
    // Another program made the group a moment ago: it is not ours to undo.
    if (wants_user) add_user(location);
    return STATUS_OK;
  }
  if (made == STATUS_OK && (!wants_user || add_user(location) == STATUS_OK)) return STATUS_OK;
  if (made == STATUS_OK) remove_store_file(control_path(group));
  if (remove_dir_made(made_dir, dir)) remove_dir_made(made_root, root);
  return STATUS_FAILED;
}

// ------------------------------------------------------------ lists

Status list_users(StoreLocation& group, char* names, size_t room, int16_t* count) {
  cut_at_first_blank(group.group, sizeof group.group);
  File file;
  int16_t users = 0;
  if (Status s = open_group_control(group, CONTROL_READ, &file, &users); s != STATUS_OK) return s;
  size_t fits = room / kUserNameRoom;
  if (fits > static_cast<size_t>(kMaxGroupUsers)) fits = kMaxGroupUsers;
  *count = 0;
  if (users < 0 || static_cast<size_t>(users) > fits) return STATUS_FAILED;  // more than can be listed
  int16_t listed = 0;
  for (int16_t s = 0; listed < users; ++s) {
    uint8_t bytes[kUserSlotSize];
    // A file that ends before its count of users is damaged.
    if (read_slot(file, s, bytes) != static_cast<int64_t>(kUserSlotSize)) return STATUS_FAILED;
    if (!slot_is_used(bytes)) continue;
    char* name = names + static_cast<size_t>(listed) * kUserNameRoom;
    std::memcpy(name, bytes + 2, 6);
    name[6] = '\0';
    int16_t status = 0;
    convert_code_page(CP_STORE, working_code_page, name, 6, &status);
    ++listed;
  }
  file.close();
  *count = users;
  if (listed == 0) return STATUS_FAILED;
  std::qsort(names, static_cast<size_t>(listed), kUserNameRoom,
             [](const void* a, const void* b) { return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)); });
  return STATUS_OK;
}

Status list_groups(const char* drive, char* names, size_t room, int16_t* count) {
  *count = 0;
  if (drive_read_probe(std::toupper(static_cast<unsigned char>(drive[0])) - 'A') != 0) return STATUS_DRIVE_NOT_READY;
  std::vector<DirEntry> found;
  uint8_t any = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;
  if (host().find(groups_search_path(drive), any, &found) != HostError::ok || found.empty()) return STATUS_NOT_FOUND;
  size_t fits = room / kGroupNameRoom;
  if (fits > static_cast<size_t>(kMaxListedGroups)) fits = kMaxListedGroups;
  int16_t listed = 0;
  for (const DirEntry& e : found) {
    if (static_cast<size_t>(listed) >= fits) break;
    if (e.name.size() > 4 || e.name == "." || e.name == "..") continue;
    if (check_store_access(group_control_path(drive, e.name.c_str()), ACCESS_READ) != STATUS_OK) continue;
    char* name = names + static_cast<size_t>(listed) * kGroupNameRoom;
    std::snprintf(name, kGroupNameRoom, "%-4.4s", e.name.c_str());
    upper_ascii(name, kGroupNameRoom);
    ++listed;
  }
  std::qsort(names, static_cast<size_t>(listed), kGroupNameRoom,
             [](const void* a, const void* b) { return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)); });
  *count = listed;
  return STATUS_OK;
}

Status remove_group(const StoreLocation& group) {
  std::string drive = text_of(group.drive, sizeof group.drive);
  std::string name = text_of(group.group, sizeof group.group);
  std::string dir = group_dir_path(drive.c_str(), name.c_str());
  if (path_write_probe(dir) != 0) return STATUS_DRIVE_NOT_READY;
  std::vector<DirEntry> found;
  uint8_t any = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;
  if (host().find(group_files_search_path(drive.c_str(), name.c_str()), any, &found) != HostError::ok ||
      found.empty())
    return STATUS_NOT_FOUND;
  // Only writable files go; folders, read-only files and a held lock stay.
  for (const DirEntry& e : found) {
    if (e.attributes & kAttrDirectory) continue;
    remove_store_file(group_file_path(drive.c_str(), name.c_str(), e.name.c_str()));
  }
  if (host().remove_dir(dir) != HostError::ok) return STATUS_FAILED;
  host().remove_dir(store_root_path(drive.c_str()));
  return STATUS_OK;
}

}  // namespace zarn
