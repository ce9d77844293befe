// The walk of verify over a group: every model that the users' indexes list
// (every user of the group, or the one named), its files' hashes from a
// source compared with the group's history. Used by zarnstore verify, which
// reads the files, and by restore, which has their hashes from its archive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/group_folder.h"
#include "store/group_history.h"
#include "store/model_entry.h"
#include "store/model_verify.h"
#include "store/store_target.h"

namespace zarn {

struct VerifiedModel {
  ModelEntry model;  // located in its user
  VerifyFinding finding;
  ModelFileHashes files;
};

struct VerifyCounts {
  uint32_t models = 0;
  uint32_t ok = 0;
  uint32_t changed = 0;
  uint32_t damaged = 0;
  uint32_t unrecorded = 0;
  void add(VerifyResult result);
  // Nothing changed and nothing damaged (a model without a recorded hash is
  // no fault: it was made before the history was kept, or by an old program).
  bool clean() const { return changed == 0 && damaged == 0; }
};

// "4 models: 3 ok, 1 changed, 0 damaged, 0 with no recorded hash".
std::string verify_counts_text(const VerifyCounts& counts);

class GroupVerify {
 public:
  // Lists the models of `where` (a group, or a group and user) and reads the
  // group's history through `folder`, the group's folder. Empty on success,
  // else what could not be read.
  std::string start(const StoreTarget& where, GroupFolder& folder);
  // The models listed: user by user, in the order of their names (as
  // 'zarnstore users' lists them), each user's in index order.
  const std::vector<ModelEntry>& models() const { return models_; }
  // Compares each model's files from `source` with its last event; `each`
  // is told of every model as it is done.
  void run(ModelFileSource& source, const std::function<void(const VerifiedModel&)>& each);
  const VerifyCounts& counts() const { return counts_; }
  // The index files the models were listed from ("smith00.xxx").
  const std::vector<std::string>& index_names() const { return index_names_; }
  // What the reading of the history found: its events, damaged lines.
  const HistoryTally& history() const { return history_; }

 private:
  std::vector<ModelEntry> models_;
  std::vector<std::string> index_names_;
  RecordedModels recorded_;
  HistoryTally history_;
  VerifyCounts counts_;
};

// What of a group tells whether a change ran: the history's length, the
// journal's presence and the bytes of the control file and the index files.
struct GroupState {
  int64_t history_length = -1;
  bool journal = false;
  std::vector<FileHash> files;
  bool operator==(const GroupState&) const = default;
};
// The state of the group now, read through `folder`, with the index files
// of `index_names`. Empty on success, else what could not be read.
std::string group_state(GroupFolder& folder, const std::vector<std::string>& index_names, GroupState* out);

}  // namespace zarn
