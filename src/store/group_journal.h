// The group journal: what the lock holder is about to change, written to the
// group directory before the change starts, so that a program killed in the
// middle of it leaves nothing that the next lock holder cannot mend.
//
// A change that takes several writes, creations or renames first writes one
// record to the journal file "journal._zj":
//   - how to undo it: the old bytes of every range it overwrites, the old
//     length of every file it lengthens, the names it makes;
//   - how to tell that it is done: the bytes its last write puts into a file
//     (commit_when), or a mark written just before the point of no return
//     (mark_committed);
//   - what is left to do once it is done: renames, removals, writes.
// The next lock holder that finds a record plays it back (recover_group):
// a change that was done is finished, any other is undone. Each change is
// finished before the next record is written, so only the last record can
// be unfinished. The journal file is removed when the operation ends.
//
//   offset 0   "ZJ01"
//          4   32-bit length of the actions
//          8   32-bit sequence number
//         12   state: 1 written before the change, 2 past its point of no return
//         16   the actions, then a 32-bit check over all of it (state as 0)
// Every action: type (1 byte), name length (1 byte), the name in the group
// directory, then its fields (32-bit offsets and lengths, 16-bit byte counts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/group_folder.h"
#include "base/status.h"

namespace zarn {

inline constexpr const char* kJournalName = "journal._zj";

class JournalRecord {
 public:
  enum class Kind : uint8_t {
    restore = 1,         // undo: these bytes back at offset
    restore_length = 2,  // undo: the file back to this length
    made = 3,            // undo: remove the name (when it exists)
    commit_when = 4,     // done when the file holds these bytes at offset
    then_rename = 5,     // finish: rename name to `to` (when name exists)
    then_remove = 6,     // finish: remove the name (when it exists)
    then_write = 7,      // finish: these bytes at offset
    appends = 8,         // undo: the append to the end of this index that
                         // its header does not list yet (see below)
  };
  struct Action {
    Kind kind;
    std::string name;
    std::string to;  // then_rename
    uint32_t offset = 0;  // also the length of restore_length
    std::vector<uint8_t> bytes;
  };

  void restore(std::string_view name, uint32_t offset, const uint8_t* old_bytes, size_t count);
  void restore_length(std::string_view name, uint32_t length);
  void made(std::string_view name);
  void commit_when(std::string_view name, uint32_t offset, const uint8_t* new_bytes, size_t count);
  void then_rename(std::string_view from, std::string_view to);
  void then_remove(std::string_view name);
  void then_write(std::string_view name, uint32_t offset, const uint8_t* bytes, size_t count);
  // The changes that follow only append entries to the end of the index
  // file `name`, each in a record of its own past the last one, its files
  // first and the header last. One record serves all of them: what was not
  // finished can be told from the index itself, whose header is written
  // last. Undone: the files of the key of the header's next record, the
  // link to it from the header's last entry, and the file's length past
  // that record. Written only while the file ends at that record.
  void appends(std::string_view index_name);
  bool is_appends(std::string_view index_name) const;

  const std::vector<Action>& actions() const { return actions_; }
  bool empty() const { return actions_.empty(); }
  void clear() { actions_.clear(); }

  std::vector<uint8_t> encode(uint32_t sequence) const;
  // A record read from a journal file; nothing when the bytes are not a
  // whole record (a record torn while it was written: no change started).
  static std::optional<JournalRecord> decode(const uint8_t* bytes, size_t size, bool* committed);

 private:
  std::vector<Action> actions_;
};

// The journal of one operation under the group lock. The journal file is
// made when the first record is written and removed by finish(); an owner
// that goes away without finish() (a failure it could not undo) leaves the
// file for the next lock holder.
class GroupJournal {
 public:
  explicit GroupJournal(GroupFolder& folder) : folder_(folder) {}
  ~GroupJournal() = default;
  GroupJournal(const GroupJournal&) = delete;
  GroupJournal& operator=(const GroupJournal&) = delete;

  // Writes the record of the next change. 0; 1 when it cannot be written
  // (the change must not start then).
  [[nodiscard]] Status begin(const JournalRecord& record);
  // The change is past its point of no return: from here on a crash is
  // finished, not undone. 0; 1.
  [[nodiscard]] Status mark_committed();
  // Undoes the change of the last record now (a failure on the way) and
  // voids the record. 0; 1 when something could not be put back (the
  // record then stays for the next lock holder).
  [[nodiscard]] Status roll_back();
  // The same with the undo told in full (the record written may tell it
  // from the files, which a write that stopped short can mislead).
  [[nodiscard]] Status roll_back(const JournalRecord& undo);
  // Finishes the change of the last record now (the finishing steps that
  // the caller did not do itself). 0; 1.
  [[nodiscard]] Status roll_forward();
  // Ends the operation: the journal file goes. 0; 1 when it cannot be removed.
  [[nodiscard]] Status finish();

  const JournalRecord& current() const { return current_; }
  bool written() const { return written_; }

 private:
  GroupFolder& folder_;
  File file_;
  JournalRecord current_;
  uint32_t sequence_ = 0;
  bool written_ = false;
};

// Plays back the journal of a group, if there is one, and removes what an
// interrupted change left under in-progress names. To be called by every
// lock holder before it changes anything. *mended tells whether anything was
// found. 0; -105 when the journal or a file it names cannot be read or put
// right (nothing may be changed in the group then).
[[nodiscard]] Status recover_group(GroupFolder& folder, bool* mended = nullptr);

// Undoes (committed = false) or finishes (true) the change of a record.
// 0; -105 when a step fails.
[[nodiscard]] Status play_back(GroupFolder& folder, const JournalRecord& record, bool committed);

// Whether the commit test of a record holds: every commit_when range holds
// its bytes. False for a record without one. Nothing when a file cannot be
// read.
std::optional<bool> record_is_committed(GroupFolder& folder, const JournalRecord& record);

}  // namespace zarn
