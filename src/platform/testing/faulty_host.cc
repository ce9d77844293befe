#include "platform/testing/faulty_host.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos_path.h"

namespace zarn {
namespace {

// An empty part matches nothing, so a fault with no name chosen touches no file; find alone would
// report an empty part as present in every name.
bool contains(std::string_view text, const std::string& part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// A file of the faulty host: every call is counted and may be made to fail.
// A failing close loses what was written through the handle, as a close
// whose data never reached the disk would: the file is put back as it was
// when it was opened.
class FaultyFile : public FileImpl {
 public:
  // `path`: the path or folder name it was opened under, for the faults
  // that the host chooses by name.
  FaultyFile(FaultyHost& owner, File inner, bool short_writes, std::string_view path)
      : owner_(owner),
        inner_(std::move(inner)),
        short_writes_(short_writes),
        failing_close_(contains(path, owner.fail_close_part())),
        cut_(contains(path, owner.cut_part())),
        write_fault_(contains(path, owner.write_fault_part())) {
    // Asked of the inner file directly, so that opening a file adds no length call to the host's
    // count.
    opened_length_ = inner_.length();
  }

  int64_t read(void* buffer, size_t count) override {
    if (owner_.next_call_fails("read")) return -1;
    if (const int64_t end = cut_end(); end >= 0) {
      const int64_t at = inner_.tell();
      if (at < 0) return -1;
      count = clipped(at, count, end);
    }
    return inner_.read(buffer, count);
  }
  int64_t write(const void* buffer, size_t count) override {
    int64_t at = inner_.tell();
    if (at >= 0) remember(at, count);
    if (const Wrong how = wrong_write("write", at, count); how != Wrong::no)
      return write_wrongly(how, count, [&](size_t n) { return inner_.write(buffer, n); });
    return inner_.write(buffer, count);
  }
  // A shortened write reports what a full disk reports.
  std::string write_error_text() override {
    std::string text = inner_.write_error_text();
    return text.empty() && shortened_ ? std::strerror(ENOSPC) : text;
  }
  int64_t read_at(int64_t offset, void* buffer, size_t count) override {
    if (owner_.next_call_fails("read_at")) return -1;
    if (const int64_t end = cut_end(); end >= 0) count = clipped(offset, count, end);
    return inner_.read_at(offset, buffer, count);
  }
  int64_t write_at(int64_t offset, const void* buffer, size_t count) override {
    remember(offset, count);
    if (const Wrong how = wrong_write("write_at", offset, count); how != Wrong::no)
      return write_wrongly(how, count, [&](size_t n) { return inner_.write_at(offset, buffer, n); });
    return inner_.write_at(offset, buffer, count);
  }
  int64_t seek(int64_t offset, Whence whence) override {
    if (owner_.next_call_fails("seek")) return -1;
    return inner_.seek(offset, whence);
  }
  int64_t tell() override {
    if (owner_.next_call_fails("tell")) return -1;
    return inner_.tell();
  }
  int64_t length() override {
    if (owner_.next_call_fails("length")) return -1;
    const int64_t length = inner_.length();
    const int64_t end = cut_end();
    return end >= 0 && length > end ? end : length;
  }
  HostError truncate(int64_t length) override {
    if (owner_.next_call_fails("truncate")) return HostError::io_error;
    return inner_.truncate(length);
  }
  // A sync writes back as a close does: a file whose write-back fails
  // fails here too, and loses what was written.
  HostError sync() override {
    if (owner_.next_call_fails("sync")) return HostError::io_error;
    if (failing_close_) {
      lose_writes();
      return HostError::io_error;
    }
    // What a sync took, a later close cannot lose.
    const HostError e = inner_.sync();
    if (e == HostError::ok) {
      saved_.clear();
      opened_length_ = inner_.length();
    }
    return e;
  }
  HostError sync_data() override {
    if (owner_.next_call_fails("sync_data")) return HostError::io_error;
    if (failing_close_) {
      lose_writes();
      return HostError::io_error;
    }
    // What a sync took, a later close cannot lose.
    const HostError e = inner_.sync_data();
    if (e == HostError::ok) {
      saved_.clear();
      opened_length_ = inner_.length();
    }
    return e;
  }
  HostError set_attributes(uint8_t attributes) override {
    if (owner_.next_call_fails("set_attributes")) return HostError::io_error;
    return inner_.set_attributes(attributes);
  }
  HostError info(FileInfo* out) override {
    if (owner_.next_call_fails("info")) return HostError::io_error;
    return inner_.info(out);
  }
  // A failing one answers as a file server that dropped the lock does.
  HostError hold_again() override {
    if (owner_.next_call_fails("hold_again")) return HostError::io_fault;
    return inner_.hold_again();
  }
  HostError set_permissions(unsigned bits) override {
    if (owner_.next_call_fails("set_permissions")) return HostError::io_error;
    return inner_.set_permissions(bits);
  }
  int64_t copy_range_to(FileImpl& target, int64_t from_offset, int64_t to_offset, size_t count) override {
    auto* to = dynamic_cast<FaultyFile*>(&target);
    if (!to) return kCopyUnsupported;
    to->remember(to_offset, count);
    if (owner_.next_call_fails("copy_range_to")) return -1;
    if (owner_.host_copies_refused()) return kCopyUnsupported;
    if (const int64_t end = cut_end(); end >= 0) count = clipped(from_offset, count, end);
    // The target's faults hold for the bytes the host copies too.
    Wrong how = to->short_writes_ ? Wrong::shortened : Wrong::no;
    if (how == Wrong::no && to->reaches_write_fault(to_offset, count)) how = to->wrong_at_offset();
    if (how != Wrong::no) {
      return to->write_wrongly(how, count, [&](size_t n) {
        const int64_t copied = inner_.copy_range_to(to->inner_, from_offset, to_offset, n);
        return copied == kCopyUnsupported ? -1 : copied;
      });
    }
    return inner_.copy_range_to(to->inner_, from_offset, to_offset, count);
  }
  HostError close() override {
    // The file is closed either way; a failure loses the written bytes.
    bool fail = owner_.next_call_fails("close") || failing_close_;
    if (fail) lose_writes();
    HostError e = inner_.close();
    return fail ? HostError::io_error : e;
  }
  // As a close: a failing one loses what was written since the last one.
  HostError checkpoint() override {
    const bool fail = owner_.next_call_fails("checkpoint") || failing_close_;
    if (fail) {
      lose_writes();
      return HostError::io_error;
    }
    saved_.clear();
    opened_length_ = inner_.length();
    return inner_.checkpoint();
  }

 private:
  // One entry for each write or copy, oldest first in saved_. The bytes are empty when the region
  // lay wholly past the old end or could not be read.
  struct Saved {
    int64_t offset;
    std::vector<uint8_t> bytes;  // what the region held before (within the old length)
  };

  // Only bytes within the old length need saving, as the truncation in lose_writes removes the
  // rest. With an old length of 100, a write of 20 bytes at 90 saves the 10 bytes from 90 to 99.
  void remember(int64_t offset, size_t count) {
    if (offset < 0 || opened_length_ < 0) return;
    Saved s{offset, {}};
    if (offset < opened_length_) {
      size_t keep = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), opened_length_ - offset));
      s.bytes.resize(keep);
      int64_t got = inner_.impl()->read_at(offset, s.bytes.data(), keep);
      s.bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    saved_.push_back(std::move(s));
  }

