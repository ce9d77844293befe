#include "store/group_journal.h"

#include "store/group_lock.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "base/text_helpers.h"
#include "platform/bytes.h"
#include "store/file_hash.h"
#include "store/group_history.h"
#include "store/group_session.h"
#include "store/store_target.h"
#include "store/user_index.h"

namespace zarn {
namespace {

constexpr size_t kHeadSize = 16;
constexpr size_t kCheckSize = 4;
constexpr uint8_t kStateWritten = 1;
constexpr uint8_t kStateCommitted = 2;
constexpr size_t kStateOffset = 12;
constexpr uint8_t kLastKind = 12;
// No file a record writes into (a control or index file) comes near this:
// a range that ends past it is not one this system wrote.
constexpr uint64_t kLargestRangeEnd = 16u * 1024 * 1024;

// The group's history, an append-only log, is the one file that grows past
// that: a record may only cut it back, to at most 4 GiB.
bool is_history(std::string_view name) { return lower_case(name) == kHistoryFileName; }
uint64_t largest_file(std::string_view name) { return is_history(name) ? kLargestHistory : kLargestRangeEnd; }

uint32_t check_of(const uint8_t* bytes, size_t size) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = i == kStateOffset ? 0 : bytes[i];
    h = (h ^ b) * 16777619u;
  }
  return h;
}

void put_name(std::vector<uint8_t>& out, const std::string& name) {
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  put_u32le(b, 0, v);
  out.insert(out.end(), b, b + 4);
}

void put_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  uint8_t b[2];
  put_u16le(b, 0, static_cast<uint16_t>(bytes.size()));
  out.insert(out.end(), b, b + 2);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

bool has_bytes(JournalRecord::Kind k) {
  return k == JournalRecord::Kind::restore || k == JournalRecord::Kind::commit_when ||
         k == JournalRecord::Kind::then_write;
}

bool has_offset(JournalRecord::Kind k) { return has_bytes(k) || k == JournalRecord::Kind::restore_length; }

// The steps that write into a file, or read it (the commit test), at ranges.
bool uses_ranges(JournalRecord::Kind k) {
  return has_offset(k) || k == JournalRecord::Kind::appends || k == JournalRecord::Kind::run;
}

void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  put_u32(out, static_cast<uint32_t>(v));
  put_u32(out, static_cast<uint32_t>(v >> 32));
}

const char* kind_word(uint8_t kind) {
  switch (kind) {
    case 1: return "restore";
    case 2: return "restore length";
    case 3: return "made";
    case 4: return "commit test";
    case 5: return "rename";
    case 6: return "remove";
    case 7: return "write";
    case 8: return "appends";
    case 9: return "file seen";
    case 10: return "run of appends";
    case 11: return "kept";
    case 12: return "file seen";
  }
  return "unknown";
}

// A name as a message shows it: printable ASCII as it is, anything else
// (a terminal's control characters among them) escaped, in quotes.
std::string shown(std::string_view name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\"";
}

// A name this system gives a file of a group: one component of the group
// folder itself (no separator of either kind, no drive, not "." or "..", no
// control character), and not the journal.
bool plain_store_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  }
  return lower_case(name) != kJournalName;
}

std::string step_text(size_t number, JournalRecord::Kind kind) {
  return "step " + std::to_string(number) + " (" + kind_word(static_cast<uint8_t>(kind)) + ")";
}

// A reader over the actions that refuses to run past their end.
struct Reader {
  const uint8_t* p;
  size_t left;
  bool take(size_t n) { return n <= left; }
  bool name(std::string* out) {
    if (!take(1)) return false;
    const size_t n = p[0];
    if (!take(1 + n)) return false;
    out->assign(reinterpret_cast<const char*>(p + 1), n);
    p += 1 + n;
    left -= 1 + n;
    return true;
  }
  bool u32(uint32_t* out) {
    if (!take(4)) return false;
    *out = get_u32le(p, 0);
    p += 4;
    left -= 4;
    return true;
  }
  bool u64(uint64_t* out) {
    uint32_t low = 0, high = 0;
    if (!u32(&low) || !u32(&high)) return false;
    *out = (static_cast<uint64_t>(high) << 32) | low;
    return true;
  }
  bool bytes(std::vector<uint8_t>* out) {
    if (!take(2)) return false;
    const size_t n = get_u16le(p, 0);
    if (!take(2 + n)) return false;
    out->assign(p + 2, p + 2 + n);
    p += 2 + n;
    left -= 2 + n;
    return true;
  }
};

// Play-back opens only plain files, and never waits on one that is not.
constexpr unsigned kPlainOnly = kOpenRegularOnly | kOpenNoWait;

bool write_range(const FolderChanges& folder, const std::string& name, uint32_t offset, const std::vector<uint8_t>& bytes) {
  File file;
  const HostError e = folder.open_file(name, kOpenRead | kOpenWrite | kPlainOnly, &file);
  if (e == HostError::not_found) return true;  // nothing of it left to put right
  if (e != HostError::ok) return false;
  if (!bytes.empty() && file.write_at(offset, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()))
    return false;
  if (folder.settle(file) != HostError::ok) return false;
  return file.close() == HostError::ok;
}

bool truncate_to(const FolderChanges& folder, const std::string& name, uint32_t length) {
  File file;
  const HostError e = folder.open_file(name, kOpenRead | kOpenWrite | kPlainOnly, &file);
  if (e == HostError::not_found) return true;
  if (e != HostError::ok) return false;
  const int64_t now = file.length();
  if (now < 0) return false;
  if (now > static_cast<int64_t>(length) && file.truncate(length) != HostError::ok) return false;
  if (now > static_cast<int64_t>(length) && folder.settle(file) != HostError::ok) return false;
  return file.close() == HostError::ok;
}

bool remove_if_there(const FolderChanges& folder, const std::string& name) {
  if (!folder.folder().has(name)) return true;
  const HostError e = folder.remove(name);
  return e == HostError::ok || e == HostError::not_found;
}

