#include "store/model_files.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>
#include <algorithm>

#include "charset/code_page.h"
#include "store/field_text.h"
#include "store/group_session.h"
#include "store/store_access.h"
#include "store/store_target.h"

namespace zarn {
namespace {

// "%-W.Ws" of a field that may end early at a terminator: at most width
// characters, padded with blanks, and a terminator.
void format_field(const uint8_t* in, size_t width, char* out) {
  size_t n = 0;
  while (n < width && in[n] != 0) {
    out[n] = static_cast<char>(in[n]);
    ++n;
  }
  std::memset(out + n, ' ', width - n);
  out[width] = 0;
}

void convert(int16_t from, int16_t to, char* text, int16_t length) {
  convert_code_page(from, to, text, length);
}

// Reads up to n bytes at offset; bytes past the end stay zero. False on a
// seek or read error.
bool read_at(File& file, int64_t offset, void* buffer, size_t n) {
  std::memset(buffer, 0, n);
  if (file.seek(offset) != offset) return false;
  return file.read(buffer, n) >= 0;
}

bool write_at(File& file, int64_t offset, const void* buffer, size_t n) {
  if (file.seek(offset) != offset) return false;
  return file.write(buffer, n) == static_cast<int64_t>(n);
}

Status open_for_reading(std::string_view path, File* file) {
  // The open looks the name up itself: a missing name fails it as the
  // read-access check would (read access is existence), with one look less
  // per file for the callers that read every model of a group.
  if (host().open(path, kOpenRead | kOpenInSharedFolder, file) != HostError::ok) return Status::open_failed;
  return Status::ok;
}

// Reads n bytes at base + offset of a model file; tagged is set when the
// file carries a version tag.
Status read_header_bytes(std::string_view path, int64_t offset, uint8_t* out, size_t n, bool* tagged) {
  File file;
  if (Status s = open_for_reading(path, &file); s != Status::ok) return s;
  const int16_t base = model_header_base(file);
  *tagged = base == kTaggedHeaderBase;
  if (!read_at(file, base + offset, out, n)) return Status::open_failed;
  return Status::ok;
}

}  // namespace

int16_t model_header_base(const uint8_t* head, int64_t got) {
  if (got < 3) return 0;
  const bool tagged = upper_case_char(static_cast<char>(head[0])) == 'V' &&
                      upper_case_char(static_cast<char>(head[1])) == 'E' &&
                      upper_case_char(static_cast<char>(head[2])) == 'R';
  return tagged ? kTaggedHeaderBase : 0;
}

int16_t model_header_base(File& file) {
  const int64_t position = file.tell();
  uint8_t first[4] = {};
  int16_t base = 0;
  if (file.seek(0) == 0) base = model_header_base(first, file.read(first, 4));
  if (position >= 0) file.seek(position);
  return base;
}

void header_entry_to_model(const uint8_t* entry_area, const StoreLocation& location, int16_t tagged,
                           ModelEntry* model) {
  model->location = location;
  format_field(entry_area, 20, model->name);
  if (tagged == 1) convert(CP_STORE, working_code_page, model->name, 20);
  format_field(entry_area + 20, 6, model->key);
  model->p_flag = entry_area[26] == 'P' ? 1 : 0;
  switch (entry_area[27]) {
    case '2': model->access = ACCESS_PW; break;
    case '3': model->access = ACCESS_RO; break;
    default: model->access = ACCESS_RW; break;
  }
  model->o_flag = entry_area[28] == 'O' ? 1 : 0;
}

void model_to_header_entry(const ModelEntry& model, int16_t tagged, uint8_t* entry_area) {
  char name[21];
  format_field(reinterpret_cast<const uint8_t*>(model.name), 20, name);
  if (tagged == 1) convert(working_code_page, CP_STORE, name, 20);
  std::memcpy(entry_area, name, 20);
  char key[7];
  format_field(reinterpret_cast<const uint8_t*>(model.key), 6, key);
  std::memcpy(entry_area + 20, key, 6);
  entry_area[26] = model.p_flag == 1 ? 'P' : 'N';
  switch (model.access) {
    case ACCESS_PW: entry_area[27] = '2'; break;
    case ACCESS_RO: entry_area[27] = '3'; break;
    default: entry_area[27] = '1'; break;
  }
  entry_area[28] = model.o_flag == 1 ? 'O' : ' ';
}

void format_model_owner(const char* user, char out[kOwnerSize]) {
  char six[7];
  format_field(reinterpret_cast<const uint8_t*>(user), 6, six);
  cut_at_first_blank(six, sizeof six);
  char owner[kOwnerSize + 1];
  std::snprintf(owner, sizeof owner, "%-8.8s", (std::string(six) + "00").c_str());
  upper_case_field(owner, kOwnerSize);
  std::memcpy(out, owner, kOwnerSize);
}

void cut_model_owner(const uint8_t owner[kOwnerSize], char out[kOwnerSize + 1]) {
  size_t n = 0;
  while (n < kOwnerSize && owner[n] != 0) {
    out[n] = static_cast<char>(owner[n]);
    ++n;
  }
  out[n] = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (out[i] == '0' && out[i + 1] == '0' && (i + 2 == n || out[i + 2] == ' ')) {
      out[i] = 0;
      return;
    }
  }
}

