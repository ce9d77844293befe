// The real host on Linux. Its parts (posix_*.cc, one concern each) are the
// only code that includes the POSIX headers.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/host.h"

struct stat;

namespace zarn {

class PosixHost : public Host {
 public:
  PosixHost();
  HostError open(std::string_view path, unsigned flags, File* out) override;
  HostError stat(std::string_view path, FileInfo* out) override;
  HostError set_attributes(std::string_view path, uint8_t attributes) override;
  HostError examine_name(std::string_view path, NameFacts* out) override;
  HostError remove(std::string_view path) override;
  HostError remove_lock_file(std::string_view path) override;
  HostError rename(std::string_view from, std::string_view to) override;
  HostError make_dir(std::string_view path) override;
  HostError remove_dir(std::string_view path) override;
  HostError open_folder(std::string_view path, Folder* out) override;
  HostError find(std::string_view pattern_path, uint8_t attribute_mask, std::vector<DirEntry>* out) override;
  HostError unique_name(std::string_view dir, std::string_view templ, std::string* name) override;
  char current_drive() override { return 'C'; }
  HostError drive_working_dir(char drive, std::string* dir) override;
  HostError set_drive_working_dir(char drive, std::string_view dir) override;
  DriveKind drive_kind(char letter) override;
  HostError host_path(std::string_view path, std::string* out) override;
  std::string path_link_text(std::string_view path) override;
  bool global_code_page(int* code_page) override;
  std::string local_time_text() override;
  std::optional<std::string> env(std::string_view name) override;
  bool locale_is_utf8() override;
  HostError modified_time_text(std::string_view path, std::string* out) override;
  void write_console(ConsoleStream stream, std::string_view text) override;
  bool is_terminal(ConsoleStream stream) override;
  void request_quit(int code) override;
  HostError open_standard(StandardStream stream, File* out) override;
  void pause(int milliseconds) override;
  Memory allocate(size_t bytes) override;
  HostError process_facts(ProcessFacts* out) override;
  ProcessPresence process_presence(int64_t pid, uint64_t start_time, std::string* why) override;
  HostError random_bytes(void* out, size_t count) override;

 protected:
  // Called in an open with a sharing mode and in a lock file's removal after the file
  // was opened and before it is locked: the moment at which another program
  // may take the name away or put another file under it. Does nothing; a
  // test host derived from this one acts there to reach that interleaving.
  virtual void between_open_and_lock(const std::string& /*host_path*/) {}

 private:
  // Names of one folder by their upper-case form, for the case-insensitive
  // look-up of names that are not found as written. Valid while the folder's
  // identity and change time are those recorded (asked of the opened
  // folder, never of a path).
  struct FolderNames {
    uint64_t device = 0, inode = 0;
    int64_t mtime_sec = 0, mtime_nsec = 0;
    std::unordered_map<std::string, std::string> by_upper;
  };

  // Where a path stands on the host: the folder that holds its last name,
  // open, and that name. A path on a drive is reached from the drive's root
  // (opened as its variable names it, a link there followed) one folder at
  // a time, never through a symbolic link: `folder` is that folder (a path
  // descriptor) and `name` one component ("." for the root itself). A host
  // path keeps the C library's resolution: `folder` is -1 (the current
  // folder) and `name` the whole host path.
  struct Placed {
    Placed() = default;
    ~Placed();
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    // The folder for the *at calls (AT_FDCWD for a host path).
    int dir() const;
    int folder = -1;
    std::string name;
    std::string host_path;  // the whole host path: messages, the test hooks, the name tables
  };
  // What a walk down a drive met where it stopped: the symbolic link it
  // refused (its DOS path and its host path) for the message that names it.
  struct LinkMet {
    std::string dos_path;   // "C:\DRAVIK"
    std::string host_path;  // "/srv/cad/dravik"
    int folder = -1;        // not owned: the folder that holds it, while the walk has it open
    std::string name;       // its name there
    bool below_root = false;  // a folder of the drive holds it, not the root itself
  };

  // Places a DOS path. When `known` is given and something stands under the
  // name as found, *known_valid is set and *known holds its stat (a link's
  // target where it has one), so the caller need not ask again.
  // `creating`: the call is about to make a file or folder there, so a
  // missing default drive root is made first.
  // `exact_leaf`: a last name that is not there as written is not looked
  // for in other spellings (kOpenExactName).
  // is_link when a folder on the way below the drive's root is a link.
  HostError place(std::string_view path, Placed* out, bool creating = false, bool exact_leaf = false,
                  struct stat* known = nullptr, bool* known_valid = nullptr, LinkMet* link = nullptr);
  // A host path (no drive letter) as the C library resolves it, its
  // components found without regard to case.
  HostError resolve_host_path(std::string_view path, std::string* out, struct stat* known, bool* known_valid,
                              bool exact_leaf);
  // From the open folder `from` (host path *at) down the components, each
  // found without regard to case and none a link: the last folder, opened
  // as a path descriptor (the caller owns it). *at ends as the host path of
  // what was found, with the components not found appended as given.
  HostError walk_down(int from, std::string* at, const std::vector<std::string>& parts, size_t count,
                      const std::string& dos_prefix, LinkMet* link, int* out);
  // What follows a drive path's letter and colon, from the drive's root
  // ("C:name" is relative to the drive's working folder).
  std::string drive_rest(std::string_view path, char letter);
  // The root folder of a drive; the default root is made when `make` is set.
  HostError drive_root(char letter, std::string* out, bool make);
  // The name as stored in the open folder `dir` (host path `folder`) of a
  // name compared without case ("" when none). A folder that cannot be read
  // sets *error.
  std::string match_in_folder(int dir, const std::string& folder, const std::string& name,
                              HostError* error = nullptr);
  // Our own change of a name in the folder `dir` (AT_FDCWD: the folder of
  // the host path) keeps its name table current.
  void note_created(int dir, const std::string& host_path);
  void note_removed(int dir, const std::string& host_path);
  // The name table of that folder, brought to the folder's time after a
  // change of our own; nullptr when none is kept or it is gone.
  FolderNames* changed_folder(int dir, const std::string& host_path);
  // The path placed, and the stat of what stands under its name (links
  // followed).
  HostError stat_of(std::string_view path, Placed* placed, struct stat* st);
  // An exclusive create with sharing denied (see open): made locked under a
  // name of its own, then given the placed name.
  HostError create_locked(const Placed& at, unsigned flags, File* out);
  // The stat of the folder that holds the placed name.
  static int stat_folder_of(const Placed& placed, struct stat* out);
  // An environment variable that is set and not empty, else nullptr.
  static const char* env_text(const char* name);

  unsigned umask_ = 022;  // the process's file creation mask, read once
  // The code page the environment names, read at the first question and
  // kept: nothing when it names none (or no number).
  bool code_page_read_ = false;
  std::optional<int> code_page_;
  std::map<char, std::string> working_dirs_;  // per drive, "\" or "\A\B"
  std::unordered_map<std::string, FolderNames> folders_;
};

}  // namespace zarn