// The undo of an unfinished append to an index, told from the index: its
// header on disk is that of the last finished change. (Written by older
// versions; a batch now writes a run of appends.)
bool undo_append(const FolderChanges& folder, const std::string& index_name) {
  File file;
  const HostError e = folder.open_file(index_name, kOpenRead | kOpenWrite | kPlainOnly, &file);
  if (e == HostError::not_found) return true;
  if (e != HostError::ok) return false;
  uint8_t h[kIndexHeaderSize];
  if (file.read_at(0, h, sizeof h) != static_cast<int64_t>(sizeof h)) return false;
  IndexHeader header;
  decode_index_header(h, &header);
  if (header.next_record == 0 || header.next_record > kMaxIndexRecord || header.user_number > 99) return false;
  // The files of the record the header does not count yet.
  const std::string key = format_model_key(header.user_number, header.next_record);
  bool ok = remove_if_there(folder, model_file_name(key.c_str()));
  for (const auto& r : folder.folder().revision_files(key)) ok = remove_if_there(folder, r.second) && ok;
  // The last entry links to nothing, and the file ends at that record.
  if (header.last != 0) {
    const uint8_t none[2] = {0, 0};
    if (file.write_at(static_cast<int64_t>(header.last) * kIndexRecordSize, none, 2) != 2) ok = false;
  }
  const int64_t end = std::max<int64_t>(static_cast<int64_t>(header.next_record) * kIndexRecordSize, kNewIndexFileSize);
  const int64_t length = file.length();
  if (length < 0 || (length > end && file.truncate(end) != HostError::ok)) ok = false;
  if (ok && folder.settle(file) != HostError::ok) ok = false;
  return file.close() == HostError::ok && ok;
}

// The undo of a kept file: back under its name in one step. When the name
// still stands for the kept file itself (the change had not got further),
// only the second name goes: a rename of a file onto itself does nothing.
bool put_back_kept(const FolderChanges& changes, const std::string& name, const std::string& kept) {
  GroupFolder& folder = changes.folder();
  if (!folder.has(kept)) return true;
  FileInfo k, n;
  const HostError seen_kept = folder.stat(folder.find(kept)->name, &k);
  if (seen_kept == HostError::not_found) return true;
  if (seen_kept != HostError::ok) return false;
  const GroupFolder::Entry* e = folder.find(name);
  if (e && folder.stat(e->name, &n) == HostError::ok && n.device == k.device && n.inode == k.inode)
    return remove_if_there(changes, kept);
  return changes.rename(kept, name) == HostError::ok;
}

// The header a batch of appends writes once `k` of its records are listed,
// told from the header it found.
IndexHeader header_after_run(const IndexHeader& old, uint32_t first, uint32_t k) {
  IndexHeader h = old;
  if (h.first == 0) h.first = static_cast<uint16_t>(first);
  h.last = static_cast<uint16_t>(first + k - 1);
  h.next_record = static_cast<uint16_t>(first + k);
  h.entry_count = static_cast<uint16_t>(old.entry_count + k);
  return h;
}

bool same_header(const IndexHeader& a, const IndexHeader& b) {
  return a.first == b.first && a.last == b.last && a.free_bottom == b.free_bottom && a.free_top == b.free_top &&
         a.next_record == b.next_record && a.entry_count == b.entry_count && a.user_number == b.user_number;
}

// Whether a run of appends is done: the header is, field by field, the one
// the batch writes for the records it lists; anything else (the old header,
// or one that a cut write left part old and part new) is undone.
bool run_is_whole(const IndexHeader& old, const IndexHeader& now, uint32_t first, uint32_t count) {
  return now.next_record > first && now.next_record <= first + count &&
         same_header(now, header_after_run(old, first, now.next_record - first));
}

// The same told from the index on disk; false when it is gone, nothing when
// it cannot be read.
std::optional<bool> run_is_whole_on_disk(GroupFolder& folder, const JournalRecord::Action& run) {
  File file;
  const HostError e = folder.open_file(run.name, kOpenRead | kPlainOnly, &file);
  if (e == HostError::not_found) return false;
  if (e != HostError::ok) return std::nullopt;
  uint8_t h[kIndexHeaderSize];
  if (file.read_at(0, h, sizeof h) != static_cast<int64_t>(sizeof h)) return std::nullopt;
  IndexHeader old, now;
  decode_index_header(run.bytes.data(), &old);
  decode_index_header(h, &now);
  return run_is_whole(old, now, run.offset, run.count);
}

// The undo of a run of appends (see JournalRecord::run_of_appends).
bool undo_run(const FolderChanges& folder, const std::string& index_name, uint32_t first, uint32_t count,
              const std::vector<uint8_t>& old_bytes) {
  File file;
  const HostError e = folder.open_file(index_name, kOpenRead | kOpenWrite | kPlainOnly, &file);
  if (e == HostError::not_found) return true;
  if (e != HostError::ok) return false;
  IndexHeader old;
  decode_index_header(old_bytes.data(), &old);
  uint8_t h[kIndexHeaderSize];
  if (file.read_at(0, h, sizeof h) != static_cast<int64_t>(sizeof h)) return false;
  IndexHeader now;
  decode_index_header(h, &now);
  const uint32_t end = first + count;
  const bool whole = run_is_whole(old, now, first, count);
  const uint32_t from = whole ? now.next_record : first;
  bool ok = true;
  for (uint32_t r = from; r < end && r <= kMaxIndexRecord; ++r) {
    const std::string key = format_model_key(old.user_number, static_cast<uint16_t>(r));
    ok = remove_if_there(folder, model_file_name(key.c_str())) && ok;
    for (const auto& rev : folder.folder().revision_files(key)) ok = remove_if_there(folder, rev.second) && ok;
  }
  if (!whole) {
    if (file.write_at(0, old_bytes.data(), old_bytes.size()) != static_cast<int64_t>(old_bytes.size())) ok = false;
    // The old last entry linked to nothing.
    if (old.last != 0) {
      const uint8_t none[2] = {0, 0};
      if (file.write_at(static_cast<int64_t>(old.last) * kIndexRecordSize, none, 2) != 2) ok = false;
    }
    const int64_t cut = std::max<int64_t>(static_cast<int64_t>(first) * kIndexRecordSize, kNewIndexFileSize);
    const int64_t length = file.length();
    if (length < 0 || (length > cut && file.truncate(cut) != HostError::ok)) ok = false;
    if (ok && folder.settle(file) != HostError::ok) ok = false;
  }
  return file.close() == HostError::ok && ok;
}

}  // namespace