void model_from_header(const uint8_t owner[kOwnerSize], const uint8_t* entry_area, const StoreLocation& group,
                       int16_t tagged, ModelEntry* model) {
  char user[kOwnerSize + 1];
  cut_model_owner(owner, user);
  if (tagged) convert(CP_STORE, working_code_page, user, 0);

  StoreLocation location;
  std::memcpy(location.drive, group.drive, sizeof location.drive);
  std::memcpy(location.group, group.group, sizeof location.group);
  location.drive[sizeof location.drive - 1] = 0;
  location.group[sizeof location.group - 1] = 0;
  std::snprintf(location.user, sizeof location.user, "%-6.6s", user);
  header_entry_to_model(entry_area, location, tagged, model);
}

void model_stamp_bytes(const ModelEntry& model, int16_t tagged, uint8_t owner[kOwnerSize], uint8_t* entry_area) {
  char text[kOwnerSize + 1] = {};
  format_model_owner(model.location.user, text);
  if (tagged) {
    convert(working_code_page, CP_STORE, text, static_cast<int16_t>(kOwnerSize));
    upper_case_field(text, kOwnerSize);
  }
  std::memcpy(owner, text, kOwnerSize);
  model_to_header_entry(model, tagged, entry_area);
  entry_area[kHeaderEntrySize] = kEntryAreaFiller;
}

Status read_model_header(std::string_view path, const StoreLocation& group, ModelEntry* model) {
  File file;
  if (Status s = open_for_reading(path, &file); s != Status::ok) return s;
  // The header's span whichever base it has, in one read (a check reads
  // every model's).
  uint8_t head[kModelHeadSpan];
  const int64_t got = file.read_at(0, head, sizeof head);
  if (got < 0) return Status::open_failed;
  file.close();
  model_header_from_head(head, got, group, model);
  return Status::ok;
}

void model_header_from_head(const uint8_t* head, int64_t got, const StoreLocation& group, ModelEntry* model) {
  static_assert(kHeaderOwner + static_cast<int64_t>(kOwnerSize) <= kHeaderEntryArea);
  uint8_t span[kModelHeadSpan] = {};  // bytes past the file's end stay zero
  if (got > 0) std::memcpy(span, head, std::min<size_t>(static_cast<size_t>(got), sizeof span));
  const int16_t base = model_header_base(span, std::min<int64_t>(got, 4));
  const int16_t tagged = base == kTaggedHeaderBase ? 1 : 0;
  model_from_header(span + base + kHeaderOwner, span + base + kHeaderEntryArea, group, tagged, model);
}

Status stamp_model_file_in(GroupSession& session, std::string_view name, const ModelEntry& model) {
  if (session.broken()) return Status::open_failed;
  GroupFolder& folder = session.folder();
  const GroupFolder::Entry* e = folder.find(name);
  FileInfo info;
  if (!e || !e->is_regular || folder.stat(e->name, &info) != HostError::ok || (info.attributes & kAttrReadOnly))
    return Status::open_failed;
  const std::string on_disk = e->name;
  File file;
  // Opened before the record, which takes the old bytes from it; the stamp
  // is written only once the record is in the journal (note 2).
  if (session.unjournaled(Unjournaled::open_for_change).open_file(on_disk, kOpenRead | kOpenWrite, &file) !=
      HostError::ok)
    return Status::open_failed;
  const int64_t length = file.length();
  if (length < 0) return Status::open_failed;
  const int16_t base = model_header_base(file);
  const int16_t tagged = base == kTaggedHeaderBase ? 1 : 0;
  uint8_t owner[kOwnerSize];
  uint8_t area[kEntryAreaSize];
  model_stamp_bytes(model, tagged, owner, area);

  // The undo: the bytes the stamp overwrites, and the length of a file the
  // stamp lengthens; done once both fields hold the stamp.
  JournalRecord record;
  const struct {
    int64_t at;
    const uint8_t* bytes;
    size_t count;
  } fields[] = {{base + kHeaderOwner, owner, kOwnerSize}, {base + kHeaderEntryArea, area, sizeof area}};
  int64_t end = length;
  for (const auto& f : fields) {
    std::vector<uint8_t> old(f.count);
    const int64_t got = f.at < length ? file.read_at(f.at, old.data(), old.size()) : 0;
    if (got < 0) return Status::open_failed;
    if (got > 0) record.restore(on_disk, static_cast<uint32_t>(f.at), old.data(), static_cast<size_t>(got));
    end = std::max<int64_t>(end, f.at + static_cast<int64_t>(f.count));
  }
  if (end > length) record.restore_length(on_disk, static_cast<uint32_t>(length));
  for (const auto& f : fields) record.commit_when(on_disk, static_cast<uint32_t>(f.at), f.bytes, f.count);
  GroupChange change = session.begin(record);
  if (!change.begun()) return Status::failed;

  bool written = true;
  for (const auto& f : fields) written = written && write_at(file, f.at, f.bytes, f.count);
  // The header is only stamped once the written bytes have reached the file.
  written = file.close() == HostError::ok && written;
  if (!written) {
    change.roll_back();
    return Status::failed;
  }
  change.done();  // its own writes are its commit point (note 5)
  return Status::ok;
}

