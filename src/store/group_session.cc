#include "store/group_session.h"

#include <cstring>

#include "platform/bytes.h"
#include "store/field_text.h"
#include "store/store_paths.h"

namespace zarn {

GroupSession::~GroupSession() { (void)finish(); }

Status GroupSession::open(const StoreLocation& group, bool recover) {
  group_ = StoreLocation();
  std::memcpy(group_.drive, group.drive, sizeof group_.drive);
  std::memcpy(group_.group, group.group, sizeof group_.group);
  group_.drive[sizeof group_.drive - 1] = 0;
  group_.group[sizeof group_.group - 1] = 0;
  if (Status s = folder_.open(group_.drive, group_.group); s != Status::ok) return s;
  if (recover && recover_group(folder_, &mended_) != Status::ok) {
    broken_ = true;
    return Status::open_failed;
  }
  return Status::ok;
}

Status GroupSession::finish() {
  // A broken operation leaves its journal for the next lock holder.
  if (broken_) return Status::failed;
  if (journal_.finish() != Status::ok) return Status::failed;
  if (group_removed_) {
    group_removed_ = false;
    folder_.close();
    const std::string dir = group_dir_path(group_.drive, group_.group);
    if (host().remove_dir(dir) == HostError::ok) host().remove_dir(store_root_path(group_.drive));
  }
  return Status::ok;
}

Status open_index_in(GroupSession& session, const StoreLocation& user, OpenIndex* out) {
  out->user = user;
  upper_case_field(out->user.user, sizeof out->user.user);
  out->name = index_file_name(out->user.user);
  const GroupFolder::Entry* e = session.folder().find(out->name);
  if (!e || !e->is_regular) return Status::open_failed;
  out->name = e->name;
  if (out->file.open_in(session.folder(), out->name, kOpenRead | kOpenWrite) != HostError::ok)
    return Status::open_failed;
  uint8_t bytes[kIndexHeaderSize];
  if (!out->file.read_bytes(0, bytes, sizeof bytes)) return Status::open_failed;
  decode_index_header(bytes, &out->header);
  out->file.want_names();
  return Status::ok;
}

}  // namespace zarn
