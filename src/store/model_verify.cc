/*
 * Checks the files of a model against the hashes that the group's history recorded for them.
 * History events are folded into one record for each key and one removal for each user, while the
 * files in the folder are read and hashed separately. judge_model brings the two together: damage
 * is reported first, then differences from the last recorded hashes, and where there is nothing to
 * compare with, it asks whether the key once had hashes that a later event took away. Keys are
 * compared in lower case and users in upper case throughout, so the spelling in a history line or
 * an argument does not matter.
 */
#include "store/model_verify.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text_helpers.h"
#include "store/model_files.h"

namespace zarn {

namespace {

// Also the label under which the model file's hash is listed; compare_model_files pairs found and
// recorded hashes by this exact text.
constexpr const char* kModelExtension = "xxx";
// A user's removal as the history names it: the user's models went with it.
constexpr const char* kUserRemoved = "user removed";
// The first bytes of a model file kept for its header check: the entry
// area of a tagged header ends before them.
constexpr size_t kHeadRoom = 64;
// The reads of verify: big enough to cost few calls, small enough that the
// bytes a read copied are still in the processor's cache (a core's L2 of
// 512 KiB to 1 MiB) when the hash goes over them.
constexpr size_t kVerifyReadSize = 256 * 1024;

// At least two digits: 2 gives "r02", 123 gives "r123". The result is matched as text against the
// extensions in the history, so its form must stay the same as theirs.
std::string revision_extension(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "r%02d", number);
  return text;
}

// Why a file of the folder cannot be opened, in plain words.
std::string open_problem(HostError e) {
  switch (e) {
    case HostError::not_found: return "is missing";
    case HostError::is_link: return "is a symbolic link, not a file of the store (it is not followed)";
    case HostError::is_directory: return "is a folder, not a file of the store";
    case HostError::not_regular: return "is a named pipe, device or socket, not a file of the store";
    default: return std::string("cannot be opened: ") + host_error_text(e);
  }
}

}  // namespace

std::string VerifyFinding::text() const {
  switch (result) {
    case VerifyResult::ok: return "ok";
    // The differing files are not named here; they stay in detail for the caller.
    case VerifyResult::changed: return "changed since " + since + " (not by these programs)";
    case VerifyResult::damaged: return "damaged: " + detail;
    case VerifyResult::unrecorded: break;
  }
  return "no recorded hash";
}

const char* verify_result_word(VerifyResult result) {
  switch (result) {
    case VerifyResult::ok: return "ok";
    case VerifyResult::changed: return "changed";
    case VerifyResult::damaged: return "damaged";
    case VerifyResult::unrecorded: break;
  }
  return "unrecorded";
}

RecordedModels::RecordedModels(const std::vector<HistoryEvent>& events) {
  for (const HistoryEvent& e : events) add(e);
}

// Call this before the events are added, since add drops what the filter refuses and cannot bring
// it back. Users and keys are kept as two separate sets, not as pairs: a key's events by other
// users still get in, and lost_hash needs them to tell that the key has changed hands.
void RecordedModels::keep_only(const std::vector<std::pair<std::string, std::string>>& users_and_keys) {
  filtered_ = true;
  for (const auto& [user, key] : users_and_keys) {
    users_.insert(upper_case(user));
    keys_.insert(lower_case(key));
  }
}

// Events must come in history order, because each one replaces the key's previous event. The
// number is raised before the filter, so it stays the event's place among all those given and can
// be compared between keys and removals.
void RecordedModels::add(const HistoryEvent& e) {
  const int64_t number = ++number_;
  if (!e.key.empty()) {
    std::string key = lower_case(e.key);
    if (filtered_ && !keys_.count(key)) return;
    KeyEvents& k = by_key_[std::move(key)];
    k.last.time = e.time;
    k.last.operation = e.operation;
    k.last.user = e.user;
    k.last.key = e.key;
    k.last.hash = e.hash;
    k.number = number;
    // Stays true once set, even when a later event such as a delete carries no hashes; lost_hash
    // depends on that memory.
    k.hashed = k.hashed || history_file_hashes(e.hash).has_value();
  } else if (e.operation == kUserRemoved) {
    std::string user = upper_case(e.user);
    if (filtered_ && !users_.count(user)) return;
    removed_[std::move(user)] = Removal{number, e.time};
  }
}

