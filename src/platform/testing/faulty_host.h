// Test doubles of the host layer.
//
// HostWrapper forwards every call to another host. FaultyHost counts every
// call it forwards (host calls and calls on the files it opened) and fails
// on demand, so that each failure row of the system can be reached:
//   fail_call(n)            the n-th counted call from now on fails
//   kill_at_call(n)         the process is killed (SIGKILL) instead of making
//                           the n-th counted call: a crash at that point
//   fail_opens_matching(s)  opens whose DOS path contains s fail
//   short_writes_matching(s) writes to files opened under such paths write
//                           one byte fewer than asked and report a full disk
//   cut_files_matching(s, n, t) files opened under such paths end at byte n
//                           once a file whose path holds t has been opened:
//                           a transfer file cut while it is copied
//   refuse_host_copies(true) the in-host copy is not offered: copies go
//                           through the program's buffer
//   fail_writes_matching(s, n, how) writes to such files that reach past
//                           byte n are short or fail
//   fail_allocations(true)  every allocation fails
//   set_network_drives("NM") these drive letters answer network
//   set_code_page(850) / set_code_page(std::nullopt)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <map>
#include <string>

#include "platform/host.h"

namespace zarn {

class HostWrapper : public Host {
 public:
  explicit HostWrapper(Host& target) : target_(target) {}

  HostError open(std::string_view path, unsigned flags, File* out) override { return target_.open(path, flags, out); }
  HostError stat(std::string_view path, FileInfo* out) override { return target_.stat(path, out); }
  HostError set_attributes(std::string_view path, uint8_t a) override { return target_.set_attributes(path, a); }
  HostError examine_name(std::string_view path, NameFacts* out) override { return target_.examine_name(path, out); }
  HostError remove(std::string_view path) override { return target_.remove(path); }
  HostError remove_lock_file(std::string_view path) override { return target_.remove_lock_file(path); }
  HostError rename(std::string_view from, std::string_view to) override { return target_.rename(from, to); }
  HostError make_dir(std::string_view path) override { return target_.make_dir(path); }
  HostError remove_dir(std::string_view path) override { return target_.remove_dir(path); }
  HostError open_folder(std::string_view path, Folder* out) override { return target_.open_folder(path, out); }
  HostError find(std::string_view pattern, uint8_t mask, std::vector<DirEntry>* out) override {
    return target_.find(pattern, mask, out);
  }
  HostError unique_name(std::string_view dir, std::string_view templ, std::string* name) override {
    return target_.unique_name(dir, templ, name);
  }
  char current_drive() override { return target_.current_drive(); }
  HostError drive_working_dir(char drive, std::string* dir) override { return target_.drive_working_dir(drive, dir); }
  HostError set_drive_working_dir(char drive, std::string_view dir) override {
    return target_.set_drive_working_dir(drive, dir);
  }
  DriveKind drive_kind(char letter) override { return target_.drive_kind(letter); }
  HostError host_path(std::string_view path, std::string* out) override { return target_.host_path(path, out); }
  std::string path_link_text(std::string_view path) override { return target_.path_link_text(path); }
  bool global_code_page(int* cp) override { return target_.global_code_page(cp); }
  std::string local_time_text() override { return target_.local_time_text(); }
  std::chrono::system_clock::time_point time_now() override { return target_.time_now(); }
  std::chrono::steady_clock::time_point steady_now() override { return target_.steady_now(); }
  std::optional<std::string> env(std::string_view name) override { return target_.env(name); }
  bool locale_is_utf8() override { return target_.locale_is_utf8(); }
  void write_console(ConsoleStream s, std::string_view text) override { target_.write_console(s, text); }
  bool is_terminal(ConsoleStream s) override { return target_.is_terminal(s); }
  void request_quit(int code) override { target_.request_quit(code); }
  HostError open_standard(StandardStream stream, File* out) override { return target_.open_standard(stream, out); }
  void pause(int milliseconds) override { target_.pause(milliseconds); }
  HostError modified_time_text(std::string_view path, std::string* out) override {
    return target_.modified_time_text(path, out);
  }
  Memory allocate(size_t bytes) override { return target_.allocate(bytes); }
  HostError process_facts(ProcessFacts* out) override { return target_.process_facts(out); }
  ProcessPresence process_presence(int64_t pid, uint64_t start_time, std::string* why) override {
    return target_.process_presence(pid, start_time, why);
  }
  HostError random_bytes(void* out, size_t count) override { return target_.random_bytes(out, count); }

 protected:
  Host& target_;
};

class FaultyHost : public HostWrapper {
 public:
  explicit FaultyHost(Host& target);
  ~FaultyHost() override;

  // Counting and failing the n-th call (1-based, counted from this call on;
  // 0 switches it off). Console output, the environment and the time text
  // are not counted: they cannot fail in a way the system sees.
  void fail_call(int64_t n);
  void kill_at_call(int64_t n);
  int64_t calls() const { return calls_; }
  // How many counted calls of that name were made ("sync_data", "sync_names").
  int64_t calls_of(const std::string& what) const {
    const auto it = calls_by_name_.find(what);
    return it == calls_by_name_.end() ? 0 : it->second;
  }
  bool failed() const { return failed_; }  // the chosen call was reached
  void reset_count() { calls_ = 0; }

