// The user index file: one per user of a group (user name + "00.xxx"), a file
// of 32-byte records. Record 0 is the header; every other record holds two
// links and one 28-byte index entry. The entries form a doubly linked list in
// the order they were added; freed records form a second list from which new
// entries are served first, so record numbers (the last four digits of the
// model file keys) are reused and stay within 1 to 9999.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host.h"
#include "store/model_entry.h"
#include "store/status.h"

namespace zarn {

inline constexpr size_t kIndexRecordSize = 32;
inline constexpr size_t kIndexEntrySize = 28;
inline constexpr size_t kIndexHeaderSize = 14;  // the seven 16-bit fields
inline constexpr int64_t kNewIndexFileSize = 34;
inline constexpr uint16_t kMaxIndexEntries = 9999;
inline constexpr uint16_t kMaxIndexRecord = 9999;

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

// An open index file. Reads are served from an image of the file read once
// when it is opened (one host read instead of one per record); writes go to
// the file at once and keep the image current. When the image cannot be had
// (no memory) every record is read from the file. With undo kept, the
// original bytes of every region written are remembered, so that a failed
// update can put the file back as it was, even after a failed close.
class IndexFile {
 public:
  IndexFile() = default;
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  bool is_open() const { return file_.is_open(); }
  int64_t length() const { return length_; }
  // True when record n lies wholly inside the file.
  bool holds_record(uint16_t n) const {
    return static_cast<int64_t>(n + 1) * static_cast<int64_t>(kIndexRecordSize) <= length_;
  }
  // False when fewer than count bytes could be read or written.
  bool read_bytes(int64_t offset, uint8_t* out, size_t count);
  bool write_bytes(int64_t offset, const uint8_t* data, size_t count);

  // Remembers what every later write replaces (up to kUndoSlots writes of at
  // most one record each; a write beyond that is refused).
  void keep_undo() { undo_on_ = true; }
  bool wrote() const { return undo_count_ > 0; }
  bool write_failed() const { return write_failed_; }
  // Puts back what was written since keep_undo, reopening the file when it
  // was closed; closes it. False when the file could not be put back.
  bool undo();

  HostError close() { return file_.close(); }

 private:
  friend Status open_user_index(StoreLocation& location, int mode, IndexFile* handle, IndexHeader* header);
  HostError open(const std::string& path, unsigned flags);
  void load_image();
  bool read_from_file(int64_t offset, uint8_t* out, size_t count);
  bool write_to_file(int64_t offset, const uint8_t* data, size_t count);
  bool remember(int64_t offset, size_t count);

  static constexpr int kUndoSlots = 8;
  struct Saved {
    int64_t offset = 0;
    size_t count = 0;  // bytes that existed before the write
    uint8_t bytes[kIndexRecordSize] = {};
  };

  File file_;
  std::string path_;
  unsigned flags_ = 0;
  int64_t length_ = 0;
  Memory image_;
  size_t image_room_ = 0;
  size_t image_length_ = 0;
  bool undo_on_ = false;
  bool write_failed_ = false;
  int undo_count_ = 0;
  int64_t length_before_ = 0;
  int64_t furthest_write_ = 0;
  Saved saved_[kUndoSlots];
};

// Makes the index file of a new user: 34 bytes, the header over the first 14
// with next record 1 and the user number, marked hidden and archive. Cuts the
// caller's group and user at their first blank. 0; 1 when a write fails (the
// file made is removed again); -105 when the file cannot be created (the
// caller undoes the rest of the user: nothing that was there is removed).
Status create_user_index(StoreLocation& location, int16_t user_number);

// mode INDEX_READ_WRITE opens for reading and writing, any other mode for
// reading only. Cuts the caller's group and user at their first blank. 0; the
// access check's code (-103, -104, -120); -105 when the file cannot be opened
// or its header cannot be read. The handle closes the file.
Status open_user_index(StoreLocation& location, int mode, IndexFile* handle, IndexHeader* header);

// The header's 14 bytes at offset 0. 0; 1 when the write fails.
Status write_index_header(IndexFile& handle, const IndexHeader& header);

// Record n at offset 32*n: link A, link B, the 28-byte entry. 0; 1 when the
// record could not be read or written whole.
Status read_index_record(IndexFile& handle, uint16_t n, uint16_t* link_a, uint16_t* link_b, IndexEntry* entry);
Status write_index_record(IndexFile& handle, uint16_t n, uint16_t link_a, uint16_t link_b, const IndexEntry& entry);

// Walks the entry list for an entry of the model's name (byte comparison of
// at most 20 characters, ending at the model name's terminator, no code page
// change). 0 with n set; 1 not found; -105 when the walk meets a damaged list
// (more records than the count, a link outside the file, a cycle).
Status find_index_entry(const ModelEntry& model, IndexFile& handle, const IndexHeader& header, uint16_t* n);

// Adds the model at the end of the list, in the free record put back last or
// else in a new record, and sets the model's key; writes the header. 0; 1
// when a write fails; -105 when the header's lists are damaged.
Status insert_index_entry(IndexFile& handle, IndexHeader& header, ModelEntry& model);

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

// Puts every entry, in list order, into record table `table` from index 0;
// count receives the number put (at most 9999). 0; the code of
// open_user_index in read mode; -105 for a damaged list (count 0).
Status read_user_index(StoreLocation& location, int16_t table, int16_t* count);

// A ModelEntry from a stored entry and the user's location. An entry marked
// "BD" takes its flags from its model file's header; when that cannot be read
// they are P 0, access level 1, O 0.
void entry_to_model(const IndexEntry& entry, const StoreLocation& location, ModelEntry* model);

// The stored form of a ModelEntry: name converted to CP_STORE, key, flags.
void model_to_entry(const ModelEntry& model, IndexEntry* entry);

}  // namespace zarn
