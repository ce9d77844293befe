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
//   - what is left to do once it is done: renames, removals, writes;
//   - the files it writes into as they were when it was written: their
//     lengths, their file numbers where the file system gives the server's
//     own, and a fingerprint of bytes the change does not write (see
//     FileSeen).
// The next lock holder that finds a record plays it back (recover_group):
// a change that was done is finished, any other is undone. Each change is
// finished before the next record is written, so only the last record can
// be unfinished. The journal file is removed when the operation ends.
//
// Anyone who may write the group folder may write a journal, so a journal
// is data to check, never commands to obey: it is played back only when it
// is whole and sound (its check, its kinds of step, plain names, ranges
// within the lengths it recorded) and the group's files agree with it (each
// named file is a plain file of the folder; each file it writes into is the
// one it recorded, no shorter, with its untouched bytes as they were). Any other journal is refused with what is
// wrong with it, and nothing in the group is changed until someone sets it
// aside (zarnstore recover).
//
//   offset 0   "ZJ01"
//          4   32-bit length of the actions
//          8   32-bit sequence number
//         12   state: 1 written before the change, 2 past its point of no return
//         16   the actions, then a 32-bit check over all of it (state as 0)
// Every action: type (1 byte), name length (1 byte), the name in the group
// directory, then its fields (32-bit offsets and lengths, 16-bit byte counts;
// a file seen: its 32-bit length, 64-bit file number and the fingerprint's
// 128 bits, high half first; in the older form of a file seen, kind 9, its
// 32-bit length, 64-bit device and 64-bit file number).
// A record is written over an empty file, so one torn while it was written
// is the start of a whole one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/group_folder.h"
#include "base/status.h"

