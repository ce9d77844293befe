// A test double of the host layer that models what a power cut keeps.
//
// PowerCutHost forwards every call to another host and keeps, for one
// folder tree (a test's drive), what would survive the loss of the machine,
// under the model that LevelDB's fault-injection environment and SQLite's
// crash tests use:
//   - a file holds what it held at its last File::sync or File::sync_data;
//   - a folder holds the names (name -> which file or folder) it held at its
//     last Folder::sync_names: a name made, renamed or removed since is not
//     as the folder now shows it;
//   - Folder::sync (syncfs) makes everything durable as it is;
//   - what the tree held when the double was made counts as durable.
// A file is known by its identity (device and inode), not by its name, so a
// file synced under a temporary name and renamed into place keeps its bytes.
//
// The durable state is written, as it changes, to a shadow folder outside
// the tree, by plain system calls that the double does not count: the
// process that runs under the double may be killed at any of its calls (the
// store cannot be unwound in-process), and after it is gone another process
// calls restore_durable_state to put the tree back as the power cut left it.
//
// The double does not ask the real file system to sync anything: its record
// is the durable state, and the sweeps that use it stay fast.
//
// Calls are counted as FaultyHost counts them (the same calls, host and
// file and folder calls alike), so that call n here is call n there.
//   cut_at_call(n)                 the power goes instead of the n-th call
//   cut_at_call(n, Tear::lost)     when call n is a write, a prefix of it
//                                  reaches the file first; the file's
//                                  durable bytes stay those of its last sync
//   cut_at_call(n, Tear::landed)   as above, but the file as it now is (with
//                                  the prefix) was written back just before
//                                  the power went, as a kill mid-write would
//                                  leave it in the page cache
// The power going is a SIGKILL of the process, after the point was noted in
// the shadow folder (see read_cut_point).
//
// By default a write (or a cut of a file's length) not followed by a sync
// of its file is lost whole. A real disk may keep some of them and not
// others, in no given order: set_unsynced chooses which of each file's
// unsynced writes reach its durable bytes when the power goes (and when
// land_unsynced is called, as a cut just after an operation would):
//   Unsynced::lost         none (the default)
//   Unsynced::last_landed  only the last of each file: a header written
//                          after its records lands, the records do not
//   Unsynced::all_but_last all but the last of each file
// And by default a name made, renamed or removed counts only once its folder
// is synced. set_names_land_at_once(true) makes each such change durable at
// once, as a file system that journals its folders' changes may write them
// back before the bytes of the files they name: a file renamed into place
// before it was synced is then there, with the bytes of its last sync.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/faulty_host.h"

namespace zarn {

class PowerCutHost : public HostWrapper {
 public:
  enum class Tear { none, lost, landed };

  // `tree`: the host folder whose durability is modelled; `shadow`: an empty
  // host folder outside it that keeps the durable state. The tree as it is
  // now is recorded as durable; ok() tells whether that worked.
  PowerCutHost(Host& target, std::string tree, std::string shadow);
  ~PowerCutHost() override;
  PowerCutHost(const PowerCutHost&) = delete;
  PowerCutHost& operator=(const PowerCutHost&) = delete;

  bool ok() const { return ok_; }

  // The power goes at the n-th counted call from now on (1-based; 0: never).
  void cut_at_call(int64_t n, Tear tear = Tear::none);
  int64_t calls() const { return calls_.load(); }
  // How many bytes of a torn write reach the file (clipped to the write):
  // by default half of it, rounded down.
  void set_torn_prefix(size_t bytes) { torn_prefix_ = bytes; }
  // Which of each file's writes since its last sync land at a cut.
  enum class Unsynced { lost, last_landed, all_but_last };
  void set_unsynced(Unsynced rule) { unsynced_rule_ = rule; }
  // Each file's unsynced writes as the rule lands them, made its durable
  // bytes now, as a cut at this point would leave them.
  void land_unsynced();
  // Each name made, renamed or removed is durable at once (see above).
  void set_names_land_at_once(bool on) { names_at_once_ = on; }
  // Console output is dropped instead of forwarded (a child's noise).
  void quiet_console(bool on) { quiet_ = on; }

  HostError open(std::string_view path, unsigned flags, File* out) override;
  HostError stat(std::string_view path, FileInfo* out) override;
  HostError set_attributes(std::string_view path, uint8_t a) override;
  HostError remove(std::string_view path) override;
  HostError remove_lock_file(std::string_view path) override;
  HostError rename(std::string_view from, std::string_view to) override;
  HostError make_dir(std::string_view path) override;
  HostError remove_dir(std::string_view path) override;
  HostError open_folder(std::string_view path, Folder* out) override;
  HostError find(std::string_view pattern, uint8_t mask, std::vector<DirEntry>* out) override;
  HostError unique_name(std::string_view dir, std::string_view templ, std::string* name) override;
  void write_console(ConsoleStream s, std::string_view text) override;
  Memory allocate(size_t bytes) override;

