#include "transfer/revision_blocks.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "charset/code_page.h"
#include "platform/bytes.h"
#include "store/file_copy.h"
#include "store/group_session.h"
#include "store/model_files.h"
#include "store/revision_files.h"
#include "store/store_access.h"
#include "store/store_target.h"
#include "transfer/transfer_format.h"

namespace zarn {
namespace {

// At most room - 1 characters of the text and a terminator, the rest of the
// field zero.
void copy_text(const char* text, char* field, size_t room) {
  std::memset(field, 0, room);
  std::memcpy(field, text, strnlen(text, room - 1));
}

// The entry a revision block carries for the model: its flags, the drive
// letter, group and user in the store's set, a blank name and the key; every
// byte after a text's terminator is zero.
ModelEntry revision_entry(const ModelEntry& model) {
  ModelEntry e;
  e.p_flag = model.p_flag;
  e.access = model.access;
  e.o_flag = model.o_flag;
  e.location.drive[0] = model.location.drive[0];
  copy_text(model.location.group, e.location.group, sizeof e.location.group);
  copy_text(model.location.user, e.location.user, sizeof e.location.user);
  convert_field_text(working_code_page, CP_STORE, e.location.group, sizeof e.location.group - 1);
  convert_field_text(working_code_page, CP_STORE, e.location.user, sizeof e.location.user - 1);
  std::memset(e.name, ' ', sizeof e.name - 1);
  e.spare = static_cast<char>(kRevisionHeaderFiller);
  copy_text(model.key, e.key, sizeof e.key);
  return e;
}

}  // namespace

void fill_revision_header(const ModelEntry& model, uint32_t length, int16_t number, uint8_t* header) {
  std::memset(header, kRevisionHeaderFiller, kBlockHeaderSize);
  put_u32le(header, kBlockLength, length);
  put_i16le(header, kBlockRevisions, number);
  encode_model_entry(revision_entry(model), header + kBlockEntry);
}

Status extract_revision_files(int16_t count, File& transfer, const ModelEntry& model) {
  if (count <= 0) return Status::ok;
  // The files are made in the model's group, under its lock.
  return change_group_file(resolve_group(model.location), Status::failed, [&](GroupSession& session) {
    // The old library's revision files, each made exclusively under its
    // name without a record (see ARCHITECTURE.md).
    const FolderChanges changes = session.unjournaled(Unjournaled::path_copy);
    for (int16_t i = 0; i < count; ++i) {
      uint8_t header[kBlockHeaderSize];
      if (transfer.read(header, sizeof header) != static_cast<int64_t>(sizeof header)) return Status::failed;
      const uint32_t length = get_u32le(header, kBlockLength);
      const int16_t number = get_i16le(header, kBlockRevisions);
      const std::string name = revision_file_name(model.key, number);
      // Exclusively: a name that is there is no file of this model's to write.
      File out;
      if (changes.create(name, &out) != HostError::ok) return Status::failed;
      // A revision of length 0 carries no bytes; a limit of 0 would copy to the end.
      if (length > 0 && copy_bytes(transfer, out, length) != Status::ok) return Status::failed;
      if (out.close() != HostError::ok) return Status::failed;
      static_cast<void>(mark_file_in(session, name));  // the marks are a courtesy: the file is whole without them
    }
    return Status::ok;
  });
}

Status export_revision_files(const StoreTarget& group, const ModelEntry& model, File& out, const GroupFolder* folder) {
  std::vector<std::string> paths;
  if (Status s = find_revision_files(group, model.key, &paths, folder); s != Status::ok)
    return s == Status::drive_not_ready ? s : Status::failed;
  for (const std::string& p : paths) {
    // Through the group's folder when it is open, by path otherwise; the
    // length is the opened file's, not what the name stands for by then.
    File in;
    if (folder) {
      const std::string name = p.substr(p.find_last_of("\\/") + 1);
      if (const_cast<GroupFolder*>(folder)->open_file(name, kOpenRead, &in) != HostError::ok) return Status::open_failed;
    } else {
      if (check_store_access(p, ACCESS_READ) != Status::ok) return Status::failed;
      if (host().open(p, kOpenRead | kOpenInSharedFolder, &in) != HostError::ok) return Status::open_failed;
    }
    const int64_t size = in.length();
    if (size < 0 || size > static_cast<int64_t>(UINT32_MAX)) return Status::failed;
    const uint32_t length = static_cast<uint32_t>(size);
    const size_t slash = p.find_last_of("\\/");
    uint8_t header[kBlockHeaderSize];
    fill_revision_header(model, length, static_cast<int16_t>(revision_number_of(p.substr(slash + 1))), header);
    if (out.write(header, sizeof header) != static_cast<int64_t>(sizeof header)) return Status::failed;
    if (copy_bytes(in, out, 0) != Status::ok) return Status::failed;
  }
  return Status::ok;
}

}  // namespace zarn
