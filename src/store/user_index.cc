#include "store/user_index.h"

#include <bitset>
#include <cstring>

#include "charset/code_page.h"
#include "platform/bytes.h"
#include "store/field_text.h"
#include "store/group_control.h"
#include "store/group_session.h"
#include "store/model_files.h"
#include "store/record_table.h"
#include "store/store_access.h"
#include "store/store_target.h"

namespace zarn {
namespace {

int64_t record_offset(uint16_t n) { return static_cast<int64_t>(n) * static_cast<int64_t>(kIndexRecordSize); }

void cut_location(StoreLocation& location) {
  cut_at_first_blank(location.group, sizeof location.group);
  cut_at_first_blank(location.user, sizeof location.user);
}

void set_model_key(ModelEntry& model, uint16_t user_number, uint16_t record) {
  std::string key = format_model_key(user_number, record);
  format_fixed(key.c_str(), 6, model.key);
}

void free_entry_of(const IndexEntry& old, IndexEntry* freed) {
  std::memset(freed->bytes, ' ', kIndexEntrySize);
  std::memcpy(freed->bytes + kIndexEntryKey, old.bytes + kIndexEntryKey, 6);
}

// Walks the entry list from first over link A, at most entry-count records,
// giving each record number and its 32 bytes to visit until visit returns
// true. ok: the list ended or visit stopped the walk; open_failed: a damaged
// list (more records than the count, a link outside the file or above 9999,
// a record met twice) or a failed read.
template <typename Visit>
Status walk_entry_list(IndexFile& file, const IndexHeader& header, Visit visit) {
  if (header.entry_count > kMaxIndexEntries) return Status::open_failed;
  std::bitset<kMaxIndexRecord + 1> seen;
  uint16_t r = header.first;
  for (uint16_t i = 0; i < header.entry_count; ++i) {
    if (r == 0) return Status::ok;  // a list shorter than its count ends here
    if (r > kMaxIndexRecord || !file.holds_record(r) || seen[r]) return Status::open_failed;
    seen[r] = true;
    uint8_t copy[kIndexRecordSize];
    const uint8_t* record = file.record_in_image(r);
    if (!record) {
      if (!file.read_bytes(static_cast<int64_t>(r) * static_cast<int64_t>(kIndexRecordSize), copy, sizeof copy))
        return Status::open_failed;
      record = copy;
    }
    if (visit(r, record)) return Status::ok;
    r = get_u16le(record, 0);
  }
  return r == 0 ? Status::ok : Status::open_failed;
}

// The names of the list in the file's name table, by one walk. Only where
// the table can serve later operations too (images kept between them).
// False when the table cannot be had (no image, no memory) or the list is
// damaged.
bool know_names(IndexFile& file, const IndexHeader& header) {
  if (!file.image() || !file.names_wanted()) return false;
  NameTable& names = file.names();
  if (names.known()) return true;
  if (!names.start()) return false;
  Status walked = walk_entry_list(file, header, [&](uint16_t r, const uint8_t* record) {
    names.appended(index_name_key(record + 4 + kIndexEntryName), r, file.image());
    return false;
  });
  if (walked == Status::open_failed) names.forget();
  return names.known();
}

std::string_view key_of_entry(const IndexEntry& entry) { return index_name_key(entry.bytes + kIndexEntryName); }

// A record that a change may link to: 0 (the header) or a record of the file.
bool linkable(const IndexFile& file, uint16_t n) {
  return n == 0 || (n <= kMaxIndexRecord && file.holds_record(n));
}

}  // namespace

Status walk_entry_records(IndexFile& handle, const IndexHeader& header,
                          bool (*visit)(void* context, uint16_t record, const uint8_t* bytes), void* context) {
  return walk_entry_list(handle, header, [&](uint16_t r, const uint8_t* record) { return visit(context, r, record); });
}

// ------------------------------------------------------------ header codec

void decode_index_header(const uint8_t* in, IndexHeader* h) {
  h->first = get_u16le(in, 0);
  h->last = get_u16le(in, 2);
  h->free_bottom = get_u16le(in, 4);
  h->free_top = get_u16le(in, 6);
  h->next_record = get_u16le(in, 8);
  h->entry_count = get_u16le(in, 10);
  h->user_number = get_u16le(in, 12);
}

void encode_index_header(const IndexHeader& h, uint8_t* out) {
  put_u16le(out, 0, h.first);
  put_u16le(out, 2, h.last);
  put_u16le(out, 4, h.free_bottom);
  put_u16le(out, 6, h.free_top);
  put_u16le(out, 8, h.next_record);
  put_u16le(out, 10, h.entry_count);
  put_u16le(out, 12, h.user_number);
}

// ------------------------------------------------------------ images

std::vector<uint8_t> new_index_image(uint16_t user_number) {
  std::vector<uint8_t> image(static_cast<size_t>(kNewIndexFileSize), ' ');
  image.back() = 0;
  IndexHeader header;
  header.user_number = user_number;
  put_index_header(image, header);
  return image;
}

void put_index_header(std::vector<uint8_t>& image, const IndexHeader& header) {
  if (image.size() < kIndexHeaderSize) image.resize(kIndexHeaderSize, ' ');
  encode_index_header(header, image.data());
}

void put_index_record(std::vector<uint8_t>& image, uint16_t n, uint16_t link_a, uint16_t link_b,
                      const IndexEntry& entry) {
  const size_t at = static_cast<size_t>(n) * kIndexRecordSize;
  if (image.size() < at + kIndexRecordSize) image.resize(at + kIndexRecordSize, ' ');
  put_u16le(image.data(), at, link_a);
  put_u16le(image.data(), at + 2, link_b);
  std::memcpy(image.data() + at + 4, entry.bytes, kIndexEntrySize);
}

// ------------------------------------------------------------ records

Status write_index_header(IndexFile& handle, const IndexHeader& header) {
  uint8_t bytes[kIndexHeaderSize];
  encode_index_header(header, bytes);
  return handle.write_bytes(0, bytes, sizeof bytes) ? Status::ok : Status::failed;
}

Status read_index_record(IndexFile& handle, uint16_t n, uint16_t* link_a, uint16_t* link_b, IndexEntry* entry) {
  uint8_t bytes[kIndexRecordSize];
  if (!handle.read_bytes(record_offset(n), bytes, sizeof bytes)) return Status::failed;
  *link_a = get_u16le(bytes, 0);
  *link_b = get_u16le(bytes, 2);
  std::memcpy(entry->bytes, bytes + 4, kIndexEntrySize);
  return Status::ok;
}

Status write_index_record(IndexFile& handle, uint16_t n, uint16_t link_a, uint16_t link_b, const IndexEntry& entry) {
  uint8_t bytes[kIndexRecordSize];
  put_u16le(bytes, 0, link_a);
  put_u16le(bytes, 2, link_b);
  std::memcpy(bytes + 4, entry.bytes, kIndexEntrySize);
  return handle.write_bytes(record_offset(n), bytes, sizeof bytes) ? Status::ok : Status::failed;
}

// ------------------------------------------------------------ entries

void entry_to_model(const IndexEntry& entry, const StoreTarget& user, ModelEntry* model) {
  *model = ModelEntry();
  model->location = user.location();
  char name[21];
  std::memcpy(name, entry.bytes + kIndexEntryName, 20);
  name[20] = '\0';
  format_fixed(name, 20, model->name);
  convert_code_page(CP_STORE, working_code_page, model->name, 20);
  char key[7];
  std::memcpy(key, entry.bytes + kIndexEntryKey, 6);
  key[6] = '\0';
  format_fixed(key, 6, model->key);

  uint8_t flags = entry.bytes[kIndexEntryFlags];
  uint8_t access = entry.bytes[kIndexEntryAccess];
  if (flags == 'B' && access == 'D') {
    // The flags live in the model file; one that cannot be read gives R/W
    // without marks.
    model->p_flag = 0;
    model->access = ACCESS_RW;
    model->o_flag = 0;
    ModelEntry header;
    if (read_model_header(user.model_file(model->key), user.location(), &header) == Status::ok) {
      model->p_flag = header.p_flag;
      model->access = header.access;
      model->o_flag = header.o_flag;
    }
    return;
  }
  model->p_flag = (flags & 0x7F) == 'P' ? 1 : 0;
  model->o_flag = (flags & 0x80) ? 1 : 0;
  model->access = access == '2' ? ACCESS_PW : access == '3' ? ACCESS_RO : ACCESS_RW;
}

void model_to_entry(const ModelEntry& model, IndexEntry* entry) {
  char name[21];
  format_fixed(model.name, 20, name);
  convert_code_page(working_code_page, CP_STORE, name, 20);
  std::memcpy(entry->bytes + kIndexEntryName, name, 20);
  char key[7];
  format_fixed(model.key, 6, key);
  std::memcpy(entry->bytes + kIndexEntryKey, key, 6);
  uint8_t flags = model.p_flag == 1 ? 'P' : 'N';
  if (model.o_flag == 1) flags = static_cast<uint8_t>(flags + 0x80);
  entry->bytes[kIndexEntryFlags] = flags;
  // Levels other than 1 to 3 are not defined; they are stored as R/W, which
  // is what any other byte reads back as.
  entry->bytes[kIndexEntryAccess] = model.access == ACCESS_PW ? '2' : model.access == ACCESS_RO ? '3' : '1';
}

// ------------------------------------------------------------ files

Status create_user_index(StoreLocation& location, int16_t user_number) {
  cut_location(location);
  return create_user_index(resolve_target(location), user_number);
}

Status create_user_index(const StoreTarget& user, int16_t user_number) {
  // A path entry: the group's lock, a session, the session's one way of
  // making an index file.
  return change_under_lock(user, [&](GroupSession& session) { return create_user_index_in(session, user, user_number); });
}

namespace {

Status open_index(const StoreTarget& user, int mode, IndexFile* handle, IndexHeader* header) {
  const std::string& path = user.index_path();
  bool write = mode == INDEX_READ_WRITE;
  if (Status s = check_store_access(path, write ? ACCESS_WRITE : ACCESS_READ); s != Status::ok) return s;
  if (handle->open(path, write ? kOpenRead | kOpenWrite : kOpenRead) != HostError::ok)
    return Status::open_failed;
  uint8_t bytes[kIndexHeaderSize];
  if (!handle->read_bytes(0, bytes, sizeof bytes)) {
    handle->close();
    return Status::open_failed;
  }
  decode_index_header(bytes, header);
  return Status::ok;
}

}  // namespace

Status open_user_index(StoreLocation& location, int mode, IndexFile* handle, IndexHeader* header) {
  cut_location(location);
  return open_index(resolve_target(location), mode, handle, header);
}

Status open_user_index(const StoreTarget& user, int mode, IndexFile* handle, IndexHeader* header) {
  return open_index(user, mode, handle, header);
}

// ------------------------------------------------------------ list changes

Status find_index_entry(const ModelEntry& model, IndexFile& handle, const IndexHeader& header, uint16_t* n) {
  // Entries hold their names in the store's set (model_to_entry converts
  // them so): the name looked for is converted the same way, or a name with
  // a character that the store set codes differently would never be found
  // and a replace would add a second entry of that name.
  char stored_form[21] = {};
  std::memcpy(stored_form, model.name, 20);
  convert_code_page(working_code_page, CP_STORE, stored_form, 0);
  std::string_view wanted = index_name_key(reinterpret_cast<const uint8_t*>(stored_form));
  *n = 0;
  if (know_names(handle, header)) {
    *n = handle.names().first(wanted, handle.image());
    return Status::ok;
  }
  // The stored name matches when it begins with the key and, for a key
  // shorter than 20, has a zero byte after it. Names are mostly 20 blank-
  // padded characters: those are compared as three words.
  uint8_t full[20] = {};
  std::memcpy(full, wanted.data(), wanted.size());
  uint64_t w0, w1;
  uint32_t w2;
  std::memcpy(&w0, full, 8);
  std::memcpy(&w1, full + 8, 8);
  std::memcpy(&w2, full + 16, 4);
  bool whole = wanted.size() == 20;
  Status walked = walk_entry_list(handle, header, [&](uint16_t r, const uint8_t* record) {
    const uint8_t* name = record + 4 + kIndexEntryName;
    if (whole) {
      uint64_t n0, n1;
      uint32_t n2;
      std::memcpy(&n0, name, 8);
      std::memcpy(&n1, name + 8, 8);
      std::memcpy(&n2, name + 16, 4);
      if (n0 != w0 || n1 != w1 || n2 != w2) return false;
    } else if (std::memcmp(name, full, wanted.size() + 1) != 0) {
      return false;  // the key and the zero byte after it
    }
    *n = r;
    return true;
  });
  if (walked != Status::ok) *n = 0;
  return walked;
}

Status insert_index_entry(IndexFile& handle, IndexHeader& header, ModelEntry& model) {
  bool reuse = header.free_top != 0;
  uint16_t r = reuse ? header.free_top : header.next_record;
  if (r == 0 || r > kMaxIndexRecord || (reuse && !handle.holds_record(r)) || !linkable(handle, header.last) ||
      header.user_number > 99)
    return Status::open_failed;
  // The free record below r becomes the free top; read it before r is written.
  uint16_t below = 0;
  if (reuse) {
    uint16_t link_a;
    IndexEntry old;
    if (read_index_record(handle, r, &link_a, &below, &old) != Status::ok) return Status::open_failed;
    if (below == r || !linkable(handle, below)) return Status::open_failed;
  }
  set_model_key(model, header.user_number, r);
  IndexFile::NameChange keeping_names(handle);

  // Link r after the last entry (record 0, the header, when the list is empty).
  uint16_t a, b;
  IndexEntry entry;
  if (read_index_record(handle, header.last, &a, &b, &entry) != Status::ok) return Status::open_failed;
  if (write_index_record(handle, header.last, r, b, entry) != Status::ok) return Status::failed;
  model_to_entry(model, &entry);
  if (write_index_record(handle, r, 0, header.last, entry) != Status::ok) return Status::failed;
  handle.names().appended(key_of_entry(entry), r, handle.image());

  if (reuse) {
    header.free_top = below;
    if (below != 0) {
      IndexEntry below_entry;
      uint16_t below_b;
      if (read_index_record(handle, below, &a, &below_b, &below_entry) != Status::ok) return Status::failed;
      if (write_index_record(handle, below, 0, below_b, below_entry) != Status::ok) return Status::failed;
    } else {
      header.free_bottom = 0;
    }
  } else {
    ++header.next_record;
  }
  header.last = r;
  ++header.entry_count;
  if (header.first == 0) header.first = r;
  return write_index_header(handle, header);
}

Status unlink_index_entry(IndexFile& handle, uint16_t n, IndexHeader& header) {
  uint16_t next, previous;
  IndexEntry entry;
  if (n == 0 || !handle.holds_record(n) || read_index_record(handle, n, &next, &previous, &entry) != Status::ok)
    return Status::open_failed;
  if (next == n || previous == n || !linkable(handle, next) || !linkable(handle, previous) ||
      !linkable(handle, header.free_top))
    return Status::open_failed;
  // The name leaves the table while the image still holds it.
  IndexFile::NameChange keeping_names(handle);
  handle.names().removed(key_of_entry(entry), n, handle.image());

  // previous.A = next and next.B = previous (record 0: the header's first and last).
  uint16_t a, b;
  IndexEntry other;
  if (read_index_record(handle, previous, &a, &b, &other) != Status::ok) return Status::failed;
  if (write_index_record(handle, previous, next, b, other) != Status::ok) return Status::failed;
  if (read_index_record(handle, next, &a, &b, &other) != Status::ok) return Status::failed;
  if (write_index_record(handle, next, a, previous, other) != Status::ok) return Status::failed;

  if (header.free_top != 0) {
    if (read_index_record(handle, header.free_top, &a, &b, &other) != Status::ok) return Status::failed;
    if (write_index_record(handle, header.free_top, n, b, other) != Status::ok) return Status::failed;
  }
  IndexEntry freed;
  free_entry_of(entry, &freed);
  if (write_index_record(handle, n, 0, header.free_top, freed) != Status::ok) return Status::failed;

  header.free_top = n;
  --header.entry_count;
  if (header.first == n) header.first = next;
  if (header.last == n) header.last = previous;
  if (header.free_bottom == 0) header.free_bottom = n;
  return write_index_header(handle, header);
}

namespace {

// Whether the entry in record n may be deleted: not while its model file
// exists and may not be written. existed tells whether the file was there.
Status check_deletable(IndexFile& index, uint16_t n, const StoreTarget& group, bool* existed) {
  uint16_t a, b;
  IndexEntry entry;
  if (read_index_record(index, n, &a, &b, &entry) != Status::ok) return Status::open_failed;
  ModelEntry stored;
  entry_to_model(entry, group, &stored);
  const std::string path = group.model_file(stored.key);
  // Only a file that is surely missing lets the entry go without it: a
  // failed look at the file would leave the model file without its entry.
  FileInfo info;
  HostError e = host().stat(path, &info);
  if (e == HostError::not_found) {
    *existed = false;
    return Status::ok;
  }
  if (e != HostError::ok) return Status::no_write_access;
  *existed = true;
  return check_store_access(path, ACCESS_WRITE);
}

// Whether the entry in record n may be replaced: its stored access level and
// its model file must allow writing.
Status check_replaceable(IndexFile& index, const IndexHeader& header, uint16_t n, const StoreTarget& group) {
  uint16_t a, b;
  IndexEntry entry;
  if (read_index_record(index, n, &a, &b, &entry) != Status::ok) return Status::open_failed;
  ModelEntry stored;
  entry_to_model(entry, group, &stored);
  if (Status s = check_model_access(stored, ACCESS_WRITE); s != Status::ok) return s;
  if (Status s = check_store_access(group.model_file(stored.key), ACCESS_WRITE); s != Status::ok) return s;
  return header.user_number > 99 ? Status::open_failed : Status::ok;
}

}  // namespace

// The replace itself: the model's new key and entry, the links unchanged.
Status replace_index_entry(IndexFile& index, const IndexHeader& header, uint16_t n, ModelEntry& model) {
  uint16_t a, b;
  IndexEntry entry;
  if (read_index_record(index, n, &a, &b, &entry) != Status::ok) return Status::open_failed;
  set_model_key(model, header.user_number, n);
  IndexFile::NameChange keeping_names(index);
  NameTable& names = index.names();
  std::string old_key(key_of_entry(entry));
  model_to_entry(model, &entry);
  // The stored name changes when the model's name holds characters that
  // the store's set gives other bytes; the table follows only when it can.
  if (key_of_entry(entry) != old_key) {
    names.removed(old_key, n, index.image());
    if (names.known() && names.first(key_of_entry(entry), index.image()) != 0) names.forget();
  }
  if (write_index_record(index, n, a, b, entry) != Status::ok) return Status::failed;
  if (key_of_entry(entry) != old_key) names.appended(key_of_entry(entry), n, index.image());
  return Status::ok;
}

namespace {

// The index change of update_index_entry, in a session of the index's group:
// planned in the index's image, journaled (the old bytes back, done when
// every changed range holds its new bytes), then written.
Status update_index_entry_in(GroupSession& session, const StoreTarget& user, ModelEntry& model, int action,
                             int16_t* count, ReplacedEntry* replaced) {
  if (session.broken()) return Status::open_failed;
  const GroupFolder::Entry* e = session.folder().find(user.index_name());
  if (!e || !e->is_regular) return Status::open_failed;
  const std::string name = e->name;
  IndexFile index;
  IndexHeader header;
  // Without memory for the image the change cannot be planned: it is made
  // in place then, with the undo the file keeps of what it overwrote.
  // Opened before its change's record, which is planned in its image: the
  // writes come only once the record is in the journal (note 2).
  if (index.open_in(session.unjournaled(Unjournaled::open_for_change), name, kOpenRead | kOpenWrite, false) !=
      HostError::ok)
    return Status::open_failed;
  uint8_t bytes[kIndexHeaderSize];
  if (!index.read_bytes(0, bytes, sizeof bytes)) return Status::open_failed;
  decode_index_header(bytes, &header);
  const bool planned = index.defer_writes();
  if (!planned) index.keep_undo();
  // The model files of the entries are those of the model's own group.
  const StoreTarget group = resolve_target(model.location);
  const uint16_t count_before = header.entry_count;
  char key_before[sizeof model.key];
  std::memcpy(key_before, model.key, sizeof key_before);

  uint16_t n = 0;
  const Status looked = find_index_entry(model, index, header, &n);
  Status result = Status::ok;  // what the caller is told when the file holds the change
  Status change = Status::ok;  // the list change itself
  if (looked != Status::ok) {
    result = Status::open_failed;
  } else if (action == INDEX_DELETE) {
    bool existed = false;
    result = n != 0 ? check_deletable(index, n, group, &existed) : Status::failed;
    if (result == Status::ok) {
      change = unlink_index_entry(index, n, header);
      result = existed ? Status::ok : Status::failed;
    }
  } else if (n != 0) {
    result = check_replaceable(index, header, n, group);
    uint16_t a, b;
    if (result == Status::ok && replaced && read_index_record(index, n, &a, &b, &replaced->entry) != Status::ok)
      result = Status::open_failed;
    if (result == Status::ok) change = replace_index_entry(index, header, n, model);
    if (result == Status::ok && change == Status::ok && replaced) replaced->record = n;
  } else if (header.entry_count < kMaxIndexEntries) {
    change = insert_index_entry(index, header, model);
  } else {
    result = Status::failed;
  }

  bool undone = false;  // the file is as it was before the call
  if (planned) {
    // Journaled: the old bytes back, done when every changed range holds its
    // new bytes.
    const std::vector<IndexFile::Range> ranges = change == Status::ok ? index.pending() : std::vector<IndexFile::Range>{};
    if (change != Status::ok || ranges.empty()) {
      index.discard();
      undone = change != Status::ok;
    } else {
      JournalRecord record;
      for (int i = 0; i < index.saved_count(); ++i) {
        const IndexFile::Saved& saved = index.saved()[i];
        if (saved.count > 0) record.restore(name, static_cast<uint32_t>(saved.offset), saved.bytes, saved.count);
      }
      if (index.length() > index.length_before())
        record.restore_length(name, static_cast<uint32_t>(index.length_before()));
      for (const IndexFile::Range& r : ranges)
        record.commit_when(name, static_cast<uint32_t>(r.offset), r.bytes.data(), r.bytes.size());
      record.known_start(name, index.image(), index.image_length());
      GroupChange journaled = session.begin(record);
      if (!journaled.begun()) {
        index.discard();
        undone = true;
      } else if (!index.flush()) {
        // What the file holds is not known: the journal puts it back.
        journaled.roll_back();
        undone = true;
      } else {
        journaled.done();  // its writes are its commit point (note 5)
      }
    }
    if (undone && change == Status::ok) change = Status::failed;
  } else {
    // A change that failed half-way, or a failed close after writing, puts
    // the file back.
    bool closed_badly = !index.write_failed() && change == Status::ok && index.close() != HostError::ok;
    if (change != Status::ok || index.write_failed() || (closed_badly && index.wrote())) {
      if (index.wrote()) {
        index.undo();
        change = Status::failed;
      }
      undone = true;
      if (change == Status::ok) change = Status::failed;
    }
  }
  if (undone) {
    std::memcpy(model.key, key_before, sizeof key_before);
    *count = static_cast<int16_t>(count_before);
    return change;
  }
  if (result != Status::ok && action == INDEX_ADD) std::memcpy(model.key, key_before, sizeof key_before);
  if (result == Status::ok && replaced && replaced->record != 0) replaced->replaced = true;
  *count = static_cast<int16_t>(header.entry_count);
  return result;
}

}  // namespace

Status update_index_entry(ModelEntry& model, int action, int16_t* count, ReplacedEntry* replaced) {
  if (replaced) *replaced = ReplacedEntry();
  StoreLocation where = model.location;
  cut_location(where);
  const StoreTarget user = resolve_target(where);
  // The index is opened for writing only under its group's lock.
  if (check_store_access(user.index_path(), ACCESS_WRITE) != Status::ok) return Status::open_failed;
  return change_group_file(user, Status::open_failed, [&](GroupSession& session) {
    return update_index_entry_in(session, user, model, action, count, replaced);
  });
}

Status read_user_index(StoreLocation& location, RecordTable& table, int16_t* count) {
  *count = 0;
  cut_location(location);
  const StoreTarget user = resolve_target(location);
  IndexFile index;
  IndexHeader header;
  if (Status s = open_index(user, INDEX_READ, &index, &header); s != Status::ok) return s;
  uint16_t i = 0;
  Status walked = walk_entry_list(index, header, [&](uint16_t, const uint8_t* record) {
    IndexEntry entry;
    std::memcpy(entry.bytes, record + 4, kIndexEntrySize);
    ModelEntry model;
    entry_to_model(entry, user, &model);
    // The entries carry the location as the caller gave it (cut at its
    // blanks, the user's case kept).
    model.location = location;
    table.put(i++, model);
    return false;
  });
  if (walked == Status::open_failed) return Status::open_failed;
  *count = static_cast<int16_t>(i);
  index.close();
  return Status::ok;
}

}  // namespace zarn