namespace zarn {

class GroupLock;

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
    file = 9,            // the file as the record found it, in the older
                         // form (with the device number, ignored now)
    run = 10,            // undo: the files of a run of records appended to
                         // this index that its header does not list (see
                         // run_of_appends)
    kept = 11,           // undo: the old file kept under `to` back under its
                         // name; finish: `to` removed (see keep)
    file_seen = 12,      // the file as the record found it (see FileSeen)
  };
  struct Action {
    Kind kind;
    std::string name;
    std::string to;  // then_rename
    uint32_t offset = 0;  // also the length of restore_length, the first record of run
    std::vector<uint8_t> bytes;
    uint32_t count = 0;   // run: how many records from offset on
  };
  // A file that the record writes into, as it was when the record was
  // written, told so that any client of a shared file system can check it:
  // device numbers are given per mount (two machines, or two mounts of one,
  // give one file two), so none is recorded.
  //   - its length: a file found shorter is not the one recorded;
  //   - its file number, where the file system gives the server's own
  //     (local disks, NFS, CephFS, GlusterFS; a CIFS client mounted with
  //     noserverino makes up its own): 0 where it does not, and then it is
  //     not compared, as it is not where the reader's own mount makes them up;
  //   - a fingerprint: the XXH3 hash (128 bits) of its first
  //     min(length, 4096) bytes with every byte that the record's change may
  //     write taken as 0 (fingerprint_mask). Those bytes are the same before
  //     the change, after it and after any part of it or of its play-back,
  //     and a file put in its place differs there unless it is a copy.
  // The older form (kind 9) recorded the device number too: still read and
  // played, the device ignored, without a fingerprint.
  struct FileSeen {
    std::string name;
    uint32_t size = 0;
    uint64_t inode = 0;
    bool has_fingerprint = false;  // the newer form
    uint64_t fingerprint_high = 0;
    uint64_t fingerprint_low = 0;
    uint64_t old_device = 0;       // the older form's device number: shown, never compared
  };
  // The bytes of the file's first `length` that a record's change may write
  // into the file `name` (true each): its ranges put back, tested, written,
  // the file past the length it may cut back to, and for a run of appends
  // its header record, the old last entry and every record from the run's
  // first on.
  std::vector<bool> fingerprint_mask(std::string_view name, uint32_t length) const;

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
  // (Written by older versions, which described a run of single appends so;
  // still played.)
  void appends(std::string_view index_name);
  // A batch of new entries appended to the end of the index file `name`
  // in the records first .. first + count - 1: their files made before any
  // of them is listed, then the records written, then the header, alone.
  // The record holds the header as the batch found it (old_header, 14
  // bytes). Done when the header on disk is the one the batch writes for
  // some number of its records (what the old header and that number give,
  // field by field); then only the files of its records past the header's
  // next record go, and nothing else of the record is undone (the history's
  // lines of the batch, appended before the header, stay). Otherwise it is undone whole: the old header back over
  // whatever a cut write left of the new one, the link from the old last
  // entry cleared again, the file cut back to the run's first record, and
  // the model and revision files of every record of the run removed.
  // Written only while the file ends at record `first`.
  void run_of_appends(std::string_view index_name, uint16_t first, uint16_t count, const uint8_t* old_header);
  // The file under `name` keeps the second name `kept` while the change
  // puts another file under `name` or removes it. Undone: the kept file
  // back under `name` in one step (whatever stands there then), when it is
  // there; finished: `kept` removed.
  void keep(std::string_view name, std::string_view kept);

  // The state of a file the record writes into (GroupJournal::begin notes
  // it for every such file that exists).
  void saw(std::string_view name, uint32_t size, uint64_t inode, uint64_t fingerprint_high, uint64_t fingerprint_low);
  // The older form, as records of older versions hold it (tests).
  void saw_with_device(std::string_view name, uint32_t size, uint64_t device, uint64_t inode);

  // The first bytes of the file `name` as the caller holds them (an image
  // that its writes keep current): GroupJournal::begin takes the file's
  // fingerprint from them instead of reading the file. Bytes the change
  // writes may already be the new ones there: the fingerprint leaves them
  // out. Not part of the record on disk.
  void known_start(std::string_view name, const uint8_t* bytes, size_t count);
  const std::vector<uint8_t>* start_of(std::string_view name) const;

  const std::vector<Action>& actions() const { return actions_; }
  const std::vector<FileSeen>& files() const { return files_; }
  bool empty() const { return actions_.empty(); }
  void clear() {
    actions_.clear();
    files_.clear();
    starts_.clear();
  }
  // The pairs of file and kept name the record names (keep).
  std::vector<KeptPair> kept_pairs() const;
  // The names of the files the record writes into or reads (restore,
  // restore_length, commit_when, then_write, appends), each once.
  std::vector<std::string> written_names() const;

  std::vector<uint8_t> encode(uint32_t sequence) const;

 private:
  friend struct JournalReading;
  std::vector<Action> actions_;
  std::vector<FileSeen> files_;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> starts_;  // known_start, lower-case names
};

// What the bytes of a journal file hold.
struct JournalReading {
  enum class Form : uint8_t {
    empty,    // no byte: made, and killed before its first record
    voided,   // a record undone and voided by its own program
    torn,     // the start of a record: killed while writing it, so its change had not started
    record,   // a whole record whose check holds
    damaged,  // anything else: not a journal this system wrote
  };
  Form form = Form::empty;
  JournalRecord record;   // a record, or the steps read before the damage
  bool committed = false;
  uint32_t sequence = 0;
  std::string problem;    // damaged: what is wrong

  // Reads and checks the form of a record: its check, its kinds of step,
  // plain names, ranges within the lengths it recorded.
  static JournalReading of(const uint8_t* bytes, size_t size);
};

// A journal file larger than this is not one of ours.
inline constexpr int64_t kLargestJournal = 4 * 1024 * 1024;

// The journal of a group as the folder shows it, checked and not changed.
struct JournalState {
  enum class Kind : uint8_t {
    absent,   // no journal
    nothing,  // empty, voided or torn: nothing to play; it goes
    sound,    // a record to play back
    refused,  // damaged, not a file, or contradicted by the group's files
  };
  Kind kind = Kind::absent;
  JournalReading reading;
  std::string problem;  // refused: what is wrong, in a few words
  int64_t size = 0;     // the journal file's length
  std::vector<uint8_t> head;  // its first bytes (at most 64), when it was read
};

// How many bytes of a file its fingerprint covers at most.
inline constexpr uint32_t kFingerprintBytes = 4096;