// ------------------------------------------------------------ the record

void JournalRecord::restore(std::string_view name, uint32_t offset, const uint8_t* old_bytes, size_t count) {
  actions_.push_back({Kind::restore, std::string(name), {}, offset, {old_bytes, old_bytes + count}});
}

void JournalRecord::restore_length(std::string_view name, uint32_t length) {
  actions_.push_back({Kind::restore_length, std::string(name), {}, length, {}});
}

void JournalRecord::made(std::string_view name) { actions_.push_back({Kind::made, std::string(name), {}, 0, {}}); }

void JournalRecord::commit_when(std::string_view name, uint32_t offset, const uint8_t* new_bytes, size_t count) {
  actions_.push_back({Kind::commit_when, std::string(name), {}, offset, {new_bytes, new_bytes + count}});
}

void JournalRecord::then_rename(std::string_view from, std::string_view to) {
  actions_.push_back({Kind::then_rename, std::string(from), std::string(to), 0, {}});
}

void JournalRecord::appends(std::string_view index_name) {
  actions_.push_back({Kind::appends, std::string(index_name), {}, 0, {}});
}

void JournalRecord::run_of_appends(std::string_view index_name, uint16_t first, uint16_t count,
                                   const uint8_t* old_header) {
  Action a{Kind::run, std::string(index_name), {}, first, {old_header, old_header + kIndexHeaderSize}};
  a.count = count;
  actions_.push_back(std::move(a));
}

void JournalRecord::keep(std::string_view name, std::string_view kept) {
  actions_.push_back({Kind::kept, std::string(name), std::string(kept), 0, {}});
}

void JournalRecord::then_remove(std::string_view name) {
  actions_.push_back({Kind::then_remove, std::string(name), {}, 0, {}});
}

void JournalRecord::then_write(std::string_view name, uint32_t offset, const uint8_t* bytes, size_t count) {
  actions_.push_back({Kind::then_write, std::string(name), {}, offset, {bytes, bytes + count}});
}

void JournalRecord::saw(std::string_view name, uint32_t size, uint64_t inode, uint64_t fingerprint_high,
                        uint64_t fingerprint_low) {
  files_.push_back({std::string(name), size, inode, true, fingerprint_high, fingerprint_low, 0});
}

void JournalRecord::saw_with_device(std::string_view name, uint32_t size, uint64_t device, uint64_t inode) {
  files_.push_back({std::string(name), size, inode, false, 0, 0, device});
}

void JournalRecord::known_start(std::string_view name, const uint8_t* bytes, size_t count) {
  if (!bytes) return;
  count = std::min<size_t>(count, kFingerprintBytes);
  starts_.emplace_back(lower_case(name), std::vector<uint8_t>(bytes, bytes + count));
}

const std::vector<uint8_t>* JournalRecord::start_of(std::string_view name) const {
  const std::string lower = lower_case(name);
  for (const auto& s : starts_)
    if (s.first == lower) return &s.second;
  return nullptr;
}

std::vector<bool> JournalRecord::fingerprint_mask(std::string_view name, uint32_t length) const {
  std::vector<bool> mask(length, false);
  auto cover = [&](uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to && i < length; ++i) mask[static_cast<size_t>(i)] = true;
  };
  const std::string lower = lower_case(name);
  for (const Action& a : actions_) {
    if (!uses_ranges(a.kind) || lower_case(a.name) != lower) continue;
    switch (a.kind) {
      case Kind::restore:
      case Kind::commit_when:
      case Kind::then_write: cover(a.offset, static_cast<uint64_t>(a.offset) + a.bytes.size()); break;
      case Kind::restore_length: cover(a.offset, length); break;
      case Kind::run: {
        // The header's record, the link of the old last entry, and every
        // record from the run's first on, whole.
        cover(0, kIndexRecordSize);
        if (a.bytes.size() == kIndexHeaderSize) {
          IndexHeader old;
          decode_index_header(a.bytes.data(), &old);
          const uint64_t last = static_cast<uint64_t>(old.last) * kIndexRecordSize;
          cover(last, last + kIndexRecordSize);
        }
        cover(static_cast<uint64_t>(a.offset) * kIndexRecordSize, length);
        break;
      }
      default: cover(0, length); break;  // appends (older records): its ranges are told by the index itself
    }
  }
  return mask;
}

std::vector<KeptPair> JournalRecord::kept_pairs() const {
  std::vector<KeptPair> pairs;
  for (const Action& a : actions_)
    if (a.kind == Kind::kept) pairs.push_back({a.name, a.to});
  return pairs;
}

std::vector<std::string> JournalRecord::written_names() const {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const Action& a : actions_)
    if (uses_ranges(a.kind) && seen.insert(lower_case(a.name)).second) names.push_back(a.name);
  return names;
}

