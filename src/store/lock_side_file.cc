/*
 * Turns the record of a lock's holder into text and back, and judges from it whether that holder
 * still runs. read_lock_details gathers the lock file, its identity and the side file, and hands
 * the side file on only when it matches the lock. judge_holder then asks the host about the
 * process when it belongs to this boot and pid namespace, and otherwise falls back on the
 * heartbeat's age. That age is measured beforehand with a probe file in the group folder and
 * passed in.
 */
#include "store/lock_side_file.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/text_helpers.h"
#include "store/group_lock.h"

namespace zarn {
namespace {

constexpr const char* kSideFileHead = "ZLH1\n";
// Must agree with the modulus in heartbeat_line: twelve digits hold counts up to 999999999999.
constexpr int kHeartbeatDigits = 12;

// A value on one line: control characters, "%" and DEL as %XX, so that a
// host or user name of any bytes comes back as it was.
std::string escaped(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    // A raw line feed would end the field early, and a bare "%" would be read back as an escape:
    // "a%b" is stored as "a%25b". Bytes from 0x80 up pass unchanged.
    if (b < 0x20 || b == 0x7f || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> unescaped(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    // Two digits must follow the sign: for "%4" i + 2 equals the size and the whole value is
    // refused, while "%41" just fits and gives "A".
    if (i + 2 >= value.size()) return std::nullopt;
    const int hi = hex_digit(value[i + 1]), lo = hex_digit(value[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Takes plain decimal digits alone; an empty text, a sign or a space gives nothing.
std::optional<uint64_t> number_of(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::string line(const char* key, std::string_view value) { return std::string(key) + "=" + escaped(value) + "\n"; }
std::string line(const char* key, uint64_t value) { return std::string(key) + "=" + std::to_string(value) + "\n"; }

// The body before the heartbeat line.
std::string body_of(const LockSideFile& s) {
  // The length of this text is the heartbeat's offset, so every field has to stay before the
  // heartbeat line and be built the same way each time.
  std::string t = kSideFileHead;
  t += line("lock-inode", s.lock_inode);
  t += line("lock-identity", s.lock_identity);
  // Two whole numbers with a dot between them, not a decimal fraction: second 100 and 5 ns give
  // "100.5", and parse reads the 5 back as 5 ns.
  t += line("lock-time", std::to_string(s.lock_time_sec) + "." + std::to_string(s.lock_time_nsec));
  t += line("host", s.host);
  t += line("boot-id", s.boot_id);
  t += line("pid-namespace", s.pid_namespace);
  // A negative number cast as it is would become a huge one, which parse refuses; 0 keeps the file
  // readable.
  t += line("pid", static_cast<uint64_t>(s.pid < 0 ? 0 : s.pid));
  t += line("start-time", s.start_time);
  t += line("program", s.program);
  t += line("user", s.user);
  t += line("instance", s.instance);
  return t;
}

// The lock's name as it stands in the folder: as this system makes it, or
// as a DOS program does; empty when neither is there.
HostError lock_name_in(Folder& folder, std::string* name, FileInfo* info) {
  for (const char* spelling : {"lock.xxx", "LOCK.XXX"}) {
    const HostError e = folder.stat(spelling, info);
    if (e == HostError::ok) {
      *name = spelling;
      return e;
    }
    // Only not_found leads on to the other spelling. Any other error ends the search, so that a
    // folder that cannot be examined is not taken for one without a lock.
    if (e != HostError::not_found) return e;
  }
  name->clear();
  return HostError::ok;
}

// A small file of the folder, read whole through a no-link, plain-file
// open; info: what the open file says of itself (a file server's fresh
// answer, not a cached look at the name).
HostError read_small(Folder& folder, const std::string& name, size_t most, std::string* text, FileInfo* info) {
  File file;
  if (const HostError e = folder.open(name, kOpenRead | kOpenInSharedFolder | kOpenNoWait, &file); e != HostError::ok)
    return e;
  if (info) {
    if (const HostError e = file.info(info); e != HostError::ok) return e;
  }
  std::vector<char> bytes(most);
  // A file longer than the room comes back cut off without an error; for a side file, parse then
  // has to notice the missing end.
  const int64_t n = file.read_at(0, bytes.data(), bytes.size());
  if (n < 0) return HostError::io_error;
  text->assign(bytes.data(), static_cast<size_t>(n));
  return HostError::ok;
}

}  // namespace

bool is_lock_side_file_name(std::string_view name) { return lower_case(name) == kLockSideFileName; }

std::string LockSideFile::heartbeat_line(uint64_t count) {
  char text[40];
  // The count wraps at the width, so the line is 23 bytes for any count and overwrites the old one
  // exactly: 7 gives "heartbeat=000000000007".
  std::snprintf(text, sizeof text, "heartbeat=%0*llu\n", kHeartbeatDigits,
                static_cast<unsigned long long>(count % 1000000000000ull));
  return text;
}

std::string LockSideFile::encode() const { return body_of(*this) + heartbeat_line(heartbeat); }

// Holds only for the field values the file was encoded with: a longer host or program name set
// since then would move the offset away from the line on disk.
size_t LockSideFile::heartbeat_offset() const { return body_of(*this).size(); }

std::optional<LockSideFile> LockSideFile::parse(std::string_view text) {
  if (text.substr(0, 5) != kSideFileHead) return std::nullopt;
  text.remove_prefix(5);
  LockSideFile s;
  int seen = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view l = text.substr(0, end);
    text.remove_prefix(end + 1);
    // The first "=" divides the line, so a value may hold further ones unescaped.
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = l.substr(0, eq);
    const std::optional<std::string> value = unescaped(l.substr(eq + 1));
    if (!value) return std::nullopt;
    auto number = [&](uint64_t* out) {
      const auto v = number_of(*value);
      if (v) *out = *v;
      return v.has_value();
    };
    bool ok = true;
    if (key == "lock-inode") ok = number(&s.lock_inode);
    else if (key == "lock-identity") s.lock_identity = *value;
    else if (key == "lock-time") {
      const size_t dot = value->find('.');
      const auto sec = number_of(std::string_view(*value).substr(0, dot));
      // Without a dot the seconds take the whole value and the nanoseconds are nothing, which
      // refuses the file.
      const auto nsec = dot == std::string::npos ? std::nullopt : number_of(std::string_view(*value).substr(dot + 1));
      ok = sec && nsec;
      if (ok) {
        s.lock_time_sec = static_cast<int64_t>(*sec);
        s.lock_time_nsec = static_cast<int64_t>(*nsec);
      }
    } else if (key == "host") s.host = *value;
    else if (key == "boot-id") s.boot_id = *value;
    else if (key == "pid-namespace") ok = number(&s.pid_namespace);
    else if (key == "pid") {
      uint64_t pid = 0;
      // The bound keeps the number within a positive 32-bit process id.
      ok = number(&pid) && pid <= 0x7fffffffull;
      s.pid = static_cast<int64_t>(pid);
    } else if (key == "start-time") ok = number(&s.start_time);
    else if (key == "program") s.program = *value;
    else if (key == "user") s.user = *value;
    else if (key == "instance") s.instance = *value;
    else if (key == "heartbeat") ok = number(&s.heartbeat);
    else continue;  // a field of a later form
    if (!ok) return std::nullopt;
    ++seen;
  }
  // encode writes twelve known fields. A file cut off exactly at a line end passes the check
  // above, but without its heartbeat it comes to eleven and is refused here. Unknown keys are not
  // counted, so extra fields do no harm.
  if (seen < 12 || s.instance.size() != 32) return std::nullopt;
  return s;
}

bool side_file_names_instance(std::string_view text, std::string_view instance) {
  // The line feeds on both sides make this match a whole line: neither a longer instance nor the
  // same words inside another value count, since escaped values hold no line feed.
  const std::string want = "\ninstance=" + std::string(instance) + "\n";
  return !instance.empty() && text.find(want) != std::string_view::npos;
}

const char* holder_state_word(HolderState state) {
  switch (state) {
    case HolderState::live: return "live";
    case HolderState::dead: return "dead";
    case HolderState::unknown: break;
  }
  return "unknown";
}

Status read_lock_details(const StoreTarget& group, LockDetails* out) {
  *out = LockDetails{};
  Folder folder;
  // A missing folder is an answer, not a failure: lock_present stays false.
  if (const HostError e = host().open_folder(group.folder(), &folder); e != HostError::ok)
    return e == HostError::not_found ? Status::ok : Status::open_failed;
  std::string name;
  if (lock_name_in(folder, &name, &out->lock) != HostError::ok) return Status::open_failed;
  if (name.empty()) return Status::ok;
  out->lock_present = true;
  NameFacts facts;
  // When the name cannot be examined, held stays empty, which is different from false.
  if (host().examine_name(group.folder() + "\\" + name, &facts) == HostError::ok) out->held = facts.held;
  // The identity as the holder wrote it, up to its terminator.
  std::string identity;
  if (out->lock.is_regular && read_small(folder, name, kLockIdentityRoom + 1, &identity, nullptr) == HostError::ok)
    out->identity = identity.substr(0, identity.find('\0'));

  std::string text;
  FileInfo side_info;
  const HostError read = read_small(folder, kLockSideFileName, kLargestSideFile, &text, &side_info);
  // From here on a side file that is missing, unreadable, damaged or another lock's still gives
  // Status::ok; the reason goes to no_details and side stays empty.
  if (read == HostError::not_found) {
    out->no_details = "a lock without details: an older program?";
    return Status::ok;
  }
  if (read != HostError::ok) {
    out->no_details = std::string("its side file ") + kLockSideFileName + " cannot be read: " + host_error_text(read);
    return Status::ok;
  }
  std::optional<LockSideFile> side = LockSideFile::parse(text);
  if (!side) {
    out->no_details = std::string("its side file ") + kLockSideFileName + " is damaged";
    return Status::ok;
  }
  // Where each client makes up its own file numbers (a CIFS client), the
  // holder's number of the lock file says nothing here, and its time may
  // come to the two clients at other precisions: the identity and the
  // second of the time are what both see.
  MountFacts mount;
  // When the mount cannot be found, the numbers count as shared, which asks for the stricter
  // match.
  const bool numbers_shared = folder.mount_facts(&mount) != HostError::ok || inodes_from_server(mount);
  // With shared numbers a side file with 100 s and 5 ns does not match a lock seen at 100 s and 0
  // ns; without them it does, if the identity agrees.
  const bool same_lock =
      side->lock_identity == out->identity && side->lock_time_sec == out->lock.modified_sec &&
      (!numbers_shared || (side->lock_inode == out->lock.inode && side->lock_time_nsec == out->lock.modified_nsec));
  if (!same_lock) {
    out->no_details = "stale side file (it tells of another lock file)";
    return Status::ok;
  }
  out->side = std::move(side);
  out->side_info = side_info;
  return Status::ok;
}

HolderVerdict judge_holder(const LockDetails& details, std::optional<int64_t> age) {
  if (!details.side) return {HolderState::unknown, details.no_details};
  const LockSideFile& s = *details.side;
  ProcessFacts me;
  // The result is dropped because the checks below look at the fields themselves: an empty boot id
  // or a namespace of 0 leads to elsewhere.
  static_cast<void>(host().process_facts(&me));
  // Another machine (or this one since a restart, or a clone with the same
  // host name): its processes cannot be asked about here.
  auto elsewhere = [&](const std::string& where) -> HolderVerdict {
    // An age of 60 is still live and 61 is unknown. A negative age, from a side file written after
    // the probe, counts as fresh and is shown as 0.
    if (age && *age <= kHeartbeatFreshSeconds)
      return {HolderState::live, where + "; its heartbeat is " + std::to_string(*age < 0 ? 0 : *age) + " s old"};
    if (age) return {HolderState::unknown, where + "; its heartbeat is " + std::to_string(*age) + " s old"};
    return {HolderState::unknown, where};
  };
  // The order matters: a process number means something only within one boot and one pid
  // namespace, so both must be known and equal before the host is asked about the process.
  if (s.boot_id.empty() || me.boot_id.empty()) return elsewhere("the boot id cannot be compared");
  if (s.boot_id != me.boot_id) return elsewhere("another machine or boot (boot id " + s.boot_id + ")");
  if (s.pid_namespace == 0 || me.pid_namespace == 0) return elsewhere("the pid namespace cannot be compared");
  if (s.pid_namespace != me.pid_namespace) return elsewhere("another pid namespace (a container?)");
  std::string why;
  const std::string pid = std::to_string(s.pid);
  // The start time goes along with the number, so that a later program given the same number is
  // not taken for the holder.
  switch (host().process_presence(s.pid, s.start_time, &why)) {
    case ProcessPresence::running: return {HolderState::live, "process " + pid + " runs"};
    case ProcessPresence::gone: return {HolderState::dead, "process " + pid + " is gone"};
    case ProcessPresence::other_process:
      return {HolderState::dead, "process " + pid + " is gone (the number is another program's now)"};
    case ProcessPresence::unknown: break;
  }
  return {HolderState::unknown, why};
}

std::optional<int64_t> heartbeat_age(const StoreTarget& group, const FileInfo& side, std::string* why) {
  return age_on_file_system(group, side, why);
}

std::optional<int64_t> age_on_file_system(const StoreTarget& group, const FileInfo& side, std::string* why) {
  why->clear();
  Folder folder;
  if (const HostError e = host().open_folder(group.folder(), &folder); e != HostError::ok) {
    *why = host_error_text(e);
    return std::nullopt;
  }
  std::string name;
  if (const HostError e = host().unique_name(group.folder(), "fnXXXXXX", &name); e != HostError::ok) {
    *why = host_error_text(e);
    return std::nullopt;
  }
  File probe;
  // An exclusive create makes sure that the probe is new and its time is that of this moment, not
  // an older file's.
  const unsigned flags = kOpenWrite | kOpenCreate | kOpenExclusive | kOpenNoOthers | kOpenNoLink;
  const HostError made = folder.open(name, flags, &probe);
  if (made != HostError::ok) {
    *why = std::string("no probe file can be made in the group folder: ") + host_error_text(made);
    return std::nullopt;
  }
  // Set up only once the probe is made, and before the returns below, so that a failure there does
  // not leave it behind.
  MadeInFolder gone(folder, name);
  FileInfo now;
  const HostError asked = probe.info(&now);
  probe.close();
  if (asked != HostError::ok || now.modified_sec == 0) {
    *why = "the probe file's time cannot be had";
    return std::nullopt;
  }
  // Both times come from the group folder's file system, so this machine's clock plays no part. A
  // probe at 1000 and a side file at 940 give 60; a side file at 1003 gives -3.
  return now.modified_sec - side.modified_sec;
}

}  // namespace zarn