// The fingerprint of a file of the group as a record of `record` finds it
// (see JournalRecord::FileSeen), `length` its recorded length. ok; an error
// when it cannot be read whole.
// The bytes are read from the file, or taken from the record's known_start.
[[nodiscard]] HostError fingerprint_of(GroupFolder& folder, const JournalRecord& record, std::string_view name,
                                       uint32_t length, uint64_t* high, uint64_t* low);

// Reads the group's journal and checks it against the group's files. 0; -105
// when the folder's state cannot be had (a failed stat, a read that fails).
[[nodiscard]] Status inspect_journal(GroupFolder& folder, JournalState* out);

// The line that tells why a group's journal is not played back and what to
// do: names the journal (its host path) and the command that sets it aside.
std::string journal_refusal_text(const StoreTarget& group, const std::string& problem);

// The steps of a record, one readable line each ("undo: put back 34 bytes
// at offset 0 of groupctl.xxx"); names with characters that are not plain
// printable ASCII are shown escaped.
std::vector<std::string> describe_record(const JournalRecord& record);

// The journal of one operation under the group lock, made by its
// GroupSession (which alone hands out the folder's changes). The journal file is
// made when the first record is written and removed by finish(); an owner
// that goes away without finish() (a failure it could not undo) leaves the
// file for the next lock holder.
class GroupJournal {
 public:
  explicit GroupJournal(FolderChanges changes) : changes_(changes), folder_(changes.folder()) {}
  ~GroupJournal() = default;
  GroupJournal(const GroupJournal&) = delete;
  GroupJournal& operator=(const GroupJournal&) = delete;

  // Writes the record of the next change, with the state of each file it
  // writes into. The journal file is made exclusively at the first record:
  // a name that is there already, whatever it is, is not written through.
  // 0; 1 when it cannot be written (the change must not start then).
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

  // The lock the operation holds (its session's). Each durable step first
  // asks it whether it is still this program's, so that the answer comes
  // from the file server: a record begun and the journal's removal
  // (quickly: the lock asked for again on its handle), the commit mark and
  // a roll-back (fully: the side file read anew as well). Once it is lost, none of
  // them is made (1): nothing more is changed or undone, and the journal
  // stays for the next holder.
  void fence_with(const GroupLock* lock) { lock_ = lock; }
  // The full question alone, for a change whose commit point is a write
  // of its own (a batch's index header) rather than the commit mark.
  [[nodiscard]] bool lock_still_ours() const { return ours(true); }

  const JournalRecord& current() const { return current_; }
  bool written() const { return written_; }

 private:
  FolderChanges changes_;
  GroupFolder& folder_;
  File file_;
  JournalRecord current_;
  uint32_t sequence_ = 0;
  bool written_ = false;
  const GroupLock* lock_ = nullptr;
  bool ours(bool full) const;
};

// Plays back the journal of a group (GroupSession::open does it), if there is one, and removes what an
// interrupted change left under in-progress names. To be called by every
// lock holder before it changes anything. *mended tells whether anything was
// found. 0; -105 when the journal or a file it names cannot be read or put
// right, or the journal is refused (*refused, when given, then tells why);
// nothing may be changed in the group then. *played, when given: what
// became of a journal that was found ("played: finished", "played: undone",
// "played: empty" for one that held no record), empty when there was none.
[[nodiscard]] Status recover_group(const FolderChanges& folder, bool* mended = nullptr, std::string* refused = nullptr,
                                   std::string* played = nullptr);

// Whether the group holds what an interrupted change left (a journal, a
// file under an in-progress name): the next lock holder mends it.
bool recovery_pending(const GroupFolder& folder);

// Undoes (committed = false) or finishes (true) the change of a record.
// 0; -105 when a step fails.
[[nodiscard]] Status play_back(const FolderChanges& folder, const JournalRecord& record, bool committed);

// Whether the commit test of a record holds: every commit_when range holds
// its bytes, every run of appends is whole. False for a record without one. Nothing when a file cannot be
// read.
std::optional<bool> record_is_committed(GroupFolder& folder, const JournalRecord& record);

}  // namespace zarn