std::vector<uint8_t> JournalRecord::encode(uint32_t sequence) const {
  std::vector<uint8_t> out(kHeadSize, 0);
  std::memcpy(out.data(), "ZJ01", 4);
  for (const FileSeen& f : files_) {
    out.push_back(static_cast<uint8_t>(f.has_fingerprint ? Kind::file_seen : Kind::file));
    put_name(out, f.name);
    put_u32(out, f.size);
    if (f.has_fingerprint) {
      put_u64(out, f.inode);
      put_u64(out, f.fingerprint_high);
      put_u64(out, f.fingerprint_low);
    } else {
      put_u64(out, f.old_device);
      put_u64(out, f.inode);
    }
  }
  for (const Action& a : actions_) {
    out.push_back(static_cast<uint8_t>(a.kind));
    put_name(out, a.name);
    if (a.kind == Kind::then_rename || a.kind == Kind::kept) put_name(out, a.to);
    if (has_offset(a.kind) || a.kind == Kind::run) put_u32(out, a.offset);
    if (has_bytes(a.kind)) put_bytes(out, a.bytes);
    if (a.kind == Kind::run) {
      put_u32(out, a.count);
      put_bytes(out, a.bytes);
    }
  }
  put_u32le(out.data(), 4, static_cast<uint32_t>(out.size() - kHeadSize));
  put_u32le(out.data(), 8, sequence);
  out[kStateOffset] = kStateWritten;
  put_u32(out, check_of(out.data(), out.size()));
  return out;
}

namespace {

// What is wrong with the steps of a whole record, told from the record
// alone; empty when nothing is.
std::string record_problem(const JournalRecord& record) {
  using Kind = JournalRecord::Kind;
  std::map<std::string, const JournalRecord::FileSeen*> seen;
  for (const JournalRecord::FileSeen& f : record.files()) {
    if (!plain_store_name(f.name)) return "it records the file " + shown(f.name) + ", which is no name of a group file";
    if (!seen.emplace(lower_case(f.name), &f).second) return "it records the file " + shown(f.name) + " twice";
    if (f.size > largest_file(f.name)) return "it records the file " + shown(f.name) + " as longer than any it writes into";
  }
  std::set<std::string> made, lengthened;
  for (const JournalRecord::Action& a : record.actions()) {
    if (a.kind == Kind::made) made.insert(lower_case(a.name));
    if (a.kind == Kind::restore_length) lengthened.insert(lower_case(a.name));
  }
  size_t number = record.files().size();
  for (const JournalRecord::Action& a : record.actions()) {
    ++number;
    const std::string step = step_text(number, a.kind);
    if (!plain_store_name(a.name)) return step + " names " + shown(a.name) + ", which is no name of a file in the group folder";
    if ((a.kind == Kind::then_rename || a.kind == Kind::kept) && !plain_store_name(a.to))
      return step + " names " + shown(a.to) + ", which is no name of a file in the group folder";
    if (!uses_ranges(a.kind)) continue;
    const std::string key = lower_case(a.name);
    const auto it = seen.find(key);
    const bool is_made = made.count(key) != 0;
    // Only the commit test may read a file the change itself makes.
    if (it == seen.end() && !(a.kind == Kind::commit_when && is_made))
      return step + " writes into " + shown(a.name) + ", whose length the journal did not record";
    const uint64_t end = static_cast<uint64_t>(a.offset) + a.bytes.size();
    const uint64_t largest = a.kind == Kind::restore_length ? largest_file(a.name) : kLargestRangeEnd;
    if (end > largest) return step + " reaches past the end of any file of a group";
    if (it == seen.end()) continue;
    const uint64_t size = it->second->size;
    switch (a.kind) {
      case Kind::restore:
        // Old bytes lay within the file as it was.
        if (end > size) return step + " puts back bytes past the " + std::to_string(size) + " bytes " + shown(a.name) + " had";
        break;
      case Kind::restore_length:
        if (a.offset > size) return step + " cuts " + shown(a.name) + " to more than the " + std::to_string(size) + " bytes it had";
        break;
      case Kind::then_write:
      case Kind::commit_when:
        // Past the old end only in a file the change lengthens.
        if (end > size && !lengthened.count(key) && !is_made)
          return step + " reaches past the " + std::to_string(size) + " bytes of " + shown(a.name);
        break;
      case Kind::appends:
        if (size < kNewIndexFileSize) return step + " names " + shown(a.name) + ", which was too short for an index";
        break;
      case Kind::run: {
        // A run starts where the index ended and stays within its records.
        const uint64_t first = a.offset;
        if (first < 1 || a.count < 1 || first + a.count - 1 > kMaxIndexRecord)
          return step + " names records outside 1 to 9999";
        const uint64_t starts_at = std::max<uint64_t>(first * kIndexRecordSize, kNewIndexFileSize);
        if (size != starts_at)
          return step + " starts at record " + std::to_string(first) + ", where " + shown(a.name) + " of " +
                 std::to_string(size) + " bytes does not end";
        IndexHeader old;
        if (a.bytes.size() == kIndexHeaderSize) decode_index_header(a.bytes.data(), &old);
        if (a.bytes.size() != kIndexHeaderSize || old.next_record != first || old.free_top != 0 ||
            old.user_number > 99 || old.last >= first)
          return step + " holds no header of an index that ends at record " + std::to_string(first);
        break;
      }
      default: break;
    }
  }
  return std::string();
}

bool is_prefix_of_magic(const uint8_t* bytes, size_t size) {
  return std::memcmp(bytes, "ZJ01", std::min<size_t>(size, 4)) == 0;
}

}  // namespace

