// The group directory as one operation under the group lock sees it: opened
// once, its names read once, and kept in step with what the operation itself
// makes, renames and removes. Questions about the group's files (does a
// model file of this key exist, which revision files does it have) are
// answered from memory, so that they cost the same whatever the size of the
// group. Names are looked up without regard to case, as the store's file
// system compares them; files made here take the names exactly as given.
//
// An operation that needs only a few names (one model's delete) may instead
// look each name up as it is asked for (FolderNames::looked_up): as given,
// in lower case (as this system and the Windows programs form names) and in
// upper case (as DOS programs make them). Nothing then reads the whole
// folder until a question needs every name (entries, with_prefix) or a
// name's state cannot be had; a name made by hand in mixed case is found
// only by the operations that read the folder.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "store/store_target.h"
#include "base/status.h"

namespace zarn {

// The name a file takes while it is being written, before it is put in
// place under its own name: the first letter of its extension becomes "_"
// ("qv000001.xxx" is written as "qv000001._xx", "smith00.xxx" as
// "smith00._xx"). No program of the family takes such a name for a store
// file, and every one left in a group was left by an interrupted change.
std::string in_progress_name(std::string_view name);
bool is_in_progress_name(std::string_view name);
// The second name an old file keeps while a replace puts a new one under
// its own name, so that the replace can be undone until it is done: the
// first two letters of the extension become "_" ("qv000001.xxx" keeps
// "qv000001.__x", "qv000001.r02" "qv000001.__2"). An in-progress name too.
std::string kept_name(std::string_view name);

// The name an older version of this system gave the files of a model while
// it replaced or deleted them ("qv000001.~xx", "qv000001.~07").
bool is_set_aside_name(std::string_view name);

// A file and the second name it keeps while a replace puts another file
// under its name (see kept_name), as a journal record names them.
struct KeptPair {
  std::string name;
  std::string kept;
};

class GroupFolder;
class GroupLock;

// What the names of a file of the group allow before it is changed
// (written, appended to, cut or played back into). Anyone who may write the
// group folder may give another user's file a name there (a hard link): a
// file with a name outside the store's own names is never changed.
enum class NamesVerdict : uint8_t {
  one,          // one name (or a host that cannot tell)
  kept_pair,    // two: its name and its kept name, as the journal names them
  fallback_pair,  // two: its name and its in-progress name, which the
                  // no-replace rename's fallback (a link, then the removal
                  // of the in-progress name) was cut between; the
                  // in-progress name goes before the file is changed
  moved_history,  // two: the group's history and the name beside the groups
                  // that the group's removal moved it to, both durable after
                  // a power cut between the two folders' syncs; the group
                  // still stands, so the name beside the groups goes before
                  // the file is changed
  refused,      // any other: not a file of the store's alone
};
// The one rule for it: `opened` is what the opened file says of itself
// (File::info, not a look at the name); `kept` the pairs of the journal's
// record. The partner name of a pair is looked at without following a link
// and must stand for the same file.
NamesVerdict single_name_or_known_pair(GroupFolder& folder, std::string_view name, const FileInfo& opened,
                                       const std::vector<KeptPair>& kept);
// The history of a group, and the start of the name it is kept under beside
// the groups once its group is removed ("grp1-removed-").
inline constexpr const char* kHistoryFileName = "history.zh";
std::string removed_history_prefix(std::string_view group);
// Why a file is refused by that rule, for causes: "smith00.xxx has 2 names
// (hard links): ...".
std::string many_names_text(std::string_view name, uint64_t links);

// How a GroupFolder knows the folder's names: all read at the open, or
// each looked up when it is first asked for (see above).
enum class FolderNames : uint8_t { read, looked_up };

class GroupFolder {
 public:
  struct Entry {
    std::string name;  // as on disk
    bool is_directory = false;
    bool is_regular = false;
    bool is_link = false;  // a symbolic link: never followed, never a store file
  };

  // Opens the target's group directory and reads its names. 0; -102 when
  // the directory does not exist; -105 when it cannot be opened or its
  // names cannot be read.
  [[nodiscard]] Status open(const StoreTarget& group, FolderNames names = FolderNames::read);
  // The same for drive and group (terminated texts).
  [[nodiscard]] Status open(const char* drive, const char* group);
  // Opens a directory by its DOS path.
  [[nodiscard]] Status open_path(std::string_view dir_path, FolderNames names = FolderNames::read);
  bool is_open() const { return folder_.is_open(); }
  void close() {
    folder_.close();
    by_lower_.clear();
    missing_.clear();
  }
  // Whether every name of the folder has been read.
  bool names_read() const { return listed_; }
  // The DOS path of the directory ("c:\dravik\grp1").
  const std::string& path() const { return path_; }