// A removal counts only if it came after the key's last event. With the key last seen at event 9,
// a removal at 12 voids the record; if the key is recorded again at 15, the same removal no longer
// matters. Keeping just the latest removal of a user is enough for this.
const RecordedModels::Removal* RecordedModels::removal_after(const KeyEvents& k) const {
  const auto it = removed_.find(upper_case(k.last.user));
  return it != removed_.end() && it->second.number > k.number ? &it->second : nullptr;
}

// Null when the key is unknown, was last recorded for another user, or its user was removed since.
// The pointer leads into this object's own record, which a later add for the same key overwrites.
const HistoryEvent* RecordedModels::last(std::string_view user, std::string_view key) const {
  const auto it = by_key_.find(lower_case(key));
  if (it == by_key_.end() || upper_case(it->second.last.user) != upper_case(user)) return nullptr;
  if (removal_after(it->second)) return nullptr;
  return &it->second.last;
}

bool RecordedModels::hashed(std::string_view key) const {
  const auto it = by_key_.find(lower_case(key));
  return it != by_key_.end() && it->second.hashed;
}

// Explains why a key that once had hashes has none that apply now; empty when it never had any or
// its last event still holds them. *since is set only together with a non-empty answer. The first
// two cases are those where last gives null, the third is an event without hashes.
std::string RecordedModels::lost_hash(std::string_view user, std::string_view key, std::string* since) const {
  const auto it = by_key_.find(lower_case(key));
  if (it == by_key_.end() || !it->second.hashed) return std::string();
  const KeyEvents& k = it->second;
  const std::string file = model_file_name(key, kModelExtension);
  if (upper_case(k.last.user) != upper_case(user)) {
    *since = k.last.time;
    return file + " has no recorded hash since the " + k.last.operation + " of its key by user " + k.last.user;
  }
  if (const Removal* r = removal_after(k)) {
    *since = r->time;
    return file + " has no recorded hash since its user was removed";
  }
  if (history_file_hashes(k.last.hash)) return std::string();
  *since = k.last.time;
  return file + " has no recorded hash since the " + k.last.operation + " of its key";
}

std::string model_file_name(std::string_view key, std::string_view extension) {
  return "qv" + lower_case(key) + "." + std::string(extension);
}

VerifyFinding compare_model_files(std::string_view key, const ModelFileHashes& found, const HistoryEvent* last) {
  VerifyFinding finding;
  if (!found.damage.empty()) {
    finding.result = VerifyResult::damaged;
    finding.detail = found.damage;
    return finding;
  }
  // A delete's "-", or a field that holds no hashes: nothing to compare with.
  const auto recorded = last ? history_file_hashes(last->hash) : std::nullopt;
  // Without a record there is no verdict here; judge_model looks further into the reason.
  if (!recorded) return finding;
  std::vector<std::string> differences;
  for (const auto& file : *recorded) {
    const std::string& extension = file.first;
    const auto it = std::find_if(found.files.begin(), found.files.end(),
                                 [&](const auto& f) { return f.first == extension; });
    if (it == found.files.end()) {
      differences.push_back(model_file_name(key, extension) + " is gone");
    } else if (!(it->second == file.second)) {
      differences.push_back(model_file_name(key, extension) + " differs");
    }
  }
  // The first pass finds recorded files that are gone or differ, this one finds files the record
  // does not name. For key 000002 with xxx and r01 recorded, and an equal xxx and an r02 found,
  // the detail reads "qv000002.r01 is gone, qv000002.r02 is new".
  for (const auto& file : found.files) {
    const std::string& extension = file.first;
    const bool named = std::any_of(recorded->begin(), recorded->end(), [&](const auto& r) { return r.first == extension; });
    if (!named) differences.push_back(model_file_name(key, extension) + " is new");
  }
  if (differences.empty()) {
    finding.result = VerifyResult::ok;
    return finding;
  }
  finding.result = VerifyResult::changed;
  // The time of the last recorded event, not of the change itself, which is known only to have
  // come later.
  finding.since = last->time;
  for (const std::string& d : differences) finding.detail += (finding.detail.empty() ? "" : ", ") + d;
  return finding;
}

VerifyFinding judge_model(std::string_view user, std::string_view key, const ModelFileHashes& found,
                          const RecordedModels& recorded) {
  VerifyFinding finding = compare_model_files(key, found, recorded.last(user, key));
  if (finding.result != VerifyResult::unrecorded) return finding;
  std::string since;
  std::string lost = recorded.lost_hash(user, key, &since);
  if (lost.empty()) return finding;
  // A key whose hashes were lost while its model file is still there counts as changed rather than
  // unrecorded.
  finding.result = VerifyResult::changed;
  finding.since = std::move(since);
  finding.detail = std::move(lost);
  return finding;
}