JournalReading JournalReading::of(const uint8_t* bytes, size_t size) {
  using Kind = JournalRecord::Kind;
  JournalReading out;
  auto damaged = [&](std::string problem) {
    out.form = Form::damaged;
    out.problem = std::move(problem);
    return out;
  };
  if (size == 0) return out;
  if (size >= 4 && std::memcmp(bytes, "\0\0\0\0", 4) == 0) {
    out.form = Form::voided;
    return out;
  }
  if (!is_prefix_of_magic(bytes, size)) return damaged("it does not begin as a journal of this system does");
  const size_t length = size >= 8 ? get_u32le(bytes, 4) : 0;
  if (length > static_cast<size_t>(kLargestJournal)) return damaged("its record says it is longer than any journal");
  // A record is written over an empty file: one cut short is the start of
  // one that was being written when its program ended.
  if (size < kHeadSize + kCheckSize || length > size - kHeadSize - kCheckSize) {
    out.form = Form::torn;
    return out;
  }
  if (get_u32le(bytes, kHeadSize + length) != check_of(bytes, kHeadSize + length))
    return damaged("its record's check does not match its bytes");
  const uint8_t state = bytes[kStateOffset];
  if (state != kStateWritten && state != kStateCommitted) return damaged("its record's state is neither of the two");
  out.committed = state == kStateCommitted;
  out.sequence = get_u32le(bytes, 8);
  Reader r{bytes + kHeadSize, length};
  size_t number = 0;
  bool past_files = false;
  while (r.left > 0) {
    ++number;
    const uint8_t kind = r.p[0];
    ++r.p;
    --r.left;
    const std::string step = "step " + std::to_string(number);
    if (kind < 1 || kind > kLastKind) return damaged(step + " is of a kind this system does not write (" + std::to_string(kind) + ")");
    const Kind k = static_cast<Kind>(kind);
    if (k == Kind::file || k == Kind::file_seen) {
      // The files seen come first.
      if (past_files) return damaged(step + " records a file after the steps");
      JournalRecord::FileSeen f;
      uint32_t size32 = 0;
      f.has_fingerprint = k == Kind::file_seen;
      const bool read = f.has_fingerprint
                            ? r.name(&f.name) && r.u32(&size32) && r.u64(&f.inode) && r.u64(&f.fingerprint_high) &&
                                  r.u64(&f.fingerprint_low)
                            : r.name(&f.name) && r.u32(&size32) && r.u64(&f.old_device) && r.u64(&f.inode);
      if (!read) return damaged(step + " runs past the end of the record");
      f.size = size32;
      out.record.files_.push_back(std::move(f));
      continue;
    }
    past_files = true;
    JournalRecord::Action a{};
    a.kind = k;
    if (!r.name(&a.name)) return damaged(step + " runs past the end of the record");
    if ((a.kind == Kind::then_rename || a.kind == Kind::kept) && !r.name(&a.to))
      return damaged(step + " runs past the end of the record");
    if ((has_offset(a.kind) || a.kind == Kind::run) && !r.u32(&a.offset))
      return damaged(step + " runs past the end of the record");
    if (has_bytes(a.kind) && !r.bytes(&a.bytes)) return damaged(step + " runs past the end of the record");
    if (a.kind == Kind::run && (!r.u32(&a.count) || !r.bytes(&a.bytes)))
      return damaged(step + " runs past the end of the record");
    out.record.actions_.push_back(std::move(a));
  }
  if (std::string problem = record_problem(out.record); !problem.empty()) return damaged(std::move(problem));
  out.form = Form::record;
  return out;
}

// ------------------------------------------------------------ play back

std::optional<bool> record_is_committed(GroupFolder& folder, const JournalRecord& record) {
  bool any = false;
  for (const JournalRecord::Action& a : record.actions()) {
    if (a.kind == JournalRecord::Kind::run) {
      // A run whose header lists its records is done: the rest of the
      // record (the history's lines) stays.
      any = true;
      const std::optional<bool> whole = run_is_whole_on_disk(folder, a);
      if (!whole || !*whole) return whole;
      continue;
    }
    if (a.kind != JournalRecord::Kind::commit_when) continue;
    any = true;
    File file;
    const HostError e = folder.open_file(a.name, kOpenRead | kPlainOnly, &file);
    if (e == HostError::not_found) return false;
    if (e != HostError::ok) return std::nullopt;
    std::vector<uint8_t> now(a.bytes.size());
    const int64_t got = now.empty() ? 0 : file.read_at(a.offset, now.data(), now.size());
    if (got < 0) return std::nullopt;
    if (static_cast<size_t>(got) != now.size() || now != a.bytes) return false;
  }
  return any;
}

Status play_back(const FolderChanges& folder, const JournalRecord& record, bool committed) {
  using Kind = JournalRecord::Kind;
  const auto& actions = record.actions();
  bool ok = true;
  if (committed) {
    for (const JournalRecord::Action& a : actions) {
      switch (a.kind) {
        case Kind::then_rename:
          if (folder.folder().has(a.name)) ok = folder.rename(a.name, a.to) == HostError::ok && ok;
          break;
        case Kind::then_remove: ok = remove_if_there(folder, a.name) && ok; break;
        case Kind::kept: ok = remove_if_there(folder, a.to) && ok; break;
        case Kind::then_write: ok = write_range(folder, a.name, a.offset, a.bytes) && ok; break;
        // Done: only the files of its records past the header go.
        case Kind::run: ok = undo_run(folder, a.name, a.offset, a.count, a.bytes) && ok; break;
        default: break;
      }
    }
    // The names renamed and removed are durable before the record that
    // guards them can go (each file written was settled as it was written).
    if (ok && folder.sync_names() != HostError::ok) ok = false;
    return ok ? Status::ok : Status::open_failed;
  }
  // Undone last-first: the oldest bytes of a range written twice win.
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
    switch (it->kind) {
      case Kind::restore: ok = write_range(folder, it->name, it->offset, it->bytes) && ok; break;
      case Kind::restore_length: ok = truncate_to(folder, it->name, it->offset) && ok; break;
      case Kind::made: ok = remove_if_there(folder, it->name) && ok; break;
      case Kind::appends: ok = undo_append(folder, it->name) && ok; break;
      case Kind::run: ok = undo_run(folder, it->name, it->offset, it->count, it->bytes) && ok; break;
      case Kind::kept: ok = put_back_kept(folder, it->name, it->to) && ok; break;
      default: break;
    }
  }
  if (ok && folder.sync_names() != HostError::ok) ok = false;
  return ok ? Status::ok : Status::open_failed;
}

