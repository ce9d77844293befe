// The group directory as one operation under the group lock sees it: opened
// once, its names read once, and kept in step with what the operation itself
// makes, renames and removes. Questions about the group's files (does a
// model file of this key exist, which revision files does it have) are
// answered from memory, so that they cost the same whatever the size of the
// group. Names are looked up without regard to case, as the store's file
// system compares them; files made here take the names exactly as given.
#pragma once

#include <cstdint>
#include <map>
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
  [[nodiscard]] Status open(const StoreTarget& group);
  // The same for drive and group (terminated texts).
  [[nodiscard]] Status open(const char* drive, const char* group);
  // Opens a directory by its DOS path.
  [[nodiscard]] Status open_path(std::string_view dir_path);
  bool is_open() const { return folder_.is_open(); }
  void close() {
    folder_.close();
    by_lower_.clear();
  }
  // The DOS path of the directory ("c:\dravik\grp1").
  const std::string& path() const { return path_; }
  Folder& folder() { return folder_; }

  // The entry of a name, compared without case; null when there is none.
  const Entry* find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  // Every entry whose lower-cased name begins with the lower-cased prefix,
  // in name order.
  std::vector<const Entry*> with_prefix(std::string_view prefix) const;
  // Every entry, in lower-cased name order.
  std::vector<const Entry*> entries() const;

  // The revision files of a model file key: (number, name on disk) in
  // number order, for every regular file "qv" + key + ".r" + two digits.
  std::vector<std::pair<int, std::string>> revision_files(std::string_view key) const;

  // Changes that keep the names in step. Names of existing entries are
  // used as they are on disk. A name found gone (not_found) is forgotten:
  // another program removed it after the names were read.
  // Creates a new file exclusively (read and write), at the host too: a name
  // that another program made after the names were read is not opened but
  // gives exists. marked: with the attributes hidden and archive from the
  // start.
  HostError create(std::string_view name, File* out, bool marked = false);
  HostError open_file(std::string_view name, unsigned flags, File* out);
  HostError remove(std::string_view name);
  HostError rename(std::string_view from, std::string_view to);      // replaces `to`
  HostError rename_new(std::string_view from, std::string_view to);  // never replaces
  HostError link(std::string_view existing, std::string_view name);  // a second name; never replaces
  // Reads the names again (after another program may have changed them).
  [[nodiscard]] Status reread();

  // Durability (see durable_by_default). While on, what a change writes
  // counts only once these have made it durable: settle() a file's bytes
  // and length (fdatasync), sync_names() the names made, renamed or removed
  // in the folder (fsync of the folder), sync_everything() both for every
  // file of the folder's file system (syncfs). While off, each does nothing.
  bool durable() const { return durable_; }
  void set_durable(bool on) { durable_ = on; }
  [[nodiscard]] HostError settle(File& file) { return durable_ ? file.sync_data() : HostError::ok; }
  [[nodiscard]] HostError sync_names() { return durable_ ? folder_.sync_names() : HostError::ok; }
  [[nodiscard]] HostError sync_everything() { return durable_ ? folder_.sync() : HostError::ok; }

 private:
  static std::string key_of(std::string_view name);
  std::string disk_name(std::string_view name) const;
  void added(std::string_view name);
  void removed(std::string_view name);
  void appeared(std::string_view name);

  Folder folder_;
  std::string path_;
  std::map<std::string, Entry> by_lower_;
  bool durable_ = true;
};

// The environment variable that turns durability off for every program:
// ZARN_SYNC=0 (also "no", "off", "false"). Unset or anything else: on.
inline constexpr const char* kSyncVariable = "ZARN_SYNC";
// Whether changes are made durable, as the environment says.
bool durable_by_default();

}  // namespace zarn
