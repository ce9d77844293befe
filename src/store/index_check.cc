/*
 * Reads a user's index file into memory and checks that its records form two sound doubly linked
 * lists, one of entries and one of free records. The header is checked first, since its next
 * record bounds every later step; then both lists are walked, marking each record met in a shared
 * table, and a last pass looks for unmarked records. Checking stops at the first problem, whose
 * text goes into the report.
 */
#include "store/index_check.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/bytes.h"
#include "platform/host.h"
#include "store/store_target.h"
#include "store/user_index.h"

namespace zarn {
namespace {

enum class OnList : uint8_t { none, entries, free };

class Checker {
 public:
  // Keeps the pointers without copying, so the bytes and the report must outlive the checker.
  Checker(const uint8_t* bytes, size_t size, IndexCheckReport* report)
      : bytes_(bytes), size_(size), report_(report) {}

  bool run() {
    if (size_ < kIndexHeaderSize) return fail("the file is shorter than its header");
    decode_index_header(bytes_, &header_);
    if (header_.next_record == 0 || header_.next_record > kMaxIndexRecord + 1)
      return fail("next record " + std::to_string(header_.next_record) + " lies outside 1 to 10000");
    if (header_.user_number > 99) return fail("user number " + std::to_string(header_.user_number) + " above 99");
    // One mark per record number, with slot 0 unused: next record 4 gives slots 0 to 3, for
    // records 1 to 3. The range check above keeps this from being empty.
    on_list_.assign(header_.next_record, OnList::none);
    return entry_list() && free_list() && every_record_listed();
  }

 private:
  bool fail(const std::string& text) {
    report_->problem = text;
    return false;
  }

  // Record n starts at n record sizes, so it is whole only if n + 1 of them fit: record 2 needs
  // three.
  bool holds(uint16_t n) const { return (static_cast<size_t>(n) + 1) * kIndexRecordSize <= size_; }
  // The two links swap roles between the lists: in an entry link_a leads onward and link_b back,
  // in a free record link_b leads onward and link_a back.
  uint16_t link_a(uint16_t n) const { return get_u16le(bytes_, n * kIndexRecordSize); }
  uint16_t link_b(uint16_t n) const { return get_u16le(bytes_, n * kIndexRecordSize + 2); }
  const uint8_t* key_of(uint16_t n) const { return bytes_ + n * kIndexRecordSize + 4 + kIndexEntryKey; }

  // A record a list may name, not yet on a list.
  bool take(uint16_t n, OnList list, const char* what) {
    std::string r = std::to_string(n);
    // The order matters: the range check guards the index into on_list_, and holds() guards the
    // link and key reads that the callers do afterwards. Refusing a marked record also ends a walk
    // over a looped list.
    if (n >= header_.next_record) return fail(std::string(what) + " names record " + r + " at or past next record");
    if (!holds(n)) return fail(std::string(what) + " names record " + r + " beyond the end of the file");
    if (on_list_[n] != OnList::none) return fail(std::string(what) + " meets record " + r + " a second time");
    on_list_[n] = list;
    return true;
  }

  bool key_matches(uint16_t n) const {
    std::string want = format_model_key(header_.user_number, n);
    // The length is tested first so that exactly six bytes of the record are compared.
    return want.size() == 6 && std::equal(want.begin(), want.end(), key_of(n));
  }

  bool entry_list() {
    if ((header_.first == 0) != (header_.last == 0)) return fail("first and last disagree about an empty list");
    uint16_t previous = 0;
    uint16_t n = header_.first;
    // With first 3 and last 5, record 3 must link back to 0 and on to 5, and record 5 back to 3
    // and on to 0; the count must then be 2.
    while (n != 0) {
      if (!take(n, OnList::entries, "the entry list")) return false;
      if (link_b(n) != previous)
        return fail("entry " + std::to_string(n) + " links back to " + std::to_string(link_b(n)) + ", not " +
                    std::to_string(previous));
      if (!key_matches(n)) return fail("entry " + std::to_string(n) + " has a key of another record or user");
      ++report_->entries;
      previous = n;
      n = link_a(n);
    }
    if (previous != header_.last)
      return fail("the entry list ends at " + std::to_string(previous) + ", last is " + std::to_string(header_.last));
    if (report_->entries != header_.entry_count)
      return fail("the entry list holds " + std::to_string(report_->entries) + " records, the count is " +
                  std::to_string(header_.entry_count));
    return true;
  }

  bool free_list() {
    if ((header_.free_top == 0) != (header_.free_bottom == 0))
      return fail("free top and free bottom disagree about an empty list");
    uint16_t above = 0;
    uint16_t n = header_.free_top;
    while (n != 0) {
      if (!take(n, OnList::free, "the free list")) return false;
      if (link_a(n) != above)
        return fail("free record " + std::to_string(n) + " links up to " + std::to_string(link_a(n)) + ", not " +
                    std::to_string(above));
      ++report_->free_records;
      above = n;
      n = link_b(n);
    }
    if (above != header_.free_bottom)
      return fail("the free list ends at " + std::to_string(above) + ", free bottom is " +
                  std::to_string(header_.free_bottom));
    return true;
  }

  bool every_record_listed() {
    // Runs only after both walks succeeded, as before that an unmarked record proves nothing.
    for (uint16_t n = 1; n < header_.next_record; ++n)
      if (on_list_[n] == OnList::none) return fail("record " + std::to_string(n) + " is on neither list");
    return true;
  }

  const uint8_t* bytes_;
  size_t size_;
  IndexCheckReport* report_;
  IndexHeader header_;
  std::vector<OnList> on_list_;
};

}  // namespace

// Gives ok whenever the file could be read, even if it is damaged: callers must look at
// report->problem too. After a failure status the report is blank.
Status check_index_file(std::string_view path, IndexCheckReport* report) {
  *report = IndexCheckReport();
  File file;
  if (host().open(path, kOpenRead | kOpenInSharedFolder, &file) != HostError::ok) return Status::open_failed;
  int64_t length = file.length();
  if (length < 0) return Status::open_failed;
  // Records past 9999 cannot be named; nothing beyond them is looked at.
  size_t room = (static_cast<size_t>(kMaxIndexRecord) + 1) * kIndexRecordSize;
  size_t size = static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room;
  // The extra byte keeps the request above zero for an empty file, which the checker then reports
  // as too short.
  Memory bytes = host().allocate(size + 1);
  if (!bytes) return Status::no_memory;
  size_t done = 0;
  while (done < size) {
    int64_t n = file.read(bytes.get() + done, size - done);
    // An end of file here means the file became shorter after its length was taken.
    if (n <= 0) return Status::open_failed;
    done += static_cast<size_t>(n);
  }
  // The checker names the problem where it finds one.
  Checker(bytes.get(), size, report).run();
  return Status::ok;
}

Status check_user_index(const StoreTarget& user, IndexCheckReport* report) {
  return check_index_file(user.index_path(), report);
}

}  // namespace zarn
