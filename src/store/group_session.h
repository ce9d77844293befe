// One operation on a group under the group lock: the group directory read
// once, the journal of the changes the operation makes, and the index files
// it holds open. Before anything is changed, what an interrupted change of
// another program left is mended (recover_group). The owner finishes the
// journal when it goes.
#pragma once

#include <string>

#include "store/group_folder.h"
#include "store/group_journal.h"
#include "store/index_file.h"
#include "store/model_entry.h"
#include "base/status.h"
#include "store/store_target.h"
#include "store/user_index.h"

namespace zarn {

class GroupSession {
 public:
  GroupSession() : journal_(folder_) {}
  ~GroupSession();
  GroupSession(const GroupSession&) = delete;
  GroupSession& operator=(const GroupSession&) = delete;

  // group: its drive and group count. recover: play back what a crash
  // left; only a holder of the group lock may (another program may be in
  // the middle of a change). 0; -102 no group directory; -105 the directory
  // cannot be read, or what a crash left cannot be mended, or its journal is
  // refused (journal_refused() tells why; nothing may be changed then).
  [[nodiscard]] Status open(const StoreTarget& group, bool recover);
  // Changes are not made durable, whatever the environment says (a bulk
  // load where a power cut is no concern). Before open.
  void no_sync() { no_sync_ = true; }
  // Why the group's journal was not played back (see recover_group); empty
  // when it was not refused.
  const std::string& journal_refused() const { return journal_refused_; }

  GroupFolder& folder() { return folder_; }
  GroupJournal& journal() { return journal_; }
  const StoreTarget& target() const { return group_; }
  bool mended() const { return mended_; }

  // A change failed and could not be undone: its record stays for the next
  // lock holder, and nothing more is changed by this operation.
  void break_off() { broken_ = true; }
  // The group's last user went: its directory goes when the journal has
  // gone (now, or at the unlock while a lock file is held in it).
  void group_removed() { group_removed_ = true; }
  bool broken() const { return broken_; }

  // Ends the operation's journal. 0; 1.
  [[nodiscard]] Status finish();

 private:
  GroupFolder folder_;
  GroupJournal journal_;
  StoreTarget group_;
  std::string journal_refused_;
  bool mended_ = false;
  bool broken_ = false;
  bool group_removed_ = false;
  bool no_sync_ = false;
};

// A user's index file held open for the length of an operation: read whole
// once; changes are planned in its image, journaled, then written.
struct OpenIndex {
  StoreTarget user;    // drive, group and user (upper case, as compared)
  std::string name;    // the file's name in the group directory
  IndexFile file;
  IndexHeader header;
};

// Opens the user's index for reading and writing. 0; -105 when it is
// missing, cannot be opened or read, or its header is damaged.
[[nodiscard]] Status open_index_in(GroupSession& session, const StoreTarget& user, OpenIndex* out);

}  // namespace zarn