// The bytes from the file's start to the end of the entry: 0 + 24 + 29 = 53 without a version tag,
// 8 + 24 + 29 = 61 with one. Both fit in kHeadRoom, which has to stay at least that large.
int64_t model_header_room(const uint8_t* head, int64_t got) {
  return model_header_base(head, got) + kHeaderEntryArea + static_cast<int64_t>(kHeaderEntrySize);
}

std::string model_head_problem(std::string_view file_name, const uint8_t* head, int64_t got, int64_t length,
                               std::string_view key) {
  const std::string what = "model file " + std::string(file_name);
  const int64_t room = model_header_room(head, got);
  // Both are tested: length is the whole file's size for the message, got is how much of head is
  // filled. Nothing past got may be read below; an empty file ends here with a room of 53.
  if (length < room || got < room) {
    return what + " is too short to hold its header (" + std::to_string(length) + " bytes, a header needs " +
           std::to_string(room) + ")";
  }
  // The key follows the 20-character name in the entry area, so it starts at byte 44, or at 52 in
  // a tagged file.
  const int64_t at = model_header_base(head, got) + kHeaderEntryArea + 20;
  const std::string held(reinterpret_cast<const char*>(head + at), 6);
  if (lower_case(held) != lower_case(key)) return what + " carries the key " + held + " in its header, not " + std::string(key);
  return std::string();
}

// One read buffer and one hasher serve all files in turn, so an object must not read two files at
// the same time. The allocation can fail, which is why files_of asks ready() before the first
// read.
FolderModelFiles::FolderModelFiles(GroupFolder& folder) : folder_(folder), buffer_(host().allocate(kVerifyReadSize)) {}

std::string FolderModelFiles::read_file(const std::string& name, bool model_file, std::string_view key,
                                        FileHash* hash, int64_t* length) {
  const std::string what = (model_file ? "model file " : "revision file ") + name;
  File file;
  // kOpenNoWait keeps a named pipe standing under a store name from holding up the open.
  if (const HostError e = folder_.open_file(name, kOpenRead | kOpenInSharedFolder | kOpenNoWait, &file);
      e != HostError::ok)
    return what + " " + open_problem(e);
  hasher_.reset();
  uint8_t head[kHeadRoom];
  int64_t head_got = 0;
  int64_t at = 0;
  // A read shorter than the buffer does not end the loop, only one of 0 bytes does. The length is
  // the sum of the bytes hashed, so hash and length describe the same content.
  for (;;) {
    const int64_t n = file.read_at(at, buffer_.get(), kVerifyReadSize);
    if (n < 0) return what + " cannot be read: " + host_error_text(HostError::io_error);
    if (n == 0) break;
    if (at == 0) {
      head_got = std::min<int64_t>(n, static_cast<int64_t>(kHeadRoom));
      std::memcpy(head, buffer_.get(), static_cast<size_t>(head_got));
    }
    hasher_.add(buffer_.get(), static_cast<size_t>(n));
    at += n;
  }
  *hash = hasher_.result();
  *length = at;
  // The header is judged after the whole file has been read, as the check needs the full length;
  // the hash is already set even when a problem is returned.
  if (model_file) return model_head_problem(name, head, head_got, at, key);
  return std::string();
}

ModelFileHashes FolderModelFiles::files_of(std::string_view key) {
  ModelFileHashes found;
  if (!ready()) {
    found.damage = std::string("its files cannot be read: ") + host_error_text(HostError::no_memory);
    return found;
  }
  FileHash hash;
  int64_t length = 0;
  const std::string model_name = model_file_name(key, kModelExtension);
  found.damage = read_file(model_name, true, key, &hash, &length);
  // The first damaged file ends the work, and its hash is not listed. What was gathered before it
  // stays in found, but compare_model_files looks at damage first and does not compare a partial
  // list.
  if (!found.damage.empty()) return found;
  found.files.emplace_back(kModelExtension, hash);
  found.bytes = length;
  for (const auto& [number, name] : folder_.revision_files(key)) {
    found.damage = read_file(name, false, key, &hash, &length);
    if (!found.damage.empty()) return found;
    found.files.emplace_back(revision_extension(number), hash);
    found.bytes += length;
  }
  return found;
}

}  // namespace zarn