  // Where this file ends while it is cut; -1 when it is whole.
  int64_t cut_end() const { return cut_ ? owner_.cut_length() : -1; }
  // With an end of 100, a read of 20 bytes at 90 is cut to 10, and one at 100 or beyond to 0,
  // which the reader sees as the end of the file.
  static size_t clipped(int64_t offset, size_t count, int64_t end) {
    if (offset >= end) return 0;
    return static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), end - offset));
  }
  // How a write of count bytes at `at` goes wrong, if it does: a chosen
  // call and every write of a short-writing file write one byte fewer than
  // asked, as on a full disk; one that reaches past the host's chosen
  // offset as the host says.
  enum class Wrong : uint8_t { no, shortened, failing };
  Wrong wrong_write(const char* what, int64_t at, size_t count) {
    // next_call_fails stands first so that the write is counted even when the file shortens all
    // its writes anyway.
    if (owner_.next_call_fails(what) || short_writes_) return Wrong::shortened;
    return reaches_write_fault(at, count) ? wrong_at_offset() : Wrong::no;
  }
  // With a fault from 4096, 10 bytes at 4090 reach it, while 6 bytes there end exactly at it and
  // pass. A negative position, as from a failed tell, triggers nothing.
  bool reaches_write_fault(int64_t at, size_t count) const {
    return write_fault_ && at >= 0 && at + static_cast<int64_t>(count) > owner_.write_fault_from();
  }
  Wrong wrong_at_offset() const {
    return owner_.write_fault() == FaultyHost::WriteFault::failing ? Wrong::failing : Wrong::shortened;
  }
  template <typename Write>
  int64_t write_wrongly(Wrong how, size_t count, Write write) {
    // Set for outright failures as well and not reset afterwards, so this handle goes on reporting
    // a full disk whenever the inner file has no error text of its own.
    shortened_ = true;
    if (count == 0 || how == Wrong::failing) return -1;
    // A request for 10 bytes writes and reports 9. The count is at least 1 here, because a zero
    // count has already failed and would wrap around in the subtraction.
    const int64_t n = write(count - 1);
    return n < 0 ? -1 : n;
  }

  void lose_writes() {
    if (opened_length_ < 0) return;
    // Newest first, so that where writes overlap the oldest saved bytes land last. If A was
    // overwritten by B and then by C, this puts back B and then A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      if (!it->bytes.empty()) inner_.impl()->write_at(it->offset, it->bytes.data(), it->bytes.size());
    // Cuts off what was written past the old end, for which no bytes were saved.
    inner_.impl()->truncate(opened_length_);
  }

  FaultyHost& owner_;
  File inner_;
  bool short_writes_;
  bool failing_close_;
  bool cut_;
  bool write_fault_;
  bool shortened_ = false;
  // Stays negative when the inner file cannot tell its length; then nothing is saved and nothing
  // is put back.
  int64_t opened_length_ = -1;
  std::vector<Saved> saved_;
};

