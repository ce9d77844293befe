// The user index file: one per user of a group (user name + "00.xxx"), a file
// of 32-byte records. Record 0 is the header; every other record holds two
// links and one 28-byte index entry. The entries form a doubly linked list in
// the order they were added; freed records form a second list from which new
// entries are served first, so record numbers (the last four digits of the
// model file keys) are reused and stay within 1 to 9999.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "store/index_file.h"
#include "store/model_entry.h"
#include "store/record_table.h"
#include "store/store_target.h"
#include "base/status.h"

namespace zarn {

inline constexpr size_t kIndexEntrySize = 28;
inline constexpr size_t kIndexHeaderSize = 14;  // the seven 16-bit fields
inline constexpr int64_t kNewIndexFileSize = 34;
inline constexpr uint16_t kMaxIndexEntries = 9999;

// Offsets inside the 28-byte index entry.
inline constexpr size_t kIndexEntryName = 0;    // 20 characters, CP_STORE
inline constexpr size_t kIndexEntryKey = 20;    // 6 characters
inline constexpr size_t kIndexEntryFlags = 26;  // "P" or "N", + 80h for the O flag
inline constexpr size_t kIndexEntryAccess = 27; // "1", "2", "3"

// Actions of update_index_entry.
inline constexpr int INDEX_ADD = 1;  // add, or replace the entry of that name
inline constexpr int INDEX_DELETE = 2;

// Modes of open_user_index.
inline constexpr int INDEX_READ_WRITE = 2;
inline constexpr int INDEX_READ = 4;

// Record 0 of the index file, field by field in file order.
struct IndexHeader {
  uint16_t first = 0;        // first entry; 0 = list empty
  uint16_t last = 0;         // last entry; 0 = list empty
  uint16_t free_bottom = 0;  // the free record freed earliest
  uint16_t free_top = 0;     // the free record freed last
  uint16_t next_record = 1;  // the next record number never used yet
  uint16_t entry_count = 0;
  uint16_t user_number = 0;  // 0 to 99
};

void decode_index_header(const uint8_t* in, IndexHeader* header);
void encode_index_header(const IndexHeader& header, uint8_t* out);

// The 28 bytes of an index entry as they lie in the file.
struct IndexEntry {
  uint8_t bytes[kIndexEntrySize] = {};
};

// The bytes of an index file in memory, for files written in one piece.
// A new file: 34 bytes, 33 blanks and a zero byte with the header over them.
std::vector<uint8_t> new_index_image(uint16_t user_number);
void put_index_header(std::vector<uint8_t>& image, const IndexHeader& header);
// Record n: link A, link B, the entry; the image grows to hold it.
void put_index_record(std::vector<uint8_t>& image, uint16_t n, uint16_t link_a, uint16_t link_b,
                      const IndexEntry& entry);

// Makes the index file of a new user: 34 bytes, the header over the first 14
// with next record 1 and the user number, marked hidden and archive. Cuts the
// caller's group and user at their first blank. Takes the group's lock for
// it (create_user_index_in is the same in a session). 0; 1 when a write
// fails (the file made is removed again) or the lock cannot be taken; -105
// when the file cannot be created (the caller undoes the rest of the user:
// nothing that was there is removed).
Status create_user_index(StoreLocation& location, int16_t user_number);
Status create_user_index(const StoreTarget& user, int16_t user_number);

// mode INDEX_READ_WRITE opens for reading and writing, any other mode for
// reading only. Cuts the caller's group and user at their first blank. 0; the
// access check's code (-103, -104, -120); -105 when the file cannot be opened
// or its header cannot be read. The handle closes the file.
Status open_user_index(StoreLocation& location, int mode, IndexFile* handle, IndexHeader* header);
Status open_user_index(const StoreTarget& user, int mode, IndexFile* handle, IndexHeader* header);

// The header's 14 bytes at offset 0. 0; 1 when the write fails.
Status write_index_header(IndexFile& handle, const IndexHeader& header);

// Record n at offset 32*n: link A, link B, the 28-byte entry. 0; 1 when the
// record could not be read or written whole.
Status read_index_record(IndexFile& handle, uint16_t n, uint16_t* link_a, uint16_t* link_b, IndexEntry* entry);
Status write_index_record(IndexFile& handle, uint16_t n, uint16_t link_a, uint16_t link_b, const IndexEntry& entry);

// Walks the entry list for an entry of the model's name (byte comparison of
// at most 20 characters, ending at the model name's terminator, no code page
// change). ok with n set to its record, or to 0 when no entry has that name;
// -105 when the walk meets a damaged list (more records than the count, a
// link outside the file, a cycle).
Status find_index_entry(const ModelEntry& model, IndexFile& handle, const IndexHeader& header, uint16_t* n);

// Adds the model at the end of the list, in the free record put back last or
// else in a new record, and sets the model's key; writes the header. 0; 1
// when a write fails; -105 when the header's lists are damaged.
Status insert_index_entry(IndexFile& handle, IndexHeader& header, ModelEntry& model);

// Writes the model's entry into record n (links unchanged) with the key of
// that record; sets the model's key. 0; 1 when the write fails; -105.
Status replace_index_entry(IndexFile& handle, const IndexHeader& header, uint16_t n, ModelEntry& model);

// Takes record n out of the entry list and puts it on top of the free list
// (it keeps only its key); writes the header. 0; 1 when a write fails; -105
// when the links around n are damaged.
Status unlink_index_entry(IndexFile& handle, uint16_t n, IndexHeader& header);

// action INDEX_ADD adds the model, or replaces the entry of its name;
// INDEX_DELETE removes the entry of its name. count receives the entry count
// afterwards (whenever the index could be opened). Results:
//   0     done (adding sets the model's key);
//   -105  the index cannot be opened for writing, or its lists are damaged;
//   -133, -134  adding: the existing entry's access level refuses writing;
//   -103, -120  the existing entry's model file cannot be written (adding:
//         also when it is missing);
//   1     deleting: no entry of that name, or its model file was missing
//         (the entry is removed all the same); adding a new name to 9999
//         entries; either: a write failed (the file is put back as it was).
//   When replaced is given and an entry was replaced, it receives the
//   record and the entry as they were, so that a caller whose later steps
//   fail can put the entry back.
struct ReplacedEntry {
  bool replaced = false;
  uint16_t record = 0;
  IndexEntry entry;
};
Status update_index_entry(ModelEntry& model, int action, int16_t* count, ReplacedEntry* replaced = nullptr);

// Gives every entry of the list, in list order, to visit. 0; -105 for a
// damaged list (visit may have seen part of it).
template <typename Visit>
Status walk_index_entries(IndexFile& handle, const IndexHeader& header, Visit visit);

// Puts every entry, in list order, into the table from index 0 (the table
// holds room for them); count receives the number put (at most 9999). 0; the
// code of open_user_index in read mode; -105 for a damaged list (count 0).
Status read_user_index(StoreLocation& location, RecordTable& table, int16_t* count);

// A ModelEntry from a stored entry of the user's index, with the user's
// location. An entry marked "BD" takes its flags from the header of its model
// file in the user's group; when that cannot be read they are P 0, access
// level 1, O 0.
void entry_to_model(const IndexEntry& entry, const StoreTarget& user, ModelEntry* model);

// The stored form of a ModelEntry: name converted to CP_STORE, key, flags.
void model_to_entry(const ModelEntry& model, IndexEntry* entry);

// The walk behind walk_index_entries: each record number and its 32 bytes.
Status walk_entry_records(IndexFile& handle, const IndexHeader& header,
                          bool (*visit)(void* context, uint16_t record, const uint8_t* bytes), void* context);

template <typename Visit>
Status walk_index_entries(IndexFile& handle, const IndexHeader& header, Visit visit) {
  auto call = [](void* context, uint16_t, const uint8_t* bytes) {
    IndexEntry entry;
    std::memcpy(entry.bytes, bytes + 4, kIndexEntrySize);
    (*static_cast<Visit*>(context))(entry);
    return false;
  };
  return walk_entry_records(handle, header, call, &visit);
}

}  // namespace zarn
