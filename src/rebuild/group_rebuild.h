// The group rebuild: recreates a group's control file and its users' index
// files from the model files found in the group directory, the only data it
// trusts. Model files are grouped by the user number in their names (qvUU*),
// one user name is decided per user number, blank and duplicate model names
// are renamed, keys and owners in the model headers are repaired, and one
// fresh index is written per user.
//
// The rebuild runs under the group lock (or on a drive that needs none). It
// reads the group directory's names once and answers every later question
// from them, so that it costs the same per model whatever the size of the
// group. The new control and index files are written whole under
// in-progress names and put in place together at the end, through one
// journal record: a rebuild that fails or is killed before that point
// leaves the old files, one killed after it leaves a journal that the next
// lock holder finishes. Model files are repaired on the way (header stamps,
// renumbered keys); each repair is whole or not done, and a rebuild run
// again makes the same repairs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/drawing_id.h"
#include "store/group_folder.h"
#include "store/group_journal.h"
#include "store/group_lock.h"
#include "store/group_session.h"
#include "store/model_entry.h"
#include "store/record_table.h"
#include "store/store_target.h"
#include "base/status.h"
#include "rebuild/rebuild_events.h"

namespace zarn {

// Room of the per-user-number table and of the record-number flags.
inline constexpr uint32_t kRebuildTableEntries = 10000;
inline constexpr int kMaxClaimedUsers = 20;

// Rebuilds every group of a drive in the order list_groups gives them,
// each under its own group lock, taken for it (a group whose lock cannot be
// taken is left alone), each told to `report`. 0; 1 when the groups cannot be listed; -130 when
// the name buffer cannot be had.
Status rebuild_all_groups(char drive, const DrawingIdLayout& layout, RebuildReporter& report);

// group: drive and group; held: its taken lock, which the caller holds for
// the rebuild. 0 rebuilt (or removed, having no model files); 1
// refused by the permission check, a journal left by an earlier operation
// that cannot be played back (reported), or a write that failed (the group keeps its
// old control and index files unless the failure came after they were put
// in place); -120 from the drive probe; -130 no memory for a user's table
// (the old control and index files stay). What the rebuild finds and does
// goes to `report`. A blank or duplicate model name is renamed to its file
// name taken as field input of `layout`, the program's drawing identifier.
Status rebuild_group(const GroupLock& held, const StoreLocation& group, const DrawingIdLayout& layout,
                     RebuildReporter& report);

// ------------------------------------------------------------ the steps

// A model file of the group directory as its one stat showed it.
struct FoundFile {
  std::string name;        // as on disk
  uint8_t attributes = 0;  // Attribute bits
};

// One rebuild of one group: its session (the directory read once, the
// journal of the rebuild's changes, the only way to change its files), what
// the scans found, and where it is all told.
struct RebuildRun {
  RebuildRun(const StoreLocation& g, const DrawingIdLayout& l, RebuildReporter& r)
      : group(g), place(resolve_target(g)), layout(l), report(r) {}
  // A run that goes before its new files were committed gives up.
  ~RebuildRun() {
    if (abandon_on_exit) abandon();
  }
  RebuildRun(const RebuildRun&) = delete;
  RebuildRun& operator=(const RebuildRun&) = delete;

  // Gives up the rebuild before its files were put in place: what it wrote
  // under in-progress names goes, and so does its journal unless a change is
  // left in it for the next lock holder. Whatever cannot be removed now is
  // an in-progress file, which the next lock holder removes.
  void abandon();

  StoreLocation group;
  StoreTarget place;  // the group's paths
  DrawingIdLayout layout;  // of the names given to renamed models
  RebuildReporter& report;
  GroupSession session;
  GroupFolder& folder = session.folder();
  // The rebuild's changes made without a journal record, each for its
  // reason (see GroupSession::unjournaled); the rest are GroupChanges.
  FolderChanges unjournaled(Unjournaled why) { return session.unjournaled(why); }
  // A change past its point of no return whose finishing steps failed: the
  // journal stays for the next lock holder.
  bool journal_left = false;
  void leave_journal() {
    journal_left = true;
    session.break_off();
  }

  std::vector<FoundFile> models;       // qv*.xxx, in the order a directory search gives them
  std::vector<std::string> old_files;  // the other *.xxx files (old control, index, second user files)
  std::string lock_name;               // lock.xxx as on disk; empty when there is none