namespace {

// What the group's files say against a sound record: every name it steps on
// that is there is a plain file, and every file it writes into is the one
// it recorded and no shorter. Empty when nothing; nothing at all when a
// file's state cannot be had.
std::optional<std::string> contradiction(GroupFolder& folder, const JournalRecord& record) {
  using Kind = JournalRecord::Kind;
  std::set<std::string> names, renamed_to;
  for (const JournalRecord::Action& a : record.actions()) {
    names.insert(a.name);
    if (a.kind == Kind::kept) names.insert(a.to);
    if (a.kind == Kind::then_rename) {
      names.insert(a.to);
      renamed_to.insert(lower_case(a.to));
    }
  }
  for (const JournalRecord::FileSeen& f : record.files()) names.insert(f.name);
  std::map<std::string, FileInfo> found;
  for (const std::string& name : names) {
    const GroupFolder::Entry* e = folder.find(name);
    FileInfo info;
    const HostError got = folder.stat(e ? e->name : name, &info);
    if (got == HostError::not_found) continue;
    if (got != HostError::ok) return std::nullopt;
    if (info.is_directory) return shown(name) + ", which it names, is a folder";
    if (!info.is_regular) return shown(name) + ", which it names, is not a plain file (a symbolic link, a named pipe, a device or a socket)";
    found[lower_case(name)] = info;
  }
  // A file that a play-back writes into has no name outside the store's
  // own (the open that writes checks it again, on the opened file).
  const std::vector<KeptPair> pairs = record.kept_pairs();
  for (const std::string& name : record.written_names()) {
    const auto it = found.find(lower_case(name));
    if (it == found.end()) continue;
    const GroupFolder::Entry* e = folder.find(name);
    if (single_name_or_known_pair(folder, e ? e->name : name, it->second, pairs) == NamesVerdict::refused)
      return shown(name) + ", which it writes into, has " + std::to_string(it->second.links) +
             " names (hard links): a name outside the store's own may be another user's file";
  }
  for (const JournalRecord::FileSeen& f : record.files()) {
    const auto it = found.find(lower_case(f.name));
    // A file gone has nothing left to put right; one the change itself
    // renames a file onto is another file by design.
    if (it == found.end() || renamed_to.count(lower_case(f.name))) continue;
    // A file number made up by this client, or by the writer's (0), says
    // nothing; the device number is this mount's alone and never compared.
    if (f.inode != 0 && folder.inodes_from_server() && it->second.inode != f.inode)
      return shown(f.name) + " is not the file the journal recorded: it was replaced since (file number " +
             std::to_string(it->second.inode) + ", not " + std::to_string(f.inode) + ")";
    if (it->second.size < static_cast<int64_t>(f.size))
      return shown(f.name) + " is " + std::to_string(it->second.size) + " bytes long, shorter than the " +
             std::to_string(f.size) + " bytes the journal recorded";
    if (!f.has_fingerprint) continue;
    uint64_t high = 0, low = 0;
    const GroupFolder::Entry* e = folder.find(f.name);
    const HostError got = fingerprint_of(folder, record, e ? e->name : f.name, f.size, &high, &low);
    if (got == HostError::not_found) continue;
    if (got != HostError::ok) return std::nullopt;
    if (high != f.fingerprint_high || low != f.fingerprint_low)
      return shown(f.name) + " is not the file the journal recorded: it was replaced since (the bytes of its first " +
             std::to_string(std::min(f.size, kFingerprintBytes)) + " that the change does not write differ)";
  }
  return std::string();
}

}  // namespace

HostError fingerprint_of(GroupFolder& folder, const JournalRecord& record, std::string_view name, uint32_t length,
                         uint64_t* high, uint64_t* low) {
  const uint32_t covered = std::min(length, kFingerprintBytes);
  const std::vector<bool> mask = record.fingerprint_mask(name, covered);
  std::vector<uint8_t> bytes(covered, 0);
  // Nothing to read where the change may write every byte covered.
  const std::vector<uint8_t>* known = record.start_of(name);
  if (known && known->size() >= covered) {
    std::copy(known->begin(), known->begin() + covered, bytes.begin());
    for (size_t i = 0; i < covered; ++i)
      if (mask[i]) bytes[i] = 0;
  } else if (std::find(mask.begin(), mask.end(), false) != mask.end()) {
    File file;
    if (const HostError e = folder.open_file(name, kOpenRead | kPlainOnly, &file); e != HostError::ok) return e;
    if (covered > 0 && file.read_at(0, bytes.data(), covered) != static_cast<int64_t>(covered)) return HostError::io_error;
    for (size_t i = 0; i < covered; ++i)
      if (mask[i]) bytes[i] = 0;
  }
  const FileHash hash = hash_bytes(bytes.data(), bytes.size());
  *high = hash.high;
  *low = hash.low;
  return HostError::ok;
}

