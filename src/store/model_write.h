// Writing one model of a disk file into a group,user of the store, and
// deleting one model with its files and index entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "store/group_session.h"
#include "store/model_entry.h"
#include "base/status.h"

namespace zarn {

// Where the bytes of one model lie in a transfer file, as the transfer
// reader found them.
struct RevisionSource {
  int16_t number = 0;
  uint64_t offset = 0;
  uint32_t length = 0;
};
struct ModelSource {
  ModelEntry entry;          // name, key and flags the model arrives with
  uint64_t offset = 0;       // its model file's bytes ...
  uint32_t length = 0;       // ... (fewer when the transfer file ends first)
  std::vector<uint8_t> head; // the first of those bytes, already read
  std::vector<RevisionSource> revisions;
  bool revisions_whole = true;  // false: a revision block header could not be read
};

// What became of one model write; the caller prints it.
enum class WriteResult : uint8_t {
  stored,           // " SUCCESS."
  protected_model,  // the user's model of that name is PW or RO
  index_failed,     // the index could not be updated
  cannot_create,    // the model file cannot be created (a file of its name is there)
  write_failed,     // a file could not be written whole
};
struct WriteOutcome {
  WriteResult result = WriteResult::index_failed;
  bool replaced = false;  // an entry of that name was replaced
  ModelEntry model;       // the model as stored (its key set) when stored
  // Why it failed, in words for a message, where the store can tell more
  // than the result says (empty otherwise).
  std::string cause;
};

// Stores one model in the user of `index` (both held for the length of an
// import): its files are written complete, stamped and marked before the
// index entry that lists them, a replaced model's files are replaced in one
// journaled step, and a failure leaves the store as it was. Nothing is
// printed. A file that exists and is not the one being replaced is never
// written over.
WriteOutcome store_model(GroupSession& session, OpenIndex& index, File& disk, const ModelSource& source);

// What became of one model delete.
enum class DeleteResult : uint8_t {
  deleted,
  refused,      // PW or RO (status -133 / -134)
  denied,       // the entry cannot be removed, or was removed without its model file
};
struct DeleteOutcome {
  DeleteResult result = DeleteResult::denied;
  Status status = Status::failed;
  int16_t count = 0;  // the user's entries afterwards
};
// Removes the model (name and key as the index holds them) with its entry,
// model file and revision files. The user is not removed here.
DeleteOutcome remove_model(GroupSession& session, OpenIndex& index, const ModelEntry& model);

}  // namespace zarn
