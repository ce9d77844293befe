/*
 * Stages a power cut: the process kills itself at a chosen counted call, and a later run puts the
 * tree back to what would have survived. File and folder handles pass their calls on to the
 * wrapped host after counting them, but a sync goes no further than a record written into the
 * shadow folder. Handles share the host's pins, which name a file by device and inode, its shadow
 * folder and its list of writes not yet synced. At the cut the unsynced writes that the chosen
 * rule lets land are merged into the records, the cut is noted and SIGKILL follows.
 * restore_durable_state must then run on the same tree and shadow before another double is built
 * there, because the constructor empties the shadow.
 */
#include "platform/testing/power_cut_host.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace zarn {

// The shadow folder, one small file per record, each written whole under a
// temporary name and renamed into place:
//   "root"          "<dev> <ino>\n" of the tree's own folder
//   "f-<dev>-<ino>" a file's durable state: "<mode>\n" (octal) and its bytes
//   "d-<dev>-<ino>" a folder's durable names, one per line:
//                   "<kind> <dev> <ino> <mode> <length> <name>\n", kind f
//                   (file), d (folder) or o (anything else)
//   "cut"           "<call> <torn> <what>\n" where the power went
//   "error"         a record that could not be made; the restore refuses
namespace {

// Names a file or folder by device and inode, so that its record follows it through renames. The
// order is device first, then inode: {1, 9} comes before {2, 3}.
struct Key {
  uint64_t dev = 0, ino = 0;
  bool operator<(const Key& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

Key key_of(const struct stat& st) { return Key{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

// The dash keeps the two numbers apart: device 1 with inode 23 gives 1-23 and device 12 with inode
// 3 gives 12-3, where plain joining would give both the same record name.
std::string key_text(const Key& k) { return std::to_string(k.dev) + "-" + std::to_string(k.ino); }

// A symbolic link comes out as o, because folder_names looks at names without following links.
char kind_of(const struct stat& st) { return S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : 'o'; }

// Loops because write may take fewer bytes than asked. A signal is retried, and a result of 0
// counts as failure so that the loop cannot spin. With size 0 it succeeds without a call.
bool write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads from the descriptor's present offset until read gives 0. After a failure `out` holds the
// bytes read so far, so callers must look at the result first.
bool read_all(int fd, std::string* out) {
  out->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

// If the open fails, `out` keeps its old contents. note_error and Restorer::folder pass in an
// empty string and take a missing record as empty text.
bool read_path(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = read_all(fd, out);
  ::close(fd);
  return ok;
}

// Writes a record whole: a reader never meets half of one.
bool put_record(const std::string& shadow, const std::string& name, const std::string& text) {
  // There is one temporary name for all records, so two calls must not overlap; record_file and
  // record_names take mutex_ around it. A leftover from a failed call is emptied by O_TRUNC in the
  // next.
  const std::string temp = shadow + "/.record";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = write_all(fd, text.data(), text.size());
  // The close is evaluated first, so the descriptor is released even when the write failed. Its
  // own failure counts too, since some file systems report a write error only there.
  if (::close(fd) != 0 || !ok) return false;
  // The rename replaces an older record in one step. No fsync is needed: only the process is
  // killed, and the kernel keeps what was written.
  return ::rename(temp.c_str(), (shadow + "/" + name).c_str()) == 0;
}

// Adds a line by reading the old text and writing the whole record again. The mere presence of
// this record makes restore_durable_state answer io_error, so a gap in the records cannot pass for
// a durable state.
void note_error(const std::string& shadow, const std::string& what) {
  std::string text;
  read_path(shadow + "/error", &text);
  put_record(shadow, "error", text + what + "\n");
}

// The bytes of the file open on fd (an O_PATH descriptor will do: the file
// is opened again through it, even when its names are gone).
bool file_bytes(int fd, std::string* out) {
  // Reading through an O_PATH descriptor is refused, hence the detour through /proc. The new
  // descriptor has its own offset at 0, so the whole file is read and no open handle is moved.
  const std::string again = "/proc/self/fd/" + std::to_string(fd);
  const int r = ::open(again.c_str(), O_RDONLY | O_CLOEXEC);
  if (r < 0) return false;
  const bool ok = read_all(r, out);
  ::close(r);
  return ok;
}

// One line of a folder record in memory. The kind letters are those of kind_of, and mode holds
// just the permission bits (07777).
struct Name {
  char kind = 'o';
  Key key;
  unsigned mode = 0;
};

// The names of the folder open on dir_fd as they are now.
bool folder_names(int dir_fd, std::map<std::string, Name>* out) {
  out->clear();
  // A separate open of the same folder: dir_fd may be an O_PATH pin that cannot be listed, and the
  // listing must not move an offset the caller uses.
  const int dup = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return false;
  // On success the stream owns `dup` and closedir closes it; on failure it still has to be closed
  // here.
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return false;
  }
  bool ok = true;
  // readdir gives null both at the end and on an error, and errno alone tells them apart. So it is
  // zeroed before the first call and again after each entry.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // One name that cannot be examined fails the whole listing, because a partial one would be
    // recorded as if the missing names were gone.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      break;
    }
    (*out)[name] = Name{kind_of(st), key_of(st), static_cast<unsigned>(st.st_mode & 07777)};
    errno = 0;
  }
  if (errno != 0) ok = false;
  ::closedir(d);
  return ok;
}

// The length stands before the name, so spaces and line breaks inside a name do no harm to the
// format. A file "a b" with device 5, inode 7 and mode 644 becomes "f 5 7 644 3 a b" and a line
// break.
std::string names_text(const std::map<std::string, Name>& names) {
  std::string text;
  for (const auto& [name, n] : names) {
    // Large enough for the longest head: with numbers of 20 digits for device, inode and length,
    // and 11 for the mode, it comes to 77 characters.
    char head[96];
    std::snprintf(head, sizeof head, "%c %llu %llu %o %zu ", n.kind, static_cast<unsigned long long>(n.key.dev),
                  static_cast<unsigned long long>(n.key.ino), n.mode, name.size());
    text += head;
    text += name;
    text += '\n';
  }
  return text;
}

// The reverse of names_text. On false `out` may already hold the lines before the bad one, so it
// must not be used.
bool parse_names(const std::string& text, std::map<std::string, Name>* out) {
  out->clear();
  size_t at = 0;
  while (at < text.size()) {
    Name n;
    unsigned long long dev = 0, ino = 0;
    size_t length = 0;
    int used = 0;
    // %n stores how far the scan came and is not counted in the result, hence 5. For "f 5 7 644 3
    // a b" used is 12, the name is the 3 bytes from there, and the line break is expected at 15.
    if (std::sscanf(text.c_str() + at, "%c %llu %llu %o %zu %n", &n.kind, &dev, &ino, &n.mode, &length, &used) != 5)
      return false;
    at += static_cast<size_t>(used);
    // The room is checked before the line break is looked at, so a record cut short is refused
    // rather than read past its end.
    if (at + length + 1 > text.size() || text[at + length] != '\n') return false;
    n.key = Key{dev, ino};
    (*out)[text.substr(at, length)] = n;
    at += length + 1;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- files

// A file of the double: its calls are counted; a sync records its bytes.
class PowerCutHost::CutFile : public FileImpl {
 public:
  // `pin` is a descriptor borrowed from the host's pins, or -1 when the file could not be
  // identified. With -1 a sync answers io_error.
  CutFile(PowerCutHost& owner, File inner, int pin) : owner_(owner), inner_(std::move(inner)), pin_(pin) {}

  // As in the other calls here, counting comes before the inner call: when the cut falls on this
  // call, the process dies with the call not made.
  int64_t read(void* buffer, size_t count) override {
    owner_.next_call("read");
    return inner_.read(buffer, count);
  }
  int64_t write(const void* buffer, size_t count) override {
    if (owner_.next_call("write", true) == Next::tear) {
      // The first part of the buffer really goes into the file and is noted like any other write,
      // so the rule for unsynced writes sees it as the last one.
      noted(inner_.write(buffer, owner_.torn_prefix(count)), buffer);
      // Does not come back: it ends in power_off, so the full write below is not made after a torn
      // one.
      owner_.torn_write_done(pin_);
    }
    return noted(inner_.write(buffer, count), buffer);
  }
  int64_t read_at(int64_t offset, void* buffer, size_t count) override {
    owner_.next_call("read_at");
    return inner_.read_at(offset, buffer, count);
  }
  int64_t write_at(int64_t offset, const void* buffer, size_t count) override {
    if (owner_.next_call("write_at", true) == Next::tear) {
      noted_at(offset, inner_.write_at(offset, buffer, owner_.torn_prefix(count)), buffer);
      owner_.torn_write_done(pin_);
    }
    return noted_at(offset, inner_.write_at(offset, buffer, count), buffer);
  }
  std::string write_error_text() override { return inner_.write_error_text(); }
  int64_t seek(int64_t offset, Whence whence) override {
    owner_.next_call("seek");
    return inner_.seek(offset, whence);
  }
  int64_t tell() override {
    owner_.next_call("tell");
    return inner_.tell();
  }
  int64_t length() override {
    owner_.next_call("length");
    return inner_.length();
  }
  HostError truncate(int64_t length) override {
    owner_.next_call("truncate");
    const HostError e = inner_.truncate(length);
    // A truncation joins the list of unsynced writes, so that at the cut it is replayed in its
    // place between the writes before and after it.
    if (e == HostError::ok && owner_.unsynced_rule_ != Unsynced::lost) owner_.note_cut_length(pin_, length);
    return e;
  }
  // The real file system is not asked: the record is what survives.
  HostError sync() override {
    owner_.next_call("sync");
    return record();
  }
  HostError sync_data() override {
    owner_.next_call("sync_data");
    return record();
  }
  HostError checkpoint() override {
    owner_.next_call("checkpoint");
    // Goes to the inner file and makes no record, so a checkpoint alone leaves nothing durable in
    // this model.
    return inner_.checkpoint();
  }
  HostError set_attributes(uint8_t attributes) override {
    owner_.next_call("set_attributes");
    return inner_.set_attributes(attributes);
  }
  HostError info(FileInfo* out) override {
    owner_.next_call("info");
    return inner_.info(out);
  }
  HostError hold_again() override {
    owner_.next_call("hold_again");
    return inner_.hold_again();
  }
  HostError set_permissions(unsigned bits) override {
    owner_.next_call("set_permissions");
    return inner_.set_permissions(bits);
  }
  int64_t copy_range_to(FileImpl& target, int64_t from_offset, int64_t to_offset, size_t count) override {
    // The inner copy needs the real files on both sides. Any other target is turned down before
    // next_call, so the refused try does not shift the numbering of calls.
    auto* to = dynamic_cast<CutFile*>(&target);
    if (!to) return kCopyUnsupported;
    if (owner_.next_call("copy_range_to", true) == Next::tear) {
      // The bytes change in the target, so it is the target that notes them and whose pin goes to
      // torn_write_done.
      to->copied(to_offset, inner_.copy_range_to(to->inner_, from_offset, to_offset, owner_.torn_prefix(count)));
      owner_.torn_write_done(to->pin_);
    }
    return to->copied(to_offset, inner_.copy_range_to(to->inner_, from_offset, to_offset, count));
  }
  HostError close() override {
    // Closing records nothing: bytes written but not synced stay unsynced after the handle is
    // gone, and the host's list still holds them.
    owner_.next_call("close");
    return inner_.close();
  }

 private:
  // ok means the record was attempted. If record_file cannot make it, that goes into the "error"
  // record and shows when the restore refuses.
  HostError record() {
    if (pin_ < 0) return HostError::io_error;
    owner_.record_file(pin_);
    return HostError::ok;
  }

  // What a write put into the file, noted while unsynced writes are kept:
  // `done` bytes of buffer at offset (a plain write: where it ended up).
  int64_t noted_at(int64_t offset, int64_t done, const void* buffer) {
    if (done > 0 && owner_.unsynced_rule_ != Unsynced::lost)
      owner_.note_write(pin_, offset, buffer, static_cast<size_t>(done));
    return done;
  }
  int64_t noted(int64_t done, const void* buffer) {
    if (done <= 0 || owner_.unsynced_rule_ == Unsynced::lost) return done;
    // The offset of a plain write is worked out from the position after it: 10 bytes written and a
    // position of 110 give offset 100. The inner file is asked directly, so this tell is not
    // counted. A position smaller than `done`, as after a failed tell, notes nothing.
    const int64_t end = inner_.tell();
    return end < done ? done : noted_at(end - done, done, buffer);
  }
  // A copy does not pass its bytes through the program, so they are read back from the target file
  // to be noted.
  int64_t copied(int64_t offset, int64_t done) {
    if (done > 0 && owner_.unsynced_rule_ != Unsynced::lost)
      owner_.note_write_from_file(pin_, offset, static_cast<size_t>(done));
    return done;
  }

  PowerCutHost& owner_;
  File inner_;
  int pin_;  // the file's identity, owned by the host's pins
};

// ---------------------------------------------------------------- folders

// A folder of the double: its calls are counted; its names are recorded at
// sync_names, and a name that goes is pinned first.
class PowerCutHost::CutFolder : public FolderImpl {
 public:
  // `dir` is borrowed from the host's pins like a file's pin. With -1 the name syncs answer
  // io_error, and removals go through without keeping the file.
  CutFolder(PowerCutHost& owner, Folder inner, int dir) : owner_(owner), inner_(std::move(inner)), dir_(dir) {}

  HostError list(std::vector<FolderEntry>* out) override {
    owner_.next_call("list");
    return inner_.list(out);
  }
  HostError open(std::string_view name, unsigned flags, File* out) override {
    owner_.next_call("open");
    File inner;
    if (HostError e = inner_.open(name, flags, &inner); e != HostError::ok) return e;
    int pin = -1;
    if (dir_ >= 0) {
      // Looked up relative to the pinned folder, so a rename of the folder does not matter. O_PATH
      // needs no right to read the file, and O_NOFOLLOW identifies a link itself, not its target.
      const int fd = ::openat(dir_, std::string(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) pin = owner_.keep_pin(fd);
    }
    // Runs whenever the create flag is set, also if the file was there before; then the same names
    // are recorded once more.
    if (flags & kOpenCreate) owner_.names_changed_in(dir_);
    *out = File(std::make_unique<CutFile>(owner_, std::move(inner), pin));
    return HostError::ok;
  }
  HostError stat(std::string_view name, FileInfo* out) override {
    owner_.next_call("stat");
    return inner_.stat(name, out);
  }
  HostError remove(std::string_view name) override {
    owner_.next_call("remove");
    // Has to come before the removal: afterwards there is no name left from which a second link
    // could be made.
    if (dir_ >= 0) owner_.keep_removed_at(dir_, std::string(name));
    return changed(inner_.remove(name));
  }
  HostError remove_lock_file(std::string_view name) override {
    owner_.next_call("remove");
    if (dir_ >= 0) owner_.keep_removed_at(dir_, std::string(name));
    return changed(inner_.remove_lock_file(name));
  }
  HostError rename(std::string_view from, std::string_view to) override {
    owner_.next_call("rename");
    // The file at risk is the one `to` names now, which the rename replaces. The file under `from`
    // lives on under its new name.
    if (dir_ >= 0) owner_.keep_removed_at(dir_, std::string(to));
    return changed(inner_.rename(from, to));
  }
  HostError rename_new(std::string_view from, std::string_view to) override {
    owner_.next_call("rename_new");
    return changed(inner_.rename_new(from, to));
  }
  HostError link(std::string_view existing, std::string_view name) override {
    owner_.next_call("link");
    return changed(inner_.link(existing, name));
  }
  HostError move_up_new(std::string_view name, std::string_view to) override {
    owner_.next_call("move_up_new");
    if (dir_ >= 0) owner_.pin_at(dir_, std::string(name));
    const HostError e = changed(inner_.move_up_new(name, to));
    // changed has recorded this folder; the name has also arrived in the parent, whose names are
    // recorded here in the same way.
    if (e == HostError::ok && owner_.names_at_once_ && dir_ >= 0) {
      const int parent = ::openat(dir_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (parent >= 0) owner_.names_changed_in(parent);
      if (parent >= 0) ::close(parent);
    }
    return e;
  }
  HostError sync_parent_names() override {
    owner_.next_call("sync_parent_names");
    if (dir_ < 0) return HostError::io_error;
    const int parent = ::openat(dir_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return HostError::io_error;
    owner_.record_names(parent);
    ::close(parent);
    return HostError::ok;
  }
  HostError set_attributes(std::string_view name, uint8_t attributes) override {
    owner_.next_call("set_attributes");
    return inner_.set_attributes(name, attributes);
  }
  HostError sync() override {
    owner_.next_call("sync");
    // A sync of any folder records the whole tree, not just this folder, as a sync of the whole
    // file system would.
    owner_.record_everything();
    return HostError::ok;
  }
  HostError sync_names() override {
    owner_.next_call("sync_names");
    if (dir_ < 0) return HostError::io_error;
    owner_.record_names(dir_);
    return HostError::ok;
  }
  HostError info(FileInfo* out) override {
    owner_.next_call("info");
    return inner_.info(out);
  }
  // This call and failure_text are passed on uncounted, so neither can be the point of a cut.
  HostError mount_facts(MountFacts* out) override { return inner_.mount_facts(out); }
  std::string failure_text() override { return inner_.failure_text(); }

 private:
  // A change of names that went through: durable at once when names land so.
  HostError changed(HostError e) {
    if (e == HostError::ok) owner_.names_changed_in(dir_);
    return e;
  }

  PowerCutHost& owner_;
  Folder inner_;
  int dir_;  // the folder's identity, owned by the host's pins
};

// ---------------------------------------------------------------- the host

PowerCutHost::PowerCutHost(Host& target, std::string tree, std::string shadow)
    : HostWrapper(target), tree_(std::move(tree)), shadow_(std::move(shadow)) {
  // A fresh record: whatever an earlier double left in the shadow goes.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(shadow_, ec)) std::filesystem::remove_all(entry.path(), ec);
  // The shadow folder must exist beforehand: if it cannot be listed, construction stops here. ok_
  // is set to its result on the last line alone, so each early return leaves it as it was.
  if (ec) return;
  struct stat st;
  if (::stat(tree_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // The restore starts from this identity, which leads it to the folder record of the tree's root.
  if (!put_record(shadow_, "root", std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n")) return;
  // What the tree holds now is the first durable state: files that were there before the double
  // was built survive a cut without a sync.
  record_everything();
  ok_ = !std::filesystem::exists(shadow_ + "/error");
}

// File and folder handles hold these descriptors as bare numbers, so they must not be used after
// the host is gone.
PowerCutHost::~PowerCutHost() {
  for (const auto& [key, fd] : pins_) ::close(fd);
}

// Counting starts again from here: after cut_at_call(3) two calls go through and the third is the
// cut. With 0 or less no cut comes.
void PowerCutHost::cut_at_call(int64_t n, Tear tear) {
  calls_ = 0;
  cut_at_ = n;
  tear_ = tear;
}

// At the cut this returns just for a write that is to be torn; the caller must then write the
// prefix and call torn_write_done. In the other cases at the cut it does not return.
PowerCutHost::Next PowerCutHost::next_call(const char* what, bool is_write) {
  const int64_t n = ++calls_;
  if (cut_at_ > 0 && n == cut_at_) {
    if (is_write && tear_ != Tear::none) {
      torn_what_ = what;
      return Next::tear;
    }
    // The records must be finished before the kill, since the list of unsynced writes lives in
    // this process's memory and goes with it.
    land_unsynced();
    note_cut(n, what, false);
    power_off();
  }
  return Next::go_on;
}

void PowerCutHost::torn_write_done(int pin) {
  // With Tear::landed the file is recorded as it stands, torn bytes included, and its unsynced
  // list is dropped with that. Otherwise the torn bytes survive only if the rule for unsynced
  // writes lets them.
  if (tear_ == Tear::landed) {
    if (pin >= 0)
      record_file(pin);
    else
      note_error(shadow_, "a torn write to a file of unknown identity");
  }
  land_unsynced();
  note_cut(cut_at_, torn_what_, true);
  power_off();
}

void PowerCutHost::note_cut(int64_t n, const char* what, bool torn) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A torn write at call 12 gives "12 1 write", which read_cut_point takes apart again.
  put_record(shadow_, "cut", std::to_string(n) + " " + (torn ? "1" : "0") + " " + what + "\n");
}

// SIGKILL cannot be caught, so no destructor, exit handler or buffer flush runs that a real loss
// of power would not run either.
void PowerCutHost::power_off() {
  ::kill(::getpid(), SIGKILL);
  std::abort();  // not reached
}

// Takes over fd and returns the descriptor that stands for the file, or -1. A file opened twice
// keeps its first one: if 9 is held and 12 comes in, 12 is closed and 9 returned. Holding it open
// also keeps the system from giving the inode number to a new file once the last name is gone,
// which would mix up their records.
int PowerCutHost::keep_pin(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return -1;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  auto [it, added] = pins_.emplace(std::pair{key_of(st).dev, key_of(st).ino}, fd);
  if (!added) ::close(fd);
  return it->second;
}

// The caller owns the result, which is -1 on failure. It names the path's last part itself, even
// if that is a symbolic link.
int PowerCutHost::identity_of(const std::string& host_path) {
  return ::open(host_path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

void PowerCutHost::pin_path(const std::string& host_path) {
  const int fd = identity_of(host_path);
  if (fd >= 0) keep_pin(fd);
}

// Gives a plain file that is about to lose this name a second link under "kept" in the shadow,
// named by its identity: device 5 and inode 7 give kept/5-7. The restore can then put back the
// very file, not a copy. Folders and other kinds are just pinned.
void PowerCutHost::keep_removed_at(int dir_fd, const std::string& name) {
  pin_at(dir_fd, name);
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  std::lock_guard<std::mutex> hold(mutex_);
  const std::string kept = shadow_ + "/kept";
  if (::mkdir(kept.c_str(), 0700) != 0 && errno != EEXIST) return;
  // Where the shadow is on another file system the file cannot be kept: a
  // name that comes back then names a new file with the durable bytes.
  if (::linkat(dir_fd, name.c_str(), AT_FDCWD, (kept + "/" + key_text(key_of(st))).c_str(), 0) != 0) return;
}

void PowerCutHost::keep_removed_path(const std::string& host_path) {
  const size_t cut = host_path.find_last_of('/');
  // Splits off the folder: "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : host_path.substr(0, cut);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  keep_removed_at(dir, cut == std::string::npos ? host_path : host_path.substr(cut + 1));
  ::close(dir);
}

void PowerCutHost::pin_at(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) keep_pin(fd);
}

// Stores the mode line and then all bytes, so a file with mode 644 holding abc becomes "644", a
// line break and "abc". The file is read before the lock is taken; the lock covers the shadow and
// the unsynced list.
void PowerCutHost::record_file(int fd) {
  struct stat st;
  std::string bytes;
  if (::fstat(fd, &st) != 0 || !file_bytes(fd, &bytes)) {
    std::lock_guard<std::mutex> hold(mutex_);
    note_error(shadow_, "a synced file could not be read");
    return;
  }
  char mode[16];
  std::snprintf(mode, sizeof mode, "%o\n", static_cast<unsigned>(st.st_mode & 07777));
  std::lock_guard<std::mutex> hold(mutex_);
  if (!put_record(shadow_, "f-" + key_text(key_of(st)), mode + bytes)) note_error(shadow_, "a file record");
  // The record already contains the earlier writes. Left in the list, they would be replayed on
  // top at the cut, and an old truncation could then shorten the durable bytes.
  forget_unsynced(key_of(st).dev, key_of(st).ino);
}

void PowerCutHost::record_names(int dir_fd) {
  struct stat st;
  std::map<std::string, Name> names;
  if (::fstat(dir_fd, &st) != 0 || !folder_names(dir_fd, &names)) {
    std::lock_guard<std::mutex> hold(mutex_);
    note_error(shadow_, "a synced folder could not be read");
    return;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  // Replaces the folder's whole record, so a name that has gone since the last one stops being
  // durable here.
  if (!put_record(shadow_, "d-" + key_text(key_of(st)), names_text(names))) note_error(shadow_, "a folder record");
  // A file that the folder now names durably and whose bytes never were
  // is durable empty (with the mode it has now).
  for (const auto& [name, n] : names) {
    if (n.kind != 'f') continue;
    const std::string record = "f-" + key_text(n.key);
    // An existing file record stays untouched: syncing names does not make newer bytes of the file
    // durable.
    if (::access((shadow_ + "/" + record).c_str(), F_OK) == 0) continue;
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o\n", n.mode);
    if (!put_record(shadow_, record, mode)) note_error(shadow_, "a file record");
  }
}

void PowerCutHost::record_everything() {
  // Folder by folder from the tree's root: the files first, then the names.
  std::vector<std::string> folders = {tree_};
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    std::map<std::string, Name> names;
    if (dir < 0 || !folder_names(dir, &names)) {
      if (dir >= 0) ::close(dir);
      std::lock_guard<std::mutex> hold(mutex_);
      // The walk goes on after an error, but the note is enough to make ok_ false in the
      // constructor and the restore refuse later.
      note_error(shadow_, "a folder of the tree could not be read: " + folder);
      continue;
    }
    for (const auto& [name, n] : names) {
      if (n.kind == 'd') folders.push_back(folder + "/" + name);
      if (n.kind != 'f') continue;
      const int fd = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        std::lock_guard<std::mutex> hold(mutex_);
        note_error(shadow_, "a file of the tree could not be opened: " + folder + "/" + name);
        continue;
      }
      // Must come before record_names for this folder, which would otherwise make an empty record
      // for each file that has none yet.
      record_file(fd);
      ::close(fd);
    }
    record_names(dir);
    ::close(dir);
  }
  // Everything is durable as it is now (a file no name holds any more too).
  std::lock_guard<std::mutex> hold(mutex_);
  unsynced_.clear();
}

// ------------------------------------------------------- unsynced writes

bool PowerCutHost::lands(size_t i, size_t n) const {
  // i is the place of a write among the n unsynced ones of one file. With three writes,
  // last_landed lets through index 2 and all_but_last 0 and 1; with a single write all_but_last
  // lets none through.
  switch (unsynced_rule_) {
    case Unsynced::lost: return false;
    case Unsynced::last_landed: return i + 1 == n;
    case Unsynced::all_but_last: return i + 1 < n;
  }
  return false;
}

void PowerCutHost::note_unsynced(int pin, UnsyncedWrite write) {
  struct stat st;
  std::lock_guard<std::mutex> hold(mutex_);
  if (pin < 0 || ::fstat(pin, &st) != 0) {
    note_error(shadow_, "an unsynced write to a file of unknown identity");
    return;
  }
  // The list is kept by identity, not by handle, so writes made through two handles of one file
  // stand in one list in the order they were noted.
  UnsyncedFile& file = unsynced_[{key_of(st).dev, key_of(st).ino}];
  file.pin = pin;
  file.writes.push_back(std::move(write));
}

void PowerCutHost::note_write(int pin, int64_t offset, const void* bytes, size_t count) {
  // The bytes are copied, because the caller may reuse its buffer long before the cut.
  note_unsynced(pin, UnsyncedWrite{offset, std::string(static_cast<const char*>(bytes), count), false});
}

void PowerCutHost::note_write_from_file(int pin, int64_t offset, size_t count) {
  std::string bytes(count, '\0');
  const std::string again = "/proc/self/fd/" + std::to_string(pin);
  const int fd = pin < 0 ? -1 : ::open(again.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd < 0 ? -1 : ::pread(fd, bytes.data(), count, offset);
  if (fd >= 0) ::close(fd);
  // Fewer bytes than the copy reported would put wrong contents into the record, so a short read
  // becomes an error and no write is noted.
  if (got != static_cast<ssize_t>(count)) {
    std::lock_guard<std::mutex> hold(mutex_);
    note_error(shadow_, "a copied range could not be read back");
    return;
  }
  note_write(pin, offset, bytes.data(), count);
}

// The entry's offset holds the new length and its bytes stay empty; the flag tells
// land_unsynced_locked to resize instead of writing.
void PowerCutHost::note_cut_length(int pin, int64_t length) { note_unsynced(pin, UnsyncedWrite{length, {}, true}); }

// The caller must hold mutex_, as record_file does.
void PowerCutHost::forget_unsynced(uint64_t dev, uint64_t ino) { unsynced_.erase({dev, ino}); }

void PowerCutHost::land_unsynced() {
  if (unsynced_rule_ == Unsynced::lost) return;
  std::lock_guard<std::mutex> hold(mutex_);
  land_unsynced_locked();
}

void PowerCutHost::land_unsynced_locked() {
  for (const auto& [key, file] : unsynced_) {
    const size_t n = file.writes.size();
    bool any = false;
    for (size_t i = 0; i < n; ++i) any = any || lands(i, n);
    // Without a write that lands, the record stays as it is, and a file that was never synced does
    // not get one.
    if (!any) continue;
    // On top of the durable bytes (a file never synced had none).
    const std::string name = "f-" + key_text(Key{key.first, key.second});
    std::string record;
    if (!read_path(shadow_ + "/" + name, &record)) {
      struct stat st;
      // The pin answers even when the file has no name left. The file then starts from a mode line
      // with no bytes.
      if (::fstat(file.pin, &st) != 0) {
        note_error(shadow_, "a file with unsynced writes could not be read");
        continue;
      }
      char mode[16];
      std::snprintf(mode, sizeof mode, "%o\n", static_cast<unsigned>(st.st_mode & 07777));
      record = mode;
    }
    const size_t head = record.find('\n');
    if (head == std::string::npos) {
      note_error(shadow_, "a file record without its mode");
      continue;
    }
    std::string bytes = record.substr(head + 1);
    // Replayed in the order they were made, since a later write may cover an earlier one. Starting
    // from "abcd", a truncation to 2 leaves "ab"; a write of "xy" at 4 then grows it to 6 bytes
    // with two zero bytes between.
    for (size_t i = 0; i < n; ++i) {
      if (!lands(i, n)) continue;
      const UnsyncedWrite& w = file.writes[i];
      const auto at = static_cast<size_t>(w.offset);
      if (w.cut) {
        // This also lengthens, filling with zero bytes, as truncating a file to a greater length
        // does.
        bytes.resize(at, '\0');
        continue;
      }
      // The string must reach the offset first: std::string::replace throws when the position lies
      // past the end.
      if (bytes.size() < at + w.bytes.size()) bytes.resize(at + w.bytes.size(), '\0');
      bytes.replace(at, w.bytes.size(), w.bytes);
    }
    if (!put_record(shadow_, name, record.substr(0, head + 1) + bytes)) note_error(shadow_, "a file record");
  }
  unsynced_.clear();
}

// ------------------------------------------------------- names at once

void PowerCutHost::names_changed_in(int dir_fd) {
  // Unless names land at once, a change of names becomes durable only through a later sync of
  // names or of everything.
  if (!names_at_once_) return;
  if (dir_fd < 0) {
    std::lock_guard<std::mutex> hold(mutex_);
    note_error(shadow_, "a change of names in a folder of unknown identity");
    return;
  }
  record_names(dir_fd);
}

void PowerCutHost::names_changed_at(std::string_view path) {
  if (!names_at_once_) return;
  std::string p;
  // Asks the wrapped host directly, so finding the folder is not counted and does not move the
  // cut.
  if (target_.host_path(path, &p) != HostError::ok) {
    std::lock_guard<std::mutex> hold(mutex_);
    note_error(shadow_, "a changed name without its host path");
    return;
  }
  const size_t cut = p.find_last_of('/');
  const std::string folder = cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : p.substr(0, cut);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // If the folder could not be opened, dir is -1 and names_changed_in notes the error.
  names_changed_in(dir);
  if (dir >= 0) ::close(dir);
}

// ------------------------------------------------------- counted host calls

int PowerCutHost::pin_of(std::string_view path) {
  std::string p;
  // A result of -1 does not fail the open that asked; the new handle just has no identity, which
  // shows at its first sync.
  if (target_.host_path(path, &p) != HostError::ok) return -1;
  const int fd = identity_of(p);
  return fd >= 0 ? keep_pin(fd) : -1;
}

HostError PowerCutHost::open(std::string_view path, unsigned flags, File* out) {
  next_call("open");
  File inner;
  if (HostError e = target_.open(path, flags, &inner); e != HostError::ok) return e;
  *out = File(std::make_unique<CutFile>(*this, std::move(inner), pin_of(path)));
  // Comes after the file exists, so that the recorded names include it.
  if (flags & kOpenCreate) names_changed_at(path);
  return HostError::ok;
}

HostError PowerCutHost::stat(std::string_view path, FileInfo* out) {
  next_call("stat");
  return target_.stat(path, out);
}

HostError PowerCutHost::set_attributes(std::string_view path, uint8_t a) {
  next_call("set_attributes");
  return target_.set_attributes(path, a);
}

HostError PowerCutHost::remove(std::string_view path) {
  next_call("remove");
  if (std::string p; target_.host_path(path, &p) == HostError::ok) keep_removed_path(p);
  const HostError e = target_.remove(path);
  if (e == HostError::ok) names_changed_at(path);
  return e;
}

HostError PowerCutHost::remove_lock_file(std::string_view path) {
  // Counted under the same name as remove, so the cut record does not tell the two apart.
  next_call("remove");
  if (std::string p; target_.host_path(path, &p) == HostError::ok) keep_removed_path(p);
  const HostError e = target_.remove_lock_file(path);
  if (e == HostError::ok) names_changed_at(path);
  return e;
}

HostError PowerCutHost::rename(std::string_view from, std::string_view to) {
  next_call("rename");
  if (std::string p; target_.host_path(to, &p) == HostError::ok) keep_removed_path(p);
  const HostError e = target_.rename(from, to);
  if (e == HostError::ok) {
    // A path rename may touch two folders, so both are recorded; within one folder the same record
    // is written twice.
    names_changed_at(from);
    names_changed_at(to);
  }
  return e;
}

HostError PowerCutHost::make_dir(std::string_view path) {
  next_call("make_dir");
  const HostError e = target_.make_dir(path);
  if (e == HostError::ok) names_changed_at(path);
  return e;
}

HostError PowerCutHost::remove_dir(std::string_view path) {
  next_call("remove_dir");
  // A folder cannot be given a second link, so it is only pinned. The pin keeps its inode number
  // from passing to a new folder, whose names would overwrite this one's record.
  if (std::string p; target_.host_path(path, &p) == HostError::ok) pin_path(p);
  const HostError e = target_.remove_dir(path);
  if (e == HostError::ok) names_changed_at(path);
  return e;
}

HostError PowerCutHost::open_folder(std::string_view path, Folder* out) {
  next_call("open_folder");
  Folder inner;
  if (HostError e = target_.open_folder(path, &inner); e != HostError::ok) return e;
  *out = Folder(std::make_unique<CutFolder>(*this, std::move(inner), pin_of(path)));
  return HostError::ok;
}

HostError PowerCutHost::find(std::string_view pattern, uint8_t mask, std::vector<DirEntry>* out) {
  next_call("find");
  return target_.find(pattern, mask, out);
}

HostError PowerCutHost::unique_name(std::string_view dir, std::string_view templ, std::string* name) {
  next_call("unique_name");
  return target_.unique_name(dir, templ, name);
}

void PowerCutHost::write_console(ConsoleStream s, std::string_view text) {
  // Not counted: output to the console neither moves the cut nor can be its place.
  if (!quiet_) target_.write_console(s, text);
}

Memory PowerCutHost::allocate(size_t bytes) {
  next_call("allocate");
  return target_.allocate(bytes);
}

// ---------------------------------------------------------------- afterwards

std::optional<CutPoint> read_cut_point(const std::string& shadow) {
  std::string text;
  // No record means that no cut was reached in the run, for example because n was greater than the
  // number of calls made.
  if (!read_path(shadow + "/cut", &text)) return std::nullopt;
  CutPoint point;
  long long call = 0;
  int torn = 0, used = 0;
  // For "12 1 write" used becomes 5, so the rest from there is the name of the call, with its line
  // break still to be taken off.
  if (std::sscanf(text.c_str(), "%lld %d %n", &call, &torn, &used) != 2) return std::nullopt;
  point.call = call;
  point.torn = torn != 0;
  point.what = text.substr(static_cast<size_t>(used));
  while (!point.what.empty() && point.what.back() == '\n') point.what.pop_back();
  return point;
}

namespace {

// Rebuilds a tree from the shadow's records, working down from the root. note_files must run
// before folder, which moves and removes names and so would hide where the files stood. The first
// failure ends the work and leaves the tree half restored.
class Restorer {
 public:
  explicit Restorer(const std::string& shadow) : shadow_(shadow) {}

  bool folder(const std::string& path, const Key& key, int depth) {
    // The key stays in visiting_ while the folders below are worked on, so a folder that turns up
    // inside itself is refused.
    if (depth > 64 || !visiting_.insert(key).second) return false;  // a cycle: no record makes one
    std::map<std::string, Name> want;
    std::string text;
    // A folder without a record has no durable names, so its files and folders go. A record that
    // is there but cannot be parsed is a failure instead.
    if (read_path(shadow_ + "/d-" + key_text(key), &text) && !parse_names(text, &want)) return false;
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0) return false;
    std::map<std::string, Name> have;
    const bool listed = folder_names(dir, &have);
    ::close(dir);
    if (!listed) return false;
    // Names that are not durable go; what is left alone is neither a file
    // nor a folder (the store makes none) unless a durable name needs it.
    for (const auto& [name, n] : have) {
      auto w = want.find(name);
      // A durable name stays if what stands there has the same kind, or if the record says o. A
      // file where a folder is wanted goes. A name that is not durable stays only if it is of kind
      // o.
      const bool keep = w != want.end() ? (w->second.kind == n.kind || w->second.kind == 'o') : n.kind == 'o';
      // The order matters: a plain file is first moved aside, and only what set_aside turns down
      // is deleted.
      if (!keep && !set_aside(path + "/" + name, n) && !remove_all(path + "/" + name)) return false;
    }
    for (const auto& [name, n] : want) {
      const std::string at = path + "/" + name;
      if (n.kind == 'f' && !file(at, n)) return false;
      if (n.kind == 'd') {
        struct stat st;
        // A folder already in place is used again; one that is missing is made new and gets a new
        // inode, while its record is still found by the old key.
        if (::lstat(at.c_str(), &st) != 0 && ::mkdir(at.c_str(), 0700) != 0) return false;
        ::chmod(at.c_str(), 0700);
        if (!folder(at, n.key, depth + 1)) return false;
        // The recorded mode comes last: a folder without its write bit would refuse the changes
        // made inside it.
        if (::chmod(at.c_str(), n.mode) != 0) return false;
      }
    }
    visiting_.erase(key);
    return true;
  }

 private:
  // A file under a name that is not durable, which a durable name elsewhere
  // may still need (a file moved into a folder whose names were not synced
  // since): kept aside by its identity, so that the durable name gets the
  // very file back, as a power cut leaves it. false: it was not kept.
  bool set_aside(const std::string& at, const Name& n) {
    if (n.kind != 'f') return false;
    const std::string aside = shadow_ + "/aside";
    if (::mkdir(aside.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // A rename keeps the inode but works only within one file system. Across two it fails, the
    // caller deletes the file, and its durable name gets a new file with the recorded bytes.
    return ::rename(at.c_str(), (aside + "/" + key_text(n.key)).c_str()) == 0;
  }

  // The durable bytes and mode of the file under its name; a file whose
  // bytes were never recorded is empty.
  bool file(const std::string& at, const Name& n) {
    std::string record;
    std::string bytes;
    // The mode from the folder record is the fallback; a file record brings its own, which is the
    // one last synced.
    unsigned mode = n.mode;
    if (read_path(shadow_ + "/f-" + key_text(n.key), &record)) {
      const size_t line = record.find('\n');
      if (line == std::string::npos || std::sscanf(record.c_str(), "%o", &mode) != 1) return false;
      bytes = record.substr(line + 1);
    }
    // A file that already holds it stays as it is.
    struct stat st;
    std::string now;
    if (::lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == mode &&
        static_cast<size_t>(st.st_size) == bytes.size() && read_path(at, &now) && now == bytes)
      return true;
    // The very file the record names is put back in place, as a power cut
    // leaves it: it keeps its identity (a journal checks it), also when it
    // stood under a name that was not durable. Another file under the name
    // gives way to a new one with the durable bytes.
    const std::string kept = shadow_ + "/aside/" + key_text(n.key);
    // Whatever file stands under the durable name is replaced by this rename.
    if (::lstat(kept.c_str(), &st) == 0 && ::rename(kept.c_str(), at.c_str()) != 0) return false;
    // A file removed (or renamed over) since its name was last durable
    // comes back itself.
    const std::string removed = shadow_ + "/kept/" + key_text(n.key);
    if (::lstat(removed.c_str(), &st) == 0 && key_of(st).dev == n.key.dev && key_of(st).ino == n.key.ino &&
        !found_.count(n.key)) {
      if (::unlink(at.c_str()) != 0 && errno != ENOENT) return false;
      if (::rename(removed.c_str(), at.c_str()) != 0) return false;
      // Remembered so that another durable name of this file becomes a link to it in the step
      // below.
      found_.emplace(n.key, at);
    }
    // A file moved between two folders whose names were both recorded, one
    // before the move and one after, has a durable name in each: both name
    // the one file (a second link to it), never a copy of it.
    if (const auto other = found_.find(n.key); other != found_.end() && other->second != at) {
      // found_ was mostly filled before the restore began, and the path may have been emptied or
      // reused since. So the file there is checked again, and a name that already leads to the
      // right file is left alone.
      struct stat there;
      if (::lstat(other->second.c_str(), &there) == 0 && key_of(there).dev == n.key.dev &&
          key_of(there).ino == n.key.ino && !(::lstat(at.c_str(), &st) == 0 && key_of(st).ino == n.key.ino &&
                                              key_of(st).dev == n.key.dev)) {
        if (::unlink(at.c_str()) != 0 && errno != ENOENT) return false;
        if (::link(other->second.c_str(), at.c_str()) != 0) return false;
      }
    }
    const bool same_file = ::lstat(at.c_str(), &st) == 0 && S_ISREG(st.st_mode) && key_of(st).dev == n.key.dev &&
                           key_of(st).ino == n.key.ino;
    int fd = -1;
    if (same_file) {
      // Emptied and rewritten in place, which keeps the inode. If the file's mode forbids writing,
      // it is opened up to 0600 and tried once more; fchmod below sets the mode that counts.
      fd = ::open(at.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0 && errno == EACCES && ::chmod(at.c_str(), 0600) == 0)
        fd = ::open(at.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } else {
      // A different file under the name must not be written through, as it may have other names;
      // it loses this one and a new file is made.
      if (::unlink(at.c_str()) != 0 && errno != ENOENT) return false;
      fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes.data(), bytes.size());
    // Set after the bytes, and through fchmod because the umask would trim a mode given to open.
    // It runs even when the write failed, and the result stays false then.
    ok = ::fchmod(fd, mode) == 0 && ok;
    return ::close(fd) == 0 && ok;
  }

  static bool remove_all(const std::string& at) {
    std::error_code ec;
    // Folders get their owner's bits back first, so that their names can go.
    for (auto it = std::filesystem::recursive_directory_iterator(at, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    // The walk also ends with an error when `at` is a plain file; that says nothing about the
    // removal and is dropped.
    ec.clear();
    // The walk covers what lies below `at` but not `at` itself, so its bits are added here.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(at, ec)))
      std::filesystem::permissions(at, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(at, ec);
    return !ec;
  }

  // A reference: the string given to the constructor must outlive the restorer.
  const std::string& shadow_;
  std::set<Key> visiting_;

 public:
  // Every plain file of the tree as the cut left it, by its identity.
  void note_files(const std::string& tree) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      struct stat st;
      // A file with several names is kept with the first one met, since emplace does not replace
      // an entry.
      if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) found_.emplace(key_of(st), it->path().string());
    }
  }

 private:
  // Where each known file can be found, by identity. file() uses it to link a second durable name
  // to the same file, and adds to it when a kept file comes back.
  std::map<Key, std::string> found_;
};

}  // namespace

// Runs after the cut, in a process that is still alive. A noted error gives io_error, a missing
// root record or tree not_found, and a step that fails on the way io_error.
HostError restore_durable_state(const std::string& tree, const std::string& shadow) {
  if (std::filesystem::exists(shadow + "/error")) return HostError::io_error;
  std::string text;
  unsigned long long dev = 0, ino = 0;
  if (!read_path(shadow + "/root", &text) || std::sscanf(text.c_str(), "%llu %llu", &dev, &ino) != 2)
    return HostError::not_found;
  struct stat st;
  if (::stat(tree.c_str(), &st) != 0) return HostError::not_found;
  Restorer restorer(shadow);
  restorer.note_files(tree);
  // The key comes from the root record, not from the tree as it stands, because the folder records
  // were named by it.
  const bool restored = restorer.folder(tree, Key{dev, ino}, 0);
  // What was set aside or kept and no durable name took back is gone: a
  // kept link left in the shadow would give a file of the tree a second name.
  std::error_code ec;
  std::filesystem::remove_all(shadow + "/aside", ec);
  if (!ec) std::filesystem::remove_all(shadow + "/kept", ec);
  // Cleaning up the shadow counts as part of the work: if it fails, the answer is io_error even
  // though the tree was restored.
  return restored && !ec ? HostError::ok : HostError::io_error;
}

}  // namespace zarn