Status inspect_journal(GroupFolder& folder, JournalState* out) {
  *out = JournalState{};
  const GroupFolder::Entry* e = folder.find(kJournalName);
  if (!e) return Status::ok;
  const std::string name = e->name;
  auto refuse = [&](std::string problem) {
    out->kind = JournalState::Kind::refused;
    out->problem = std::move(problem);
    return Status::ok;
  };
  FileInfo info;
  const HostError seen = folder.stat(name, &info);
  if (seen == HostError::not_found) return Status::ok;
  if (seen != HostError::ok) return Status::open_failed;
  out->size = info.size;
  if (info.is_directory) return refuse("it is a folder, not a journal file");
  if (!info.is_regular) return refuse("it is not a plain file (a symbolic link, a named pipe, a device or a socket)");
  if (info.size > kLargestJournal)
    return refuse("it is " + std::to_string(info.size) + " bytes long, more than any journal (at most 4 MiB)");
  File file;
  const HostError opened = folder.open_file(name, kOpenRead | kPlainOnly, &file);
  if (opened == HostError::not_found) return Status::ok;
  if (opened == HostError::is_directory || opened == HostError::not_regular)
    return refuse("it is not a plain file (a symbolic link, a named pipe, a device or a socket)");
  if (opened != HostError::ok) return Status::open_failed;
  const int64_t length = file.length();
  if (length < 0) return Status::open_failed;
  if (length > kLargestJournal)
    return refuse("it is " + std::to_string(length) + " bytes long, more than any journal (at most 4 MiB)");
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (length > 0 && file.read_at(0, bytes.data(), bytes.size()) != length) return Status::open_failed;
  file.close();
  out->size = length;
  out->head.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 64)));
  out->reading = JournalReading::of(bytes.data(), bytes.size());
  switch (out->reading.form) {
    case JournalReading::Form::empty:
    case JournalReading::Form::voided:
    case JournalReading::Form::torn: out->kind = JournalState::Kind::nothing; return Status::ok;
    case JournalReading::Form::damaged: return refuse(out->reading.problem);
    case JournalReading::Form::record: break;
  }
  const std::optional<std::string> against = contradiction(folder, out->reading.record);
  if (!against) return Status::open_failed;
  if (!against->empty()) return refuse(*against);
  out->kind = JournalState::Kind::sound;
  return Status::ok;
}

std::string journal_refusal_text(const StoreTarget& group, const std::string& problem) {
  std::string where = group.file(kJournalName);
  std::string host_path;
  if (host().host_path(where, &host_path) == HostError::ok) where = host_path;
  const std::string location = lower_case(std::string(group.drive()) + ":" + group.group());
  return "the journal " + where + " of group " + location + " is not played back: " + problem +
         "; nothing in the group was changed. Run `zarnstore recover " + location +
         "` to see what it holds, and `zarnstore recover " + location + " --discard-journal` to set it aside.";
}

std::vector<std::string> describe_record(const JournalRecord& record) {
  using Kind = JournalRecord::Kind;
  std::vector<std::string> lines;
  for (const JournalRecord::FileSeen& f : record.files()) {
    std::string which = f.has_fingerprint ? std::string() : "file " + std::to_string(f.old_device) + ":" + std::to_string(f.inode);
    if (f.has_fingerprint && f.inode != 0) which = "file number " + std::to_string(f.inode) + ", ";
    if (f.has_fingerprint)
      which += "fingerprint " + hash_hex(FileHash{f.fingerprint_high, f.fingerprint_low}) + " of its first " +
               std::to_string(std::min(f.size, kFingerprintBytes)) + " bytes";
    lines.push_back("seen: " + shown(f.name) + " of " + std::to_string(f.size) + " bytes (" + which + ")");
  }
  for (const JournalRecord::Action& a : record.actions()) {
    const std::string n = shown(a.name);
    const std::string count = std::to_string(a.bytes.size());
    const std::string at = std::to_string(a.offset);
    switch (a.kind) {
      case Kind::restore: lines.push_back("undo: put back " + count + " bytes at offset " + at + " of " + n); break;
      case Kind::restore_length: lines.push_back("undo: cut " + n + " back to " + at + " bytes"); break;
      case Kind::made: lines.push_back("undo: remove " + n + ", which the change made"); break;
      case Kind::commit_when: lines.push_back("done when: " + n + " holds " + count + " given bytes at offset " + at); break;
      case Kind::then_rename: lines.push_back("finish: rename " + n + " to " + shown(a.to)); break;
      case Kind::then_remove: lines.push_back("finish: remove " + n); break;
      case Kind::kept:
        lines.push_back("undo: " + shown(a.to) + " back to " + n + "; finish: remove " + shown(a.to));
        break;
      case Kind::then_write: lines.push_back("finish: write " + count + " bytes at offset " + at + " of " + n); break;
      case Kind::appends:
        lines.push_back("undo: the entries appended to the index " + n + " that its header does not list yet");
        break;
      case Kind::run:
        lines.push_back("undo: the files of records " + at + " to " + std::to_string(a.offset + a.count - 1) +
                        " of the index " + n + " that its header does not list yet");
        break;
      case Kind::file:
      case Kind::file_seen: break;
    }
  }
  return lines;
}

bool recovery_pending(const GroupFolder& folder) {
  for (const GroupFolder::Entry* e : folder.entries())
    if (e->is_regular && is_in_progress_name(e->name)) return true;
  return folder.has(kJournalName);
}