  void fail_opens_matching(std::string part) { fail_open_part_ = std::move(part); }
  // Every call of that name fails ("move_up_new"); empty: none.
  void fail_calls_named(std::string what) { fail_named_ = std::move(what); }
  // Removals of names (or paths) that contain `part` are refused with `why`
  // (locked: another process holds the file open) and remove nothing.
  void refuse_removals_matching(std::string part, HostError why = HostError::locked) {
    refuse_remove_part_ = std::move(part);
    removal_refusal_ = why;
  }
  bool refuses_removal_of(std::string_view name) const {
    return !refuse_remove_part_.empty() && name.find(refuse_remove_part_) != std::string_view::npos;
  }
  HostError removal_refusal() const { return removal_refusal_; }
  void short_writes_matching(std::string part) { short_write_part_ = std::move(part); }
  // Closes of files opened under such paths fail and lose what was written
  // through them.
  void fail_closes_matching(std::string part) { fail_close_part_ = std::move(part); }
  const std::string& fail_close_part() const { return fail_close_part_; }
  // Files opened under paths that contain `part` end at `length` from the
  // moment a file whose path (or name in a folder) contains `when_opened`
  // is opened, at once when it is empty; handles already open see it too.
  // A read across that length gives the bytes before it, a read past it
  // none, the in-host copy stops there, and the length is that length.
  void cut_files_matching(std::string part, int64_t length, std::string when_opened = "") {
    cut_part_ = std::move(part);
    cut_length_ = length;
    cut_trigger_ = std::move(when_opened);
    cut_now_ = cut_trigger_.empty();
  }
  const std::string& cut_part() const { return cut_part_; }
  // The length files under the cut part have now; -1 while they are whole.
  int64_t cut_length() const { return cut_now_ ? cut_length_ : -1; }
  // Every hard link answers that the file system has none (invalid).
  void refuse_links(bool on) { refuse_links_ = on; }
  bool links_refused() const { return refuse_links_; }
  // Every in-host copy answers that it cannot copy (its call is counted).
  void refuse_host_copies(bool on) { refuse_host_copies_ = on; }
  bool host_copies_refused() const { return refuse_host_copies_; }
  // Writes to files opened under paths that contain `part` which reach past
  // byte `from` of the file go wrong: a shortened one writes one byte fewer
  // than asked and reports a full disk, a failing one writes nothing and
  // reports an error.
  enum class WriteFault : uint8_t { shortened, failing };
  void fail_writes_matching(std::string part, int64_t from, WriteFault how) {
    write_fault_part_ = std::move(part);
    write_fault_from_ = from;
    write_fault_ = how;
  }
  const std::string& write_fault_part() const { return write_fault_part_; }
  int64_t write_fault_from() const { return write_fault_from_; }
  WriteFault write_fault() const { return write_fault_; }
  // An open of `path` (or of a name in a folder) succeeded.
  void opened(std::string_view path);
  void fail_allocations(bool on) { fail_allocations_ = on; }
  void set_network_drives(std::string letters) { network_drives_ = std::move(letters); }
  void set_code_page(std::optional<int> cp) {
    code_page_set_ = true;
    code_page_ = cp;
  }

  // Captured console output (when capture_console(true)); else forwarded.
  void capture_console(bool on) { capture_ = on; }
  const std::string& console_out() const { return out_; }
  const std::string& console_err() const { return err_; }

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
  DriveKind drive_kind(char letter) override;
  bool global_code_page(int* cp) override;
  void write_console(ConsoleStream s, std::string_view text) override;
  Memory allocate(size_t bytes) override;

  // Used by the files this host opened: true when this call is to fail.
  bool next_call_fails(const char* what = "");
  // Prints each counted call with its number on the error stream.
  void trace(bool on) { trace_ = on; }

 private:
  int64_t calls_ = 0;
  std::map<std::string, int64_t> calls_by_name_;
  int64_t fail_at_ = 0;
  int64_t kill_at_ = 0;
  bool trace_ = false;
  std::string fail_named_;
  bool failed_ = false;
  std::string fail_open_part_;
  std::string short_write_part_;
  std::string fail_close_part_;
  std::string refuse_remove_part_;
  HostError removal_refusal_ = HostError::locked;
  std::string cut_part_;
  int64_t cut_length_ = -1;
  std::string cut_trigger_;
  bool cut_now_ = false;
  bool refuse_host_copies_ = false;
  bool refuse_links_ = false;
  std::string write_fault_part_;
  int64_t write_fault_from_ = 0;
  WriteFault write_fault_ = WriteFault::shortened;
  bool fail_allocations_ = false;
  std::string network_drives_;
  bool code_page_set_ = false;
  std::optional<int> code_page_;
  bool capture_ = false;
  std::string out_;
  std::string err_;
};

}  // namespace zarn
