// The open user index file underneath the index operations: records read
// through an image of the whole file, writes that keep it current, the undo
// of a failed update, a table of the entry names for finding one without a
// walk, and the keeping of the image between operations of one import.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vector>

#include "platform/host.h"
#include "store/group_folder.h"

namespace zarn {

inline constexpr size_t kIndexRecordSize = 32;
inline constexpr uint16_t kMaxIndexRecord = 9999;

// The part of a stored 20-byte name that a model name is compared with: the
// bytes before the first zero byte (a model name ends at its terminator, and
// matches only a stored name with a zero byte at the same place).
std::string_view index_name_key(const uint8_t* name20);

// The entry names of an index file: for each distinct name the first record
// that holds it in list order, and how many hold it. Kept by the list
// changes; anything it cannot follow makes it unknown, and it is built again
// by a walk when next needed.
class NameTable {
 public:
  NameTable() = default;
  NameTable(NameTable&& other) noexcept { *this = std::move(other); }
  NameTable& operator=(NameTable&& other) noexcept {
    slots_ = std::move(other.slots_);
    known_ = other.known_;
    other.known_ = false;
    return *this;
  }

  bool known() const { return known_; }
  void forget() { known_ = false; }
  // Starts an empty table to be filled in list order; false without memory.
  bool start();
  // The first record of the name (0 when none); names are read from image.
  uint16_t first(std::string_view key, const uint8_t* image) const;
  // Record r, holding key, joined the end of the list (or is the next record
  // met by a walk in list order).
  void appended(std::string_view key, uint16_t r, const uint8_t* image);
  // Record r, which held key, left the list.
  void removed(std::string_view key, uint16_t r, const uint8_t* image);

 private:
  static constexpr uint32_t kSlots = 16384;  // a power of two above 9999 names
  static constexpr uint16_t kTombstone = 0xFFFF;
  uint32_t slot_of(std::string_view key, const uint8_t* image, bool* found) const;

  Memory slots_;  // kSlots pairs of 16-bit values: record, count
  bool known_ = false;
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

  // By its path, for reading only (a flag that writes gives access_denied):
  // the readers that hold no lock (a rehearsal, zarnstore's listings).
  HostError open(const std::string& path, unsigned flags);
  // The same for a file in an open folder (its name there), read whole into
  // the image and held open: an operation that holds the group keeps it, and
  // each flush writes its ranges and checkpoints the file, so that a change
  // counts as written only once a close would have taken it.
  // Without an image (no memory) it gives no_memory, unless need_image is
  // false: then every record is read from the file.
  HostError open_in(FolderChanges folder, const std::string& name, unsigned flags, bool need_image = true);
  bool is_open() const { return file_.is_open(); }
  int64_t length() const { return length_; }
  // True when record n lies wholly inside the file.
  bool holds_record(uint16_t n) const {
    return static_cast<int64_t>(n + 1) * static_cast<int64_t>(kIndexRecordSize) <= length_;
  }
  // Record n in the image, or null when the image does not hold it.
  const uint8_t* record_in_image(uint16_t n) const {
    size_t end = (static_cast<size_t>(n) + 1) * kIndexRecordSize;
    return image_ && end <= image_length_ ? image_.get() + n * kIndexRecordSize : nullptr;
  }
  const uint8_t* image() const { return image_.get(); }
  size_t image_length() const { return image_ ? image_length_ : 0; }
  // False when fewer than count bytes could be read or written.
  bool read_bytes(int64_t offset, uint8_t* out, size_t count);
  bool write_bytes(int64_t offset, const uint8_t* data, size_t count);

  // The names of the entry list; only with an image. Writes made outside a
  // NameChange make them unknown.
  NameTable& names() { return names_; }
  class NameChange {
   public:
    explicit NameChange(IndexFile& f) : file_(f) { file_.names_kept_ = true; }
    ~NameChange() { file_.names_kept_ = false; }
    NameChange(const NameChange&) = delete;
    NameChange& operator=(const NameChange&) = delete;

   private:
    IndexFile& file_;
  };

  // Remembers what every later write replaces (writes of at most one record
  // each; a write beyond kUndoSlots of them is refused unless the change is
  // planned in memory, where a batch of new entries takes three each).
  void keep_undo() { undo_on_ = true; }
  bool wrote() const { return undo_count_ > 0; }
  bool write_failed() const { return write_failed_; }
  // Puts back what was written since keep_undo, reopening the file when it
  // was closed; closes it. False when the file could not be put back.
  bool undo();

  // Changes planned in memory. From defer_writes on, writes change the
  // image only and remember what they replace; pending() gives the changed
  // ranges with their new bytes (neighbouring ranges joined, the header's
  // range last), flush() writes them with one positioned write each, and
  // discard() puts the image back as it was. Only with an image.
  bool defer_writes();
  bool deferring() const { return deferred_; }
  struct Range {
    int64_t offset = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<Range> pending() const;
  // The old bytes of every range written since defer_writes, and the file's
  // length before: what undoes the planned change on disk.
  struct Saved {
    int64_t offset = 0;
    size_t count = 0;    // bytes that existed before the write
    size_t written = 0;  // bytes the write put there
    uint8_t bytes[kIndexRecordSize] = {};
  };
  const Saved* saved() const { return saved_.data(); }
  int saved_count() const { return undo_count_; }
  int64_t length_before() const { return length_before_; }
  // 0; 1 when a write failed (what the file holds is then not known: the
  // caller puts it back through its journal and reloads).
  bool flush();
  void discard();
  // A point in a planned change, and back to it: the writes planned since
  // are put back in the image (one model of a batch that failed).
  struct Mark {
    int saved = 0;
    int64_t length = 0;
  };
  Mark mark() const { return Mark{undo_count_, length_}; }
  void discard_to(const Mark& m);
  // The planned change was written by someone else (a journal's finishing
  // steps): the image holds the file's bytes.
  void settle() {
    deferred_ = false;
    undo_count_ = 0;
    length_before_ = length_;
  }
  // Reads the whole file again into the image.
  bool reload();
  // Keeps the entry names known while the file is held open (an import);
  // false: each look-up walks the entries (one look-up costs less so).
  void want_names(bool wanted = true) { names_wanted_ = wanted; }
  bool names_wanted() const { return names_wanted_; }

  HostError close() { return file_.close(); }

 private:
  // seen: what the open said of the file (its length), when it said it.
  HostError opened(HostError e, const FileInfo* seen = nullptr);
  void load_image();
  bool read_from_file(int64_t offset, uint8_t* out, size_t count);
  bool write_to_file(int64_t offset, const uint8_t* data, size_t count);
  bool write_to_image(int64_t offset, const uint8_t* data, size_t count);
  bool remember(int64_t offset, size_t count);
  bool make_room(size_t needed);

  static constexpr int kUndoSlots = 8;
  static constexpr int kPlannedSlots = 4 * 1024 + kUndoSlots;

  File file_;
  std::string path_;
  std::optional<FolderChanges> folder_;
  std::string name_;
  int64_t length_ = 0;
  Memory image_;
  size_t image_room_ = 0;
  size_t image_length_ = 0;
  NameTable names_;
  bool names_kept_ = false;
  bool names_wanted_ = false;
  bool deferred_ = false;
  bool undo_on_ = false;
  bool write_failed_ = false;
  int undo_count_ = 0;
  int64_t length_before_ = 0;
  int64_t furthest_write_ = 0;
  std::vector<Saved> saved_;
};

}  // namespace zarn