Status recover_group(const FolderChanges& changes, bool* mended, std::string* refused, std::string* played) {
  GroupFolder& folder = changes.folder();
  if (mended) *mended = false;
  if (played) played->clear();
  std::string outcome;
  JournalState journal;
  if (inspect_journal(folder, &journal) != Status::ok) return Status::open_failed;
  if (journal.kind == JournalState::Kind::refused) {
    if (refused) *refused = journal.problem;
    return Status::open_failed;
  }
  if (journal.kind != JournalState::Kind::absent && mended) *mended = true;
  if (journal.kind == JournalState::Kind::sound) {
    const JournalRecord& record = journal.reading.record;
    bool committed = journal.reading.committed;
    if (!committed) {
      const std::optional<bool> done = record_is_committed(folder, record);
      if (!done) return Status::open_failed;
      committed = *done;
    }
    // The pairs of file and kept name the record makes are the record's own.
    folder.note_kept_pairs(record.kept_pairs());
    const Status back = play_back(changes, record, committed);
    folder.note_kept_pairs({});
    // A file given another name since it was inspected is left as it is,
    // and the folder tells why (take_refusal).
    if (back != Status::ok) return Status::open_failed;
    outcome = committed ? "played: finished" : "played: undone";
  } else if (journal.kind == JournalState::Kind::nothing) {
    outcome = "played: empty";
  }
  // What is still under an in-progress name was never put in place. Under
  // the lock such names are made only while a journal is there (its record
  // is written first, and the file goes after them): without one, only a
  // program that made a new group and was killed before its lock can have
  // left one, which the next operation that reads the folder removes.
  if (!folder.names_read() && journal.kind == JournalState::Kind::absent) return Status::ok;
  if (folder.read_names() != Status::ok) return Status::open_failed;
  bool removed_any = false;
  for (const GroupFolder::Entry* e : folder.entries()) {
    if (!e->is_regular || !is_in_progress_name(e->name) || e->name == kJournalName) continue;
    if (mended) *mended = true;
    // A program making a group before it takes the lock writes its control
    // file under such a name and renames it: one that is gone meanwhile, or
    // still open for writing, is that program's.
    const std::string name = e->name;
    const HostError removed = changes.remove(name);
    if (removed != HostError::ok && removed != HostError::not_found && removed != HostError::locked)
      return Status::open_failed;
    removed_any = removed_any || removed == HostError::ok;
  }
  if (!folder.has(kJournalName))
    return !removed_any || changes.sync_names() == HostError::ok ? Status::ok : Status::open_failed;
  // What was mended is durable before the journal that tells it goes, and
  // the journal's removal is durable before anything new is changed: a
  // journal that came back after a power cut would be played again over
  // later changes.
  if (changes.sync_names() != HostError::ok) return Status::open_failed;
  const HostError gone = changes.remove(kJournalName);
  if (gone != HostError::ok && gone != HostError::not_found) return Status::open_failed;
  if (changes.sync_names() != HostError::ok) return Status::open_failed;
  if (played) *played = outcome;
  return Status::ok;
}

// ------------------------------------------------------------ the journal

bool GroupJournal::ours(bool full) const {
  return lock_ == nullptr || lock_->still_ours(full ? GroupLock::Ask::full : GroupLock::Ask::quick);
}

Status GroupJournal::begin(const JournalRecord& record) {
  if (!ours(false)) return Status::failed;
  // Which files the change writes into, as they are now: the next lock
  // holder plays the record back only into these.
  JournalRecord noted = record;
  for (const std::string& name : record.written_names()) {
    const GroupFolder::Entry* e = folder_.find(name);
    if (!e) continue;  // made by the change itself
    FileInfo info;
    const HostError seen = folder_.stat(e->name, &info);
    if (seen == HostError::not_found) continue;
    if (seen != HostError::ok || !info.is_regular || info.size > static_cast<int64_t>(largest_file(name)))
      return Status::failed;
    // A file with a name outside the store's is refused before any record
    // is written for it (its open for writing would refuse it anyway).
    if (single_name_or_known_pair(folder_, e->name, info, record.kept_pairs()) == NamesVerdict::refused) {
      folder_.refused(many_names_text(e->name, info.links));
      return Status::failed;
    }
    uint64_t high = 0, low = 0;
    const uint32_t size = static_cast<uint32_t>(info.size);
    if (fingerprint_of(folder_, record, e->name, size, &high, &low) != HostError::ok) return Status::failed;
    noted.saw(name, size, folder_.inodes_from_server() ? info.inode : 0, high, low);
  }
  bool made = false;
  if (!file_.is_open()) {
    if (changes_.create(kJournalName, &file_) != HostError::ok) return Status::failed;
    made = true;
  } else if (file_.truncate(0) != HostError::ok) {
    // The record before is finished: a record written over it whole or not
    // at all, never mixed with its tail.
    return Status::failed;
  }
  const std::vector<uint8_t> bytes = noted.encode(++sequence_);
  written_ = true;
  current_ = std::move(noted);
  folder_.note_kept_pairs(current_.kept_pairs());
  if (file_.write_at(0, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size())) return Status::failed;
  // The record is durable (and the journal's name, when it is new) before
  // anything it guards is written or made.
  if (changes_.settle(file_) != HostError::ok) return Status::failed;
  if (made && changes_.sync_names() != HostError::ok) return Status::failed;
  return Status::ok;
}

Status GroupJournal::mark_committed() {
  if (!ours(true)) return Status::failed;
  const uint8_t state = kStateCommitted;
  if (file_.write_at(kStateOffset, &state, 1) != 1) return Status::failed;
  return changes_.settle(file_) == HostError::ok ? Status::ok : Status::failed;
}

Status GroupJournal::roll_back() { return roll_back(current_); }

Status GroupJournal::roll_back(const JournalRecord& undo) {
  if (!ours(true)) return Status::failed;
  if (play_back(changes_, undo, false) != Status::ok) return Status::failed;
  current_.clear();
  folder_.note_kept_pairs({});
  // The record is void now: a later play-back must not undo it again. An
  // empty journal holds nothing, whatever a write that failed left in it;
  // where it cannot be cut, zeros over its start void it.
  const uint8_t none[4] = {0, 0, 0, 0};
  if (file_.is_open() && file_.truncate(0) != HostError::ok && file_.write_at(0, none, sizeof none) != 4)
    return Status::failed;
  if (file_.is_open() && changes_.settle(file_) != HostError::ok) return Status::failed;
  return Status::ok;
}

Status GroupJournal::roll_forward() {
  if (lock_ && lock_->lost()) return Status::failed;
  return play_back(changes_, current_, true) == Status::ok ? Status::ok : Status::failed; }

Status GroupJournal::finish() {
  if (!written_) return Status::ok;
  if (!ours(false)) return Status::failed;
  file_.close();
  folder_.note_kept_pairs({});
  const HostError e = changes_.remove(kJournalName);
  if (e != HostError::ok && e != HostError::not_found) return Status::failed;
  // Gone for good: a journal that came back would be played over later changes.
  if (changes_.sync_names() != HostError::ok) return Status::failed;
  written_ = false;
  return Status::ok;
}

}  // namespace zarn
