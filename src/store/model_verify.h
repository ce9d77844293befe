// Whether a model's files are still the files these programs last wrote:
// the hashes of its files as they are now, compared with the last event the
// group's history holds for its model file key. The hashes come from a
// source: read from the group folder (FolderModelFiles), or given by whoever
// already has them (a restore has each file's hash from its archive).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "store/file_hash.h"
#include "store/group_folder.h"
#include "store/group_history.h"

namespace zarn {

// What the files of one model hold now.
struct ModelFileHashes {
  // Not empty: the model's files cannot be compared, and why, in plain words
  // naming the file ("model file qv000001.xxx is missing").
  std::string damage;
  // Every file of the model by the extension of its name, as the history's
  // hash field names them: "xxx" for the model file (first), "r03" for
  // revision file 3 (then in number order).
  std::vector<std::pair<std::string, FileHash>> files;
  int64_t bytes = 0;  // of all of them
};

// What a model's bytes are, as far as these programs know.
enum class VerifyResult : uint8_t {
  ok,          // every file as the last event wrote it
  changed,     // a file differs, is new or is gone since the last event
  damaged,     // a file cannot be read, or the model file cannot be the model's
  unrecorded,  // no event holds its hashes (made before history, or by an old program)
};

struct VerifyFinding {
  VerifyResult result = VerifyResult::unrecorded;
  std::string since;   // changed: the time of the last event
  std::string detail;  // changed: which files ("qv000001.xxx differs"); damaged: what
  // The finding as zarnstore prints it: "ok", "changed since <time> (not by
  // these programs)", "damaged: <what>", "no recorded hash".
  std::string text() const;
};

// "ok", "changed", "damaged", "unrecorded": the word of the machine forms.
const char* verify_result_word(VerifyResult result);

// The last event of each model file key of a group's history: a key is used
// again after its model was deleted, so only the last event counts. Events
// that name no key (a user's, the group's) say nothing of a model's files,
// except a user's removal: the models of that user went with it. Each key
// also keeps whether any event hashed its files (an import, replace, record
// or rebuild): a model whose key the history once hashed, and that has no
// recorded hash for its key and user now (its lines removed, a forged
// delete or removal, or an old program's import since), is changed, not
// unrecorded.
class RecordedModels {
 public:
  RecordedModels() = default;
  explicit RecordedModels(const std::vector<HistoryEvent>& events);
  // Only the events of these keys, and the removals of these users, are
  // kept (what verify's models need): the memory follows the models listed,
  // not the history's length. Before the first add.
  void keep_only(const std::vector<std::pair<std::string, std::string>>& users_and_keys);
  // The next event, oldest first.
  void add(const HistoryEvent& e);
  // The last event of the key, when it was an event of `user` (upper case,
  // as the store holds it) and the user was not removed since; null when
  // there is none. A key whose last event belongs to another user is a
  // model no event describes.
  const HistoryEvent* last(std::string_view user, std::string_view key) const;
  // Whether an event carried hashes of the key's files.
  bool hashed(std::string_view key) const;
  // Why the model of `user` and `key` has no recorded hash although its key
  // was hashed, and since when (the event after which it has none). Empty
  // when it has one or the key was never hashed.
  std::string lost_hash(std::string_view user, std::string_view key, std::string* since) const;

 private:
  struct KeyEvents {
    HistoryEvent last;     // its time, operation, user and hash
    int64_t number = 0;    // the event's place in the history
    bool hashed = false;
  };
  struct Removal {
    int64_t number = 0;
    std::string time;
  };
  const Removal* removal_after(const KeyEvents& k) const;

  std::map<std::string, KeyEvents> by_key_;  // lower-cased key
  std::map<std::string, Removal> removed_;   // upper-cased user: the last removal
  bool filtered_ = false;
  std::set<std::string> keys_, users_;
  int64_t number_ = 0;
};

// The finding for a model of `key` whose files hold `found`, against the
// last event of its key (null when there is none).
VerifyFinding compare_model_files(std::string_view key, const ModelFileHashes& found, const HistoryEvent* last);
// The finding for the model of `user` and `key`: compare_model_files with
// its last event, and changed (not unrecorded) when the history once hashed
// its key but holds no hash for it and its user now.
VerifyFinding judge_model(std::string_view user, std::string_view key, const ModelFileHashes& found,
                          const RecordedModels& recorded);

// The bytes a model file must hold for its header (its entry area whole).
int64_t model_header_room(const uint8_t* head, int64_t got);
// Why the first bytes of a model file (got of them; `length` the file's
// whole length) are not a header of the model of `key`: too short to hold
// its header, or its header carries another key; empty when they are.
std::string model_head_problem(std::string_view file_name, const uint8_t* head, int64_t got, int64_t length,
                               std::string_view key);

// "qv000001.xxx", "qv000001.r03": a file of a model by its key and extension.
std::string model_file_name(std::string_view key, std::string_view extension);

// A source of the hashes of models' files.
class ModelFileSource {
 public:
  virtual ~ModelFileSource() = default;
  virtual ModelFileHashes files_of(std::string_view key) = 0;
};

// Reads each file of a model whole, through the group folder (only plain
// files, never through a link, never waiting), in big sequential reads: the
// model file and the revision files that the folder's names hold for its
// key.
class FolderModelFiles : public ModelFileSource {
 public:
  explicit FolderModelFiles(GroupFolder& folder);
  // False when its buffer or hasher could not be had.
  bool ready() const { return buffer_ && hasher_.ready(); }
  ModelFileHashes files_of(std::string_view key) override;

 private:
  // The hash and length of one file; else why it cannot be the model's
  // (a model file's first bytes must be a header of `key`).
  std::string read_file(const std::string& name, bool model_file, std::string_view key, FileHash* hash,
                        int64_t* length);

  GroupFolder& folder_;
  Memory buffer_;
  FileHasher hasher_;
};

}  // namespace zarn