// A folder of the faulty host: its calls are counted like the host's.
class FaultyFolder : public FolderImpl {
 public:
  // The name parts are copied when the folder is opened, so changing them on the host later does
  // not affect this folder.
  FaultyFolder(FaultyHost& owner, Folder inner, std::string fail_open_part, std::string short_write_part)
      : owner_(owner),
        inner_(std::move(inner)),
        fail_open_part_(std::move(fail_open_part)),
        short_write_part_(std::move(short_write_part)) {}

  HostError list(std::vector<FolderEntry>* out) override {
    if (owner_.next_call_fails("list")) {
      out->clear();
      return HostError::io_error;
    }
    return inner_.list(out);
  }
  HostError open(std::string_view name, unsigned flags, File* out) override;
  HostError stat(std::string_view name, FileInfo* out) override {
    if (owner_.next_call_fails("stat")) return HostError::io_error;
    return inner_.stat(name, out);
  }
  HostError remove(std::string_view name) override {
    if (owner_.next_call_fails("remove")) return HostError::io_error;
    if (owner_.refuses_removal_of(name)) return owner_.removal_refusal();
    return inner_.remove(name);
  }
  HostError remove_lock_file(std::string_view name) override {
    if (owner_.next_call_fails("remove")) return HostError::io_error;
    if (owner_.refuses_removal_of(name)) return owner_.removal_refusal();
    return inner_.remove_lock_file(name);
  }
  HostError rename(std::string_view from, std::string_view to) override {
    if (owner_.next_call_fails("rename")) return HostError::io_error;
    return inner_.rename(from, to);
  }
  HostError rename_new(std::string_view from, std::string_view to) override {
    if (owner_.next_call_fails("rename_new")) return HostError::io_error;
    return inner_.rename_new(from, to);
  }
  HostError link(std::string_view existing, std::string_view name) override {
    if (owner_.next_call_fails("link")) return HostError::io_error;
    if (owner_.links_refused()) return HostError::invalid;
    return inner_.link(existing, name);
  }
  HostError move_up_new(std::string_view name, std::string_view to) override {
    if (owner_.next_call_fails("move_up_new")) return HostError::io_error;
    return inner_.move_up_new(name, to);
  }
  HostError sync_parent_names() override {
    if (owner_.next_call_fails("sync_parent_names")) return HostError::io_error;
    return inner_.sync_parent_names();
  }
  HostError set_attributes(std::string_view name, uint8_t attributes) override {
    if (owner_.next_call_fails("set_attributes")) return HostError::io_error;
    return inner_.set_attributes(name, attributes);
  }
  HostError sync() override {
    if (owner_.next_call_fails("sync")) return HostError::io_error;
    return inner_.sync();
  }
  HostError sync_names() override {
    if (owner_.next_call_fails("sync_names")) return HostError::io_error;
    return inner_.sync_names();
  }
  HostError info(FileInfo* out) override {
    if (owner_.next_call_fails("info")) return HostError::io_error;
    return inner_.info(out);
  }
  HostError set_permissions(unsigned bits) override {
    if (owner_.next_call_fails("set_permissions")) return HostError::io_error;
    return inner_.set_permissions(bits);
  }
  HostError free_space(int64_t* bytes) override {
    if (owner_.next_call_fails("free_space")) return HostError::io_error;
    return inner_.free_space(bytes);
  }
  // Not counted: a read of the mount table, as the environment is.
  HostError mount_facts(MountFacts* out) override { return inner_.mount_facts(out); }
  std::string failure_text() override { return inner_.failure_text(); }

