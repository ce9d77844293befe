// Writing one model of a disk file into a group,user of the store, and
// deleting one model with its files and index entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "store/group_history.h"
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

class ModelBatch;

// Stores one model in the user of `index` (both held for the length of an
// import): its files are written complete, stamped and marked before the
// index entry that lists them, a replaced model's files are replaced in one
// journaled step, and a failure leaves the store as it was. Nothing is
// printed. A file that exists and is not the one being replaced is never
// written over.
//
// With a batch that takes the model (ModelBatch::takes), the model joins
// it: its files are written, and it is stored only once the batch commits.
// Otherwise the model is stored (and made durable) on its own; a batch that
// holds models must then be committed first.
WriteOutcome store_model(GroupSession& session, OpenIndex& index, File& disk, const ModelSource& source,
                         ModelBatch* batch = nullptr);

// New models appended to one user's index, made durable together: one
// journal record describes the undo of the whole batch (the files of every
// record of it that the index header does not count, and the history's
// length), the models' files are written, then their history lines appended
// in one write, the files and lines made durable together (their bytes,
// then their names), then their entries are written (the records, then the
// header, each made durable), and only then may the caller report them. A replace, a reuse of
// a freed record or a failure ends the batch: the caller commits what is
// before it first.
class ModelBatch {
 public:
  // At most this many models in one batch (the records its journal record
  // covers).
  static constexpr uint16_t kMostModels = 1000;
  // Up to this many files the batch makes durable one by one (fdatasync);
  // more, with one sync of the folder's file system (syncfs).
  static constexpr size_t kSyncEachUpTo = 16;

  ModelBatch(GroupSession& session, OpenIndex& index) : session_(session), index_(index) {}
  // A batch not committed is undone: nothing of it stays.
  ~ModelBatch();
  ModelBatch(const ModelBatch&) = delete;
  ModelBatch& operator=(const ModelBatch&) = delete;

  bool empty() const { return models_ == 0; }
  size_t size() const { return models_; }
  // Whether the model would join the batch: a new name, appended at the end
  // of the index, with room left in the batch.
  bool takes(const ModelEntry& model);
  // Makes the batch's models durable and lists them. True when every model
  // of it is stored; false when none is (the batch is undone, or left to the
  // journal when even that failed). An empty batch is committed at once.
  [[nodiscard]] bool commit();
  // Why the last commit failed, where the store can tell (empty otherwise).
  const std::string& cause() const { return cause_; }
  // Leaves the batch as it is, undone neither here nor by its end: its
  // journal record is the next lock holder's to play back (the group's lock
  // was lost, and another program may hold the group now).
  void abandon();

 private:
  friend WriteOutcome store_model(GroupSession&, OpenIndex&, File&, const ModelSource&, ModelBatch*);
  // The model's files written, its entry planned; stored at the commit.
  WriteOutcome add(File& disk, const ModelSource& source, ModelEntry model);
  void undo();

  GroupSession& session_;
  OpenIndex& index_;
  bool planned_ = false;        // the index's image holds the batch's entries
  IndexHeader header_before_;   // the header as the batch found it
  uint16_t first_ = 0;          // the batch's first record
  uint16_t end_ = 0;            // the record past the last its journal record covers
  size_t models_ = 0;
  std::vector<std::string> made_;  // the files the batch made, in order
  std::vector<HistoryEvent> events_;  // the history lines of its models, written at the commit
  // The history's length when the batch began (once its record guards it).
  std::optional<HistoryGuard> history_before_;
  std::optional<GroupChange> change_;  // the batch's change, from its record to its commit
  std::string cause_;
};

// What became of one model delete.
enum class DeleteResult : uint8_t {
  deleted,
  refused,      // PW or RO (status -133 / -134)
  denied,       // the entry cannot be removed, or was removed without its model file
  // The entry went, but a file of the model could not be removed: the
  // change stays in the journal, for the next lock holder to finish.
  files_left,
};
struct DeleteOutcome {
  DeleteResult result = DeleteResult::denied;
  Status status = Status::failed;
  int16_t count = 0;  // the user's entries afterwards
  std::string cause;  // files_left: which file would not go, and why
};
// Removes the model (name and key as the index holds them) with its entry,
// model file and revision files. The user is not removed here.
DeleteOutcome remove_model(GroupSession& session, OpenIndex& index, const ModelEntry& model);

}  // namespace zarn
