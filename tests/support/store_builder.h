// Builds store trees for tests on a TempDrive: group directories, group
// control files, user index files and model files, from small descriptions,
// so that no test repeats the byte layouts of the store's files:
//   groupctl.xxx  count (16-bit), 30 blanks, 8-byte user slots from 32:
//                 used AA AA + name (6), free FF FF + number + 00 + 4 blanks,
//                 padding 8 blanks;
//   <user>00.xxx  32-byte records: header (first, last, free bottom, free
//                 top, next record, entry count, user number, 18 blanks),
//                 then per record link A, link B, name (20), key (6), flag
//                 byte, access byte. A file of only the header is 34 bytes
//                 (a blank and a zero byte follow the header record).
// Files are written directly to the host folder, in lower case as the store
// names them, without attributes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/model_entry.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn::testing {

// ------------------------------------------------------------ model entries

// A model entry as the store's operations take it: the location's texts as
// given, the 20-character name blank-padded, the key as given.
struct EntryDesc {
  const char* drive = "C";
  const char* group = "GRP1";
  const char* user = "SMITH";
  const char* name = "BOLT";
  const char* key = "000001";
  int16_t access = ACCESS_RW;
  int16_t p_flag = 0;
  int16_t o_flag = 0;
};
ModelEntry model_entry(const EntryDesc& desc);

// ------------------------------------------------------------ control files

struct ControlSlot {
  enum Kind { used, free, padding } kind = free;
  std::string user;  // used: the name as stored (blank-padded to 6)
  int number = 0;    // free: the remembered user number
};
ControlSlot used_slot(const std::string& user);
ControlSlot free_slot(int number);
ControlSlot padding_slot();

// The count, 30 blanks and the slots in order.
Bytes control_file_bytes(int16_t count, const std::vector<ControlSlot>& slots);
// A new group's file: count 0 and 100 free slots, slot i remembering i.
Bytes new_control_file_bytes();
// A new group's file with users in the first slots (count = their number).
Bytes control_file_with_users(const std::vector<std::string>& users);

// ------------------------------------------------------------ index files

struct IndexHeaderDesc {
  uint16_t first = 0;
  uint16_t last = 0;
  uint16_t free_bottom = 0;
  uint16_t free_top = 0;
  uint16_t next_record = 1;
  uint16_t entry_count = 0;
  uint16_t user_number = 0;
};

struct IndexRecordDesc {
  uint16_t number = 1;
  uint16_t link_a = 0;
  uint16_t link_b = 0;
  std::string name;  // blank-padded to 20
  std::string key;   // blank-padded to 6
  uint8_t flags = 'N';
  uint8_t access = '1';
};

// The header record and the records at 32 * number; the file is as long as
// its last record (34 bytes without records), gaps blank.
Bytes index_file_bytes(const IndexHeaderDesc& header, const std::vector<IndexRecordDesc>& records);
// An index whose entries are records 1..n linked in order, with keys of the
// user number and the record number.
Bytes linked_index_bytes(uint16_t user_number, const std::vector<std::string>& names);

// Decoded views of an index file's bytes, for checks.
IndexHeaderDesc index_header_of(const Bytes& file);
IndexRecordDesc index_record_of(const Bytes& file, uint16_t number);

// "%-2.2d%-4.4d".
std::string model_key(int user_number, int record_number);

// ------------------------------------------------------------ store tree

class StoreTree {
 public:
  explicit StoreTree(const TempDrive& drive) : drive_(drive) {}

  // Host paths of the store's folders and files (lower case).
  std::string root() const { return drive_.path("dravik"); }
  std::string group_dir(const std::string& group) const;
  std::string control_path(const std::string& group) const;
  std::string index_path(const std::string& group, const std::string& user) const;
  std::string model_path(const std::string& group, const std::string& key) const;

  void make_group(const std::string& group) const;  // the root and the group folder
  void put_control(const std::string& group, const Bytes& bytes) const;
  void put_index(const std::string& group, const std::string& user, const Bytes& bytes) const;
  // A model file made from the description desc (make_model_image) under the key given.
  void put_model(const std::string& group, const std::string& key, const ModelDesc& desc) const;

 private:
  const TempDrive& drive_;
};

}  // namespace zarn::testing