  // The model files stamped since the last history lines were written, by
  // their names in lower case: (name as on disk, the model as stamped).
  std::map<std::string, std::pair<std::string, ModelEntry>> stamped;
  // The files written under in-progress names: (in-progress name, own name).
  std::vector<std::pair<std::string, std::string>> written;
  // Set from the scans' end, when files may be written under in-progress
  // names, until the new files are committed or the run gave up: the run
  // then gives up when it goes, on every path.
  bool abandon_on_exit = false;
};

// The permission scan over run.folder: fills run.models. 0 the rebuild may
// go on; 1 a model file that may not be written (reported), or a too-small
// file that could not be removed. Model files under 256 bytes are removed on
// the way, each with its message.
Status check_rebuild_permission(RebuildRun& run);

// Notes the old control files that the new ones replace (run.old_files,
// run.lock_name) and gives every model file the store's attributes. 0; 1
// when an attribute cannot be set; -120 from the drive probe.
Status find_old_control_files(RebuildRun& run);

// The models found for one user number, in the order found: the rebuild's
// record table, the name of the file each came from, and the set of their
// names for the duplicate test.
class FoundModels {
 public:
  // The table, for kRebuildTableEntries models. 0; -130.
  Status make();
  uint32_t count() const { return count_; }
  bool full() const { return count_ >= kRebuildTableEntries; }
  ModelEntry get(uint32_t i) const { return table_.get(i); }
  void put(uint32_t i, const ModelEntry& model) { table_.put(i, model); }
  const std::string& file_name(uint32_t i) const { return file_names_[i]; }
  void set_file_name(uint32_t i, std::string name) { file_names_[i] = std::move(name); }
  // Whether a model already in the table has this name (the 20 characters,
  // or fewer when a terminator comes first).
  bool has_name(const char* name) const;
  void append(const ModelEntry& model, std::string file_name);
  // Takes out the models whose flag is set, keeping the order of the others.
  void drop(const std::vector<bool>& dropped);

 private:
  RecordTable table_;
  uint32_t count_ = 0;
  std::vector<std::string> file_names_;
  std::unordered_set<std::string> names_;
};

// The users registered so far in this rebuild.
class RegisteredUsers {
 public:
  // Whether a user of this name, or one whose index file would have the
  // same name, is registered. Upper-cases the location's user, as the
  // look-up of a user in the group does.
  bool has(StoreLocation& location) const;
  void add(const StoreLocation& location);
  int count() const { return static_cast<int>(names_.size()); }

 private:
  std::vector<std::string> names_;        // "%-6.6s", upper case
  std::vector<std::string> index_files_;  // the index file names, lower case
};

// The header of the folder's model file `name`, read once: the model (in
// the group's drive and group) and the six bytes at 150 with a terminator
// (room for 8). 0; -105 when the file cannot be opened or read.
Status read_found_model(RebuildRun& run, const std::string& name, ModelEntry* model, char* field);
// Stamps the header of the folder's model file `name` with the model in one
// write; when the write fails the old bytes are written back. 0; 1 a write
// failed; -105 the file cannot be opened or read.
// *changed, when given: whether the stamp made the header's bytes other than
// they were.
Status stamp_found_model(RebuildRun& run, const std::string& name, const ModelEntry& model, bool* changed = nullptr);
// Stamps, and reports a failure with the file's path.
void stamp_and_report(RebuildRun& run, const std::string& name, const ModelEntry& model);
// One "rebuild" line in the group's history for each model file whose
// header a stamp changed since the last call, with the hashes of its files as they are now, so
// that they are known as written by these programs. The stamps have no
// journal: the lines follow once they are durable, in one write.
void write_rebuild_lines(RebuildRun& run);

// Lists one model read from the model file file_name of the folder, with
// the field at 150 read with its header, renames it when its name is blank or already in the
// table, takes its key from the file name, stamps the file when anything
// changed (a failed stamp is reported) and appends it to models.
void check_found_model(RebuildRun& run, ModelEntry& model, const std::string& file_name, const char* field,
                       FoundModels& models);

// Gives every model whose key holds no usable record number (not 1 to 9999,
// or one an earlier model of the table already has) a free one: its files
// are renamed to the new key (one journal record) and its header stamped. A
// model for which no number is free is taken out of the table. Each repair
// is reported. 0; 1 when a rename could not be recorded or done.
Status repair_record_numbers(RebuildRun& run, FoundModels& models);

// Decides the user of one user number (digits d1 d2) from the users the
// models claim; moves and stamps the models when the choice says so (a
// failed stamp is reported).
void choose_rebuilt_user(RebuildRun& run, FoundModels& models, const RegisteredUsers& registered, char d1, char d2,
                         StoreLocation* location);

// The user's new index file: the entry list in table order and the free
// list of the record numbers left between.
std::vector<uint8_t> rebuilt_index_image(uint16_t user_number, const FoundModels& models);

// Writes a file whole under the in-progress name of `name`, with the
// store's attributes, and notes it in run.written. 0; 1 (what was made of it
// is removed again, or left for recovery).
Status write_in_progress(RebuildRun& run, const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace zarn