 private:
  class CutFile;
  class CutFolder;

  // What a counted call is to do: go on, or tear the write it is (the
  // caller writes the prefix, then calls torn_write_done). A cut that is no
  // torn write does not return.
  enum class Next { go_on, tear };
  Next next_call(const char* what, bool is_write = false);
  size_t torn_prefix(size_t count) const { return torn_prefix_ ? std::min(*torn_prefix_, count) : count / 2; }
  // After the prefix of a torn write reached the file whose identity is
  // `pin`: the power goes.
  [[noreturn]] void torn_write_done(int pin);
  void note_cut(int64_t n, const char* what, bool torn);
  [[noreturn]] static void power_off();

  // Records of durable state, by the file's or folder's descriptor (O_PATH
  // will do).
  void record_file(int fd);
  void record_names(int dir_fd);
  void record_everything();

  // A file or folder the double has met is kept from being freed (and its
  // inode number given to a new file) while the double lives, since a
  // durable record may name it: an O_PATH descriptor, an open the host's
  // sharing checks do not see. keep_pin takes over fd and gives the one
  // descriptor kept for that file (-1 when fd is no file).
  int keep_pin(int fd);
  // The pin of what a DOS path names now (-1 when it names nothing).
  int pin_of(std::string_view path);
  void pin_path(const std::string& host_path);
  void pin_at(int dir_fd, const std::string& name);
  // The same for a file whose name is about to go (a removal, a rename
  // over it), which also gets a name in the shadow: a power cut before the
  // removal is durable brings the very file back under its name, as a file
  // system does (a journal that recorded it finds it again).
  void keep_removed_at(int dir_fd, const std::string& name);
  void keep_removed_path(const std::string& host_path);
  static int identity_of(const std::string& host_path);

  std::string tree_;
  std::string shadow_;
  bool ok_ = false;
  std::atomic<int64_t> calls_{0};
  int64_t cut_at_ = 0;
  Tear tear_ = Tear::none;
  const char* torn_what_ = "";
  std::optional<size_t> torn_prefix_;
  bool quiet_ = false;
  std::mutex mutex_;  // the shadow folder and the pins
  std::map<std::pair<uint64_t, uint64_t>, int> pins_;

  // ---- unsynced writes (kept only under a rule that lands some)
  // A write of `bytes` at `offset`, or (cut) the file's length set to offset.
  struct UnsyncedWrite {
    int64_t offset = 0;
    std::string bytes;
    bool cut = false;
  };
  struct UnsyncedFile {
    int pin = -1;
    std::vector<UnsyncedWrite> writes;
  };
  bool lands(size_t i, size_t n) const;
  // Notes a write that reached the file whose identity is `pin`: `bytes`
  // given, or read back from the file (a copy).
  void note_write(int pin, int64_t offset, const void* bytes, size_t count);
  void note_write_from_file(int pin, int64_t offset, size_t count);
  void note_cut_length(int pin, int64_t length);
  void note_unsynced(int pin, UnsyncedWrite write);
  void forget_unsynced(uint64_t dev, uint64_t ino);  // its bytes are durable
  void land_unsynced_locked();
  Unsynced unsynced_rule_ = Unsynced::lost;
  std::map<std::pair<uint64_t, uint64_t>, UnsyncedFile> unsynced_;

  // ---- names that land at once (see set_names_land_at_once)
  // The names of the folder open on dir_fd, or of the folder that holds
  // what a DOS path names, made durable when names land at once.
  void names_changed_in(int dir_fd);
  void names_changed_at(std::string_view path);
  bool names_at_once_ = false;
};

// Where the power went in the process that ran under the double: call
// number, the call's name and whether a write was torn there. Nothing when
// the process was not cut (it ran to its end, or the shadow is unreadable).
struct CutPoint {
  int64_t call = 0;
  std::string what;
  bool torn = false;
};
std::optional<CutPoint> read_cut_point(const std::string& shadow);

// Puts the tree back to the durable state recorded in shadow: each folder
// holds exactly its durable names (others are removed, with what is in
// them), each name the durable bytes and mode of its file; a file never made
// durable since it was made is empty, a folder whose names never were is
// empty. Names that are neither files nor folders are left alone. Call it
// once the process that ran under the double is gone.
HostError restore_durable_state(const std::string& tree, const std::string& shadow);

}  // namespace zarn
