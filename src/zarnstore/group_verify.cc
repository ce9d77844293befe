/*
 * Lists a group's models from its users' indexes, judges each model's file hashes against the
 * recorded history, and condenses the group's bookkeeping files into a value that can be compared.
 * start has to succeed before run: it fills the model list and sets up the recorded events for
 * those models, and run then walks that list without reading an index itself. Each verdict is
 * counted before the caller's callback sees the model. group_state stands apart from the class and
 * reads the folder afresh on every call.
 */
#include "zarnstore/group_verify.h"

#include "base/text_helpers.h"
#include "store/group_control.h"
#include "store/group_history.h"
#include "store/group_journal.h"
#include "store/record_table.h"
#include "store/user_index.h"
#include "zarnstore/listing.h"
#include "zarnstore/store_arguments.h"
#include "zarnstore/user_models.h"

namespace zarn {

namespace {

// The length is bounded by the field's size, so a key that fills the field without a closing zero
// is still read correctly.
std::string key_of(const ModelEntry& m) { return std::string(m.key, strnlen(m.key, sizeof m.key)); }
std::string user_of(const ModelEntry& m) {
  return field_without_trailing_blanks(m.location.user, sizeof m.location.user);
}

// The hash of a small file of the folder (a control or index file, at most
// a few hundred KiB); a missing file has the hash of no bytes.
HostError small_file_hash(GroupFolder& folder, const std::string& name, FileHash* hash) {
  File file;
  const HostError e = folder.open_file(name, kOpenRead | kOpenInSharedFolder | kOpenNoWait, &file);
  // A missing file thus hashes the same as an empty one, and group_state does not fail over an
  // index that is not there.
  if (e == HostError::not_found) {
    *hash = hash_bytes(nullptr, 0);
    return HostError::ok;
  }
  if (e != HostError::ok) return e;
  int64_t length = 0;
  return hash_file(file, hash, &length);
}

}  // namespace

// Each call raises models and one result count, so the four result counts add up to models.
void VerifyCounts::add(VerifyResult result) {
  ++models;
  switch (result) {
    case VerifyResult::ok: ++ok; break;
    case VerifyResult::changed: ++changed; break;
    case VerifyResult::damaged: ++damaged; break;
    case VerifyResult::unrecorded: ++unrecorded; break;
  }
}

std::string verify_counts_text(const VerifyCounts& c) {
  return std::to_string(c.models) + (c.models == 1 ? " model: " : " models: ") + std::to_string(c.ok) + " ok, " +
         std::to_string(c.changed) + " changed, " + std::to_string(c.damaged) + " damaged, " +
         std::to_string(c.unrecorded) + " with no recorded hash";
}

std::string GroupVerify::start(const StoreTarget& where, GroupFolder& folder) {
  const StoreTarget group = resolve_group(where.drive(), where.group());
  std::vector<std::string> users;
  // A named user is taken as given, without a look at the control file. For a whole group,
  // Status::failed leaves the list empty, and start goes on with no models.
  if (where.has_user()) {
    users.push_back(field_without_trailing_blanks(where.user(), kUserNameRoom));
  } else if (const Status s = list_group_users(group, &users); s != Status::ok && s != Status::failed) {
    // failed: no user listed
    return "cannot read the control file of " + location_text(group.location());
  }
  // One table serves every user in turn, so an index's entries are copied into models_ before the
  // next index is read.
  RecordTable table;
  if (table.make(kUserIndexEntries) != Status::ok) return "no memory for the index";
  for (const std::string& user : users) {
    const StoreTarget owner = group.with_user(user.c_str());
    StoreLocation location = owner.location();
    int16_t count = 0;
    if (read_user_index(location, table, &count) != Status::ok)
      return "cannot read the index of " + location_text(owner.location());
    index_names_.push_back(owner.index_name());
    for (int16_t i = 0; i < count; ++i) {
      ModelEntry m = table.get(static_cast<uint32_t>(i));
      // run and the history filter below take the user's name from this location, so each entry
      // must carry its owner's.
      m.location = owner.location();
      models_.push_back(m);
    }
  }
  // The history is read as a stream, and only what the listed models need
  // of it is kept.
  std::vector<std::pair<std::string, std::string>> wanted;
  for (const ModelEntry& m : models_) wanted.emplace_back(user_of(m), key_of(m));
  // The filter has to be set before the read, since events reach recorded_ one at a time as the
  // history streams past.
  recorded_.keep_only(wanted);
  if (const HostError e = read_history_events(folder, [&](const HistoryEvent& event) { recorded_.add(event); }, &history_);
      e != HostError::ok)
    return std::string("cannot read the history ") + kHistoryFileName + ": " + host_error_text(e);
  return std::string();
}

void GroupVerify::run(ModelFileSource& source, const std::function<void(const VerifiedModel&)>& each) {
  for (const ModelEntry& m : models_) {
    VerifiedModel v;
    v.model = m;
    const std::string key = key_of(m);
    v.files = source.files_of(key);
    v.finding = judge_model(user_of(m), key, v.files, recorded_);
    counts_.add(v.finding.result);
    each(v);
  }
}

std::string group_state(GroupFolder& folder, const std::vector<std::string>& index_names, GroupState* out) {
  GroupState s;
  FileInfo info;
  HostError e = folder.stat(kHistoryFileName, &info);
  if (e == HostError::ok) {
    // A missing history leaves the length at -1, which keeps it distinct from an empty one of
    // length 0.
    s.history_length = info.size;
  } else if (e != HostError::not_found) {
    return std::string("cannot look at the history ") + kHistoryFileName + ": " + host_error_text(e);
  }
  e = folder.stat(kJournalName, &info);
  if (e != HostError::ok && e != HostError::not_found)
    return std::string("cannot look for the journal ") + kJournalName + ": " + host_error_text(e);
  s.journal = e == HostError::ok;
  std::vector<std::string> names = index_names;
  // The control file's hash comes first: with two index names, files holds three hashes, and
  // files[1] belongs to index_names[0]. Two states are comparable only when made from the same
  // names in the same order.
  names.insert(names.begin(), kControlFileName);
  for (const std::string& name : names) {
    FileHash hash;
    if (const HostError r = small_file_hash(folder, name, &hash); r != HostError::ok)
      return "cannot read " + name + ": " + host_error_text(r);
    s.files.push_back(hash);
  }
  *out = std::move(s);
  // *out is assigned only on this path; after an error it keeps what it held.
  return std::string();
}

}  // namespace zarn