 private:
  FaultyHost& owner_;
  Folder inner_;
  std::string fail_open_part_;
  std::string short_write_part_;
};

}  // namespace

HostError FaultyFolder::open(std::string_view name, unsigned flags, File* out) {
  if (owner_.next_call_fails("open") || contains(name, fail_open_part_)) return HostError::access_denied;
  File inner;
  HostError e = inner_.open(name, flags, &inner);
  if (e != HostError::ok) return e;
  *out = File(std::make_unique<FaultyFile>(owner_, std::move(inner), contains(name, short_write_part_), name));
  // Reached only after a successful open, so a failed one cannot start the cut. Here the name is
  // the one within the folder, not a full path.
  owner_.opened(name);
  return HostError::ok;
}

// The variable only has to exist for tracing to start; its value is not looked at.
FaultyHost::FaultyHost(Host& target) : HostWrapper(target), trace_(std::getenv("ZARN_FAULTY_TRACE") != nullptr) {}
FaultyHost::~FaultyHost() = default;

// Counting starts again, so 1 means the very next call and 0 chooses none. The counts kept by name
// carry on.
void FaultyHost::fail_call(int64_t n) {
  calls_ = 0;
  fail_at_ = n;
  failed_ = false;
}

// Shares its counter with fail_call, so setting either restarts the count for both. After
// fail_call(5) and three calls, kill_at_call(4) ends the process at the fourth call from now,
// before the failure is due.
void FaultyHost::kill_at_call(int64_t n) {
  calls_ = 0;
  kill_at_ = n;
}

// Each counted operation asks this once, before it reaches the target. After fail_call(3) two
// calls pass, the third fails and the fourth passes again.
bool FaultyHost::next_call_fails(const char* what) {
  ++calls_;
  ++calls_by_name_[what];
  if (trace_) std::fprintf(stderr, "host call %lld: %s\n", static_cast<long long>(calls_), what);
  // SIGKILL cannot be caught, so no destructor or buffered output runs and the files stay as this
  // moment finds them. The call being counted has not reached the target yet.
  if (kill_at_ > 0 && calls_ == kill_at_) std::raise(SIGKILL);
  // Fails each call of that name for as long as the name is set, and leaves failed_ alone, which
  // records only the numbered failure.
  if (!fail_named_.empty() && fail_named_ == what) return true;
  if (fail_at_ > 0 && calls_ == fail_at_) {
    failed_ = true;
    return true;
  }
  return false;
}

