#include "store/group_session.h"

#include <cstring>

#include "platform/bytes.h"
#include "store/store_paths.h"

namespace zarn {
namespace {

std::string cut_lower(const char* text, size_t room) {
  std::string s(text, strnlen(text, room));
  const size_t blank = s.find(' ');
  if (blank != std::string::npos) s.resize(blank);
  lower_ascii(s);
  return s;
}

}  // namespace

GroupSession::~GroupSession() { (void)finish(); }

Status GroupSession::open(const StoreLocation& group, bool recover) {
  group_ = StoreLocation();
  std::memcpy(group_.drive, group.drive, sizeof group_.drive);
  std::memcpy(group_.group, group.group, sizeof group_.group);
  group_.drive[sizeof group_.drive - 1] = 0;
  group_.group[sizeof group_.group - 1] = 0;
  if (Status s = folder_.open(group_.drive, group_.group); s != STATUS_OK) return s;
  if (recover && recover_group(folder_, &mended_) != STATUS_OK) {
    broken_ = true;
    return STATUS_OPEN_FAILED;
  }
  return STATUS_OK;
}

Status GroupSession::finish() {
  // A broken operation leaves its journal for the next lock holder.
  if (broken_) return STATUS_FAILED;
  if (journal_.finish() != STATUS_OK) return STATUS_FAILED;
  if (group_removed_) {
    group_removed_ = false;
    folder_.close();
    const std::string dir = group_dir_path(group_.drive, group_.group);
    if (host().remove_dir(dir) == HostError::ok) host().remove_dir(store_root_path(group_.drive));
  }
  return STATUS_OK;
}

std::string index_file_name(const char* user) { return cut_lower(user, 7) + "00.xxx"; }
std::string second_user_file_name(const char* user) { return cut_lower(user, 7) + "11.xxx"; }

std::string model_file_name(const char* key) {
  std::string k(key, strnlen(key, 6));
  k.resize(6, ' ');
  std::string name = "qv" + k + ".xxx";
  lower_ascii(name);
  return name;
}

std::string revision_file_name(const char* key, int number) {
  std::string name = model_file_name(key);
  name.resize(name.size() - 3);
  const char digits[3] = {static_cast<char>('0' + (number / 10) % 10), static_cast<char>('0' + number % 10), 0};
  return name + "r" + digits;
}

Status open_index_in(GroupSession& session, const StoreLocation& user, OpenIndex* out) {
  out->user = user;
  for (char* c = out->user.user; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  out->name = index_file_name(out->user.user);
  const GroupFolder::Entry* e = session.folder().find(out->name);
  if (!e || !e->is_regular) return STATUS_OPEN_FAILED;
  out->name = e->name;
  if (out->file.open_in(session.folder(), out->name, kOpenRead | kOpenWrite) != HostError::ok)
    return STATUS_OPEN_FAILED;
  uint8_t bytes[kIndexHeaderSize];
  if (!out->file.read_bytes(0, bytes, sizeof bytes)) return STATUS_OPEN_FAILED;
  decode_index_header(bytes, &out->header);
  out->file.want_names();
  return STATUS_OK;
}

}  // namespace zarn