  // The entry of a name, compared without case; null when there is none.
  const Entry* find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  // Every entry whose lower-cased name begins with the lower-cased prefix,
  // in name order.
  std::vector<const Entry*> with_prefix(std::string_view prefix) const;
  // Every entry, in lower-cased name order.
  std::vector<const Entry*> entries() const;

  // The revision names of a model file key: (number, name on disk) in
  // number order, for every name "qv" + key + ".r" + two digits that is not
  // a folder. A name that is no plain file (a symbolic link, a named pipe)
  // is no revision file of ours, yet it stands where one of the model's
  // would: it is listed, so that whoever opens it refuses the model and
  // names it (verify calls it damage, export fails the model), and whoever
  // removes the model's files removes it (the link itself, not followed).
  std::vector<std::pair<int, std::string>> revision_files(std::string_view key) const;

  // Whether the file of `name` (as on disk) is there, without following a
  // link. A failed look is a failure, never "absent".
  HostError stat(std::string_view name, FileInfo* out) { return folder_.stat(disk_name(name), out); }
  // The folder itself (its permissions and group).
  HostError folder_info(FileInfo* out) const { return folder_.info(out); }
  // Opens a file of the folder for reading (flags: kOpenRead and the
  // kinds-of-file flags; a flag that writes or creates gives access_denied:
  // changes go through FolderChanges). A name found gone is forgotten.
  HostError open_file(std::string_view name, unsigned flags, File* out);
  // Reads the names again (after another program may have changed them).
  [[nodiscard]] Status reread();
  // Reads every name when they were looked up one by one so far. 0; -105
  // (the folder is closed then).
  [[nodiscard]] Status read_names() const;

  // Whether the folder's file system gives each file the server's own
  // number, the same on every client (see inodes_from_server in
  // platform/mounts.h); true where the mount cannot be told (a local disk
  // is what a host without a mount table has). Asked once.
  bool inodes_from_server() const;

  // Whether changes of the folder are made durable (see durable_by_default
  // and FolderChanges::settle).
  bool durable() const { return durable_; }
  // Why the last removal that failed did so ("cannot remove qv000002.xxx:
  // Operation not permitted"), for the message of the change it stopped;
  // empty while none has.
  const std::string& removal_failure() const { return removal_failure_; }
  // The host's words on the last call of the folder that failed, where it
  // knows more than its error (Folder::failure_text); empty otherwise.
  std::string failure_text() { return folder_.failure_text(); }

  // Why the last file refused for its names (single_name_or_known_pair)
  // was refused, and forgets it; empty when none was since.
  std::string take_refusal() { return std::exchange(refusal_, std::string()); }
  // Tells of a refusal (the journal's, before a change starts).
  void refused(std::string why) { refusal_ = std::move(why); }
  // The pairs of file and kept name that the journal's current record
  // names: the one case where a file of two names may be changed.
  void note_kept_pairs(std::vector<KeptPair> pairs) { kept_pairs_ = std::move(pairs); }
  const std::vector<KeptPair>& kept_pairs() const { return kept_pairs_; }

  // The lock the folder's changes are made under (its session's): once it
  // is found lost, no change goes through (FolderChanges answers io_fault),
  // whoever asks. Asking costs nothing: the lock says what it last found.
  void fence_with(const GroupLock* lock) { lock_ = lock; }
  bool changes_stopped() const;

 private:
  friend class FolderChanges;
  // Changes that keep the names in step (FolderChanges hands them out).
  // Names of existing entries are used as they are on disk. A name found
  // gone (not_found) is forgotten: another program removed it after the
  // names were read.
  HostError create(std::string_view name, File* out, bool marked);
  HostError open_any(std::string_view name, unsigned flags, File* out, FileInfo* opened);
  // A file just opened to be changed, judged by its names; closed and
  // many_names when refused. opened: what it says of itself.
  HostError vet_names(const std::string& name, File* file, FileInfo* opened);
  HostError set_attributes(std::string_view name, uint8_t attributes);
  HostError remove(std::string_view name);
  HostError rename(std::string_view from, std::string_view to);
  HostError rename_new(std::string_view from, std::string_view to);
  HostError link(std::string_view existing, std::string_view name);
  HostError move_up_new(std::string_view name, std::string_view to);

  static std::string key_of(std::string_view name);
  std::string disk_name(std::string_view name) const;
  void added(std::string_view name);
  void removed(std::string_view name);
  void appeared(std::string_view name);
  // looked_up: the entry of a name not asked for before, from its spellings.
  const Entry* look_up(std::string_view name) const;