Status stamp_model_file(std::string_view path, const ModelEntry& model) {
  if (check_store_access(path, ACCESS_WRITE) != Status::ok) return Status::open_failed;
  const StorePathRoute route = route_store_path(path);
  if (route.unknown) return Status::open_failed;
  if (const std::optional<GroupFile>& f = route.group_file) {
    return change_group_file(f->group, Status::open_failed,
                             [&](GroupSession& session) { return stamp_model_file_in(session, f->name, model); });
  }
  // No group's file (the export's transfer file, a file outside the
  // store's groups): by its path.
  File file;
  if (host().open(path, kOpenRead | kOpenWrite | kOpenInSharedFolder, &file) != HostError::ok) return Status::open_failed;
  const int16_t base = model_header_base(file);
  const int16_t tagged = base == kTaggedHeaderBase ? 1 : 0;

  uint8_t owner[kOwnerSize];
  uint8_t area[kEntryAreaSize];
  model_stamp_bytes(model, tagged, owner, area);
  if (!write_at(file, base + kHeaderOwner, owner, kOwnerSize)) return Status::failed;
  if (!write_at(file, base + kHeaderEntryArea, area, sizeof area)) return Status::failed;

  // The header is only stamped once the written bytes have reached the file.
  return file.close() == HostError::ok ? Status::ok : Status::failed;
}

namespace {

// The n bytes (at most kModelTextSize) at offset of the model file's header
// and a terminator after them; out is left as it was when they cannot be
// read. tagged is set when the file carries a version tag.
static_assert(kField150Size <= kModelTextSize);
Status read_header_text(std::string_view path, int64_t offset, size_t n, char* out, bool* tagged) {
  uint8_t raw[kModelTextSize];
  if (Status s = read_header_bytes(path, offset, raw, n, tagged); s != Status::ok) return s;
  std::memcpy(out, raw, n);
  out[n] = 0;
  return Status::ok;
}

}  // namespace

Status read_model_text(const StoreTarget& group, const char* key, char* text) {
  bool tagged = false;
  if (Status s = read_header_text(group.model_file(key), kHeaderText, kModelTextSize, text, &tagged); s != Status::ok) return s;
  upper_case_field(text, kModelTextSize);
  if (tagged) convert(CP_STORE, working_code_page, text, static_cast<int16_t>(kModelTextSize));
  return Status::ok;
}

Status read_model_field150(const StoreTarget& group, const char* key, char* field) {
  bool tagged = false;
  if (Status s = read_header_text(group.model_file(key), kHeaderField150, kField150Size, field, &tagged); s != Status::ok)
    return s;
  // The seventh byte is set too, so that the field is a terminated text.
  field[kField150Size + 1] = 0;
  return Status::ok;
}

Status model_file_size(std::string_view path, uint32_t* size) {
  if (check_store_access(path, ACCESS_READ) != Status::ok) return Status::open_failed;
  // The file under the name, never what a link there points to: a link, a
  // named pipe or a device under a store name has no size of a store file.
  File file;
  FileInfo info;
  if (host().open(path, kOpenRead | kOpenInSharedFolder | kOpenNoWait, &file) != HostError::ok ||
      file.info(&info) != HostError::ok)
    return Status::failed;
  *size = static_cast<uint32_t>(info.size);
  return Status::ok;
}

}  // namespace zarn