HostError FaultyHost::open(std::string_view path, unsigned flags, File* out) {
  // The counter is asked first, so an open refused by its name is counted as well.
  if (next_call_fails("open") || contains(path, fail_open_part_)) return HostError::access_denied;
  File inner;
  HostError e = target_.open(path, flags, &inner);
  if (e != HostError::ok) return e;
  *out = File(std::make_unique<FaultyFile>(*this, std::move(inner), contains(path, short_write_part_), path));
  opened(path);
  return HostError::ok;
}

void FaultyHost::opened(std::string_view path) {
  // Only ever switches the cut on; opening further files does not end it.
  if (contains(path, cut_trigger_)) cut_now_ = true;
}

HostError FaultyHost::stat(std::string_view path, FileInfo* out) {
  if (next_call_fails("stat")) return HostError::io_error;
  return target_.stat(path, out);
}

HostError FaultyHost::set_attributes(std::string_view path, uint8_t a) {
  if (next_call_fails("set_attributes")) return HostError::io_error;
  return target_.set_attributes(path, a);
}

HostError FaultyHost::remove(std::string_view path) {
  if (next_call_fails("remove")) return HostError::io_error;
  if (refuses_removal_of(path)) return removal_refusal_;
  return target_.remove(path);
}

HostError FaultyHost::remove_lock_file(std::string_view path) {
  if (next_call_fails("remove")) return HostError::io_error;
  if (refuses_removal_of(path)) return removal_refusal_;
  return target_.remove_lock_file(path);
}

HostError FaultyHost::rename(std::string_view from, std::string_view to) {
  if (next_call_fails("rename")) return HostError::io_error;
  return target_.rename(from, to);
}

HostError FaultyHost::make_dir(std::string_view path) {
  if (next_call_fails("make_dir")) return HostError::io_error;
  return target_.make_dir(path);
}

HostError FaultyHost::remove_dir(std::string_view path) {
  if (next_call_fails("remove_dir")) return HostError::io_error;
  return target_.remove_dir(path);
}

HostError FaultyHost::open_folder(std::string_view path, Folder* out) {
  // The name parts chosen for failing opens are not applied to the folder itself, only to files
  // opened through it.
  if (next_call_fails("open_folder")) return HostError::io_error;
  Folder inner;
  HostError e = target_.open_folder(path, &inner);
  if (e != HostError::ok) return e;
  *out = Folder(std::make_unique<FaultyFolder>(*this, std::move(inner), fail_open_part_, short_write_part_));
  return HostError::ok;
}

HostError FaultyHost::find(std::string_view pattern, uint8_t mask, std::vector<DirEntry>* out) {
  if (next_call_fails("find")) {
    out->clear();
    return HostError::io_error;
  }
  return target_.find(pattern, mask, out);
}

HostError FaultyHost::unique_name(std::string_view dir, std::string_view templ, std::string* name) {
  if (next_call_fails("unique_name")) return HostError::io_error;
  return target_.unique_name(dir, templ, name);
}

DriveKind FaultyHost::drive_kind(char letter) {
  // Answered without counting, so asking for a drive's kind does not shift the number of the call
  // chosen to fail.
  if (drive_listed(network_drives_, letter)) return DriveKind::network;
  return target_.drive_kind(letter);
}

bool FaultyHost::global_code_page(int* cp) {
  // Three cases: nothing set asks the target, a set but empty choice reports that there is no code
  // page and leaves cp untouched, and a set value is returned.
  if (!code_page_set_) return target_.global_code_page(cp);
  if (!code_page_) return false;
  *cp = *code_page_;
  return true;
}

void FaultyHost::write_console(ConsoleStream s, std::string_view text) {
  // Captured text is kept here and does not reach the target's console.
  if (!capture_) return target_.write_console(s, text);
  (s == ConsoleStream::out ? out_ : err_).append(text);
}

Memory FaultyHost::allocate(size_t bytes) {
  // An empty Memory stands for the failure. Refused allocations are counted too, because the
  // counter is asked first.
  if (next_call_fails("allocate") || fail_allocations_) return Memory();
  return target_.allocate(bytes);
}

}  // namespace zarn