  // A question answered from the folder may read it: the names known so far
  // change under const questions, as a cache does.
  mutable Folder folder_;
  std::string path_;
  mutable std::map<std::string, Entry> by_lower_;
  // looked_up: names known to be absent in every spelling tried.
  mutable std::set<std::string> missing_;
  mutable bool listed_ = true;
  bool durable_ = true;
  std::string refusal_;
  std::vector<KeptPair> kept_pairs_;
  std::string removal_failure_;
  mutable std::optional<bool> inodes_from_server_;
  const GroupLock* lock_ = nullptr;
};

// The changes of a group folder's files: the one way to create, write,
// rename, remove or mark a file of a group. Only a GroupSession, opened with
// the group's lock taken, makes one: for its journal and its play-back, for
// a change it has begun (GroupChange, whose record is written first) and
// for the few changes made without a record on purpose
// (GroupSession::unjournaled). So every change of a group's files is made
// under the lock, and journaled unless it says why not, by construction.
class FolderChanges {
 public:
  GroupFolder& folder() const { return folder_; }
  // Creates a new file exclusively (read and write), at the host too: a name
  // that another program made after the names were read is not opened but
  // gives exists. marked: with the attributes hidden and archive from the
  // start.
  HostError create(std::string_view name, File* out, bool marked = false) const {
    return stopped() ? HostError::io_fault : folder_.create(name, out, marked);
  }
  // Opens a file of the folder with any flags (for writing too). A file
  // opened to be written, appended to or cut must have no name but this one
  // (single_name_or_known_pair): else it is closed unchanged and the open
  // gives many_names (the folder's take_refusal() says which and why); a
  // cut (kOpenTruncate) waits for that judgement. opened, when given: what
  // the opened file says of itself (its length, its kind), asked once.
  HostError open_file(std::string_view name, unsigned flags, File* out, FileInfo* opened = nullptr) const {
    return stopped() ? HostError::io_fault : folder_.open_any(name, flags, out, opened);
  }
  HostError remove(std::string_view name) const { return stopped() ? HostError::io_fault : folder_.remove(name); }
  HostError rename(std::string_view from, std::string_view to) const {  // replaces `to`
    return stopped() ? HostError::io_fault : folder_.rename(from, to);
  }
  HostError rename_new(std::string_view from, std::string_view to) const {  // never replaces
    return stopped() ? HostError::io_fault : folder_.rename_new(from, to);
  }
  // Attributes of a file of the folder, never through a link, set on the
  // opened file; a file with another name is refused as a write is.
  HostError set_attributes(std::string_view name, uint8_t attributes) const {
    return stopped() ? HostError::io_fault : folder_.set_attributes(name, attributes);
  }
  // Gives the file `existing` a second name (a hard link); never replaces.
  HostError link(std::string_view existing, std::string_view name) const {
    return stopped() ? HostError::io_fault : folder_.link(existing, name);
  }
  // Moves the file `name` out of the group folder, into the store root under
  // `to`, in one step; never replaces (exists).
  HostError move_to_root_new(std::string_view name, std::string_view to) const {
    return stopped() ? HostError::io_fault : folder_.move_up_new(name, to);
  }
  // The folder's names made durable (after a rename that must survive),
  // whether or not durability is on.
  HostError sync() const { return stopped() ? HostError::io_fault : folder_.folder_.sync(); }

  // Durability (see durable_by_default). While on, what a change writes
  // counts only once these have made it durable: settle() a file's bytes
  // and length (fdatasync), sync_names() the names made, renamed or removed
  // in the folder (fsync of the folder), sync_everything() both for every
  // file of the folder's file system (syncfs). While off, each does nothing.
  // Once the lock is found lost, none is made durable (io_fault): the step
  // it would finish is the next holder's to mend.
  bool durable() const { return folder_.durable_; }
  void set_durable(bool on) const { folder_.durable_ = on; }
  [[nodiscard]] HostError settle(File& file) const {
    return stopped() ? HostError::io_fault : durable() ? file.sync_data() : HostError::ok;
  }
  [[nodiscard]] HostError sync_names() const {
    return stopped() ? HostError::io_fault : durable() ? folder_.folder_.sync_names() : HostError::ok;
  }
  [[nodiscard]] HostError sync_everything() const {
    return stopped() ? HostError::io_fault : durable() ? folder_.folder_.sync() : HostError::ok;
  }
  // The store root's names (after a move into it).
  [[nodiscard]] HostError sync_root_names() const {
    return stopped() ? HostError::io_fault : durable() ? folder_.folder_.sync_parent_names() : HostError::ok;
  }

 private:
  friend class GroupSession;
  friend class GroupChange;
  // refused: the writers of a change that was not begun, which answer
  // io_fault to every call.
  explicit FolderChanges(GroupFolder& folder, bool refused = false) : folder_(folder), refused_(refused) {}
  bool stopped() const { return refused_ || folder_.changes_stopped(); }
  GroupFolder& folder_;
  bool refused_;
};

// The environment variable that turns durability off for every program:
// ZARN_SYNC=0 (also "no", "off", "false"). Unset or anything else: on.
inline constexpr const char* kSyncVariable = "ZARN_SYNC";
// Whether changes are made durable, as the environment says.
bool durable_by_default();

}  // namespace zarn
