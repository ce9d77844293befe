#include "store/file_copy.h"

#include <algorithm>

#include "store/group_session.h"
#include "store/store_access.h"
#include "store/store_target.h"

namespace zarn {

Status copy_bytes(File& source, File& target, uint32_t limit) {
  int64_t start = source.tell();
  Memory buffer = host().allocate(kCopyBufferSize);
  if (!buffer) return Status::no_memory;
  uint64_t total = 0;
  for (;;) {
    size_t want = kCopyChunk;
    if (limit != 0) {
      uint64_t left = limit - total;
      if (left < want) want = static_cast<size_t>(left);
      if (want == 0) break;
    }
    int64_t got = source.read(buffer.get(), want);
    // A read error ends the copy as a failure: nothing unread is written.
    if (got < 0) return Status::write_failed;
    if (got == 0) break;
    if (target.write(buffer.get(), static_cast<size_t>(got)) != got) return Status::write_failed;
    total += static_cast<uint64_t>(got);
  }
  if (limit != 0) {
    // The next block starts limit bytes on, even when the source ended first.
    if (start < 0 || source.seek(start + static_cast<int64_t>(limit), Whence::set) < 0) return Status::write_failed;
  }
  return Status::ok;
}

Status copy_exact_range(File& source, uint64_t from, File& target, uint64_t at, uint64_t count) {
  // The host copies at most this much per call, so that a count past what
  // the host's size type holds is asked for in parts.
  constexpr uint64_t kHostCopyStep = uint64_t{1} << 30;
  while (count > 0) {
    const uint64_t ask = std::min(count, kHostCopyStep);
    const int64_t n = source.copy_range_to(target, static_cast<int64_t>(from), static_cast<int64_t>(at),
                                           static_cast<size_t>(ask));
    if (n == FileImpl::kCopyUnsupported) break;
    if (n < 0 || static_cast<uint64_t>(n) > ask) return Status::write_failed;
    from += static_cast<uint64_t>(n);
    at += static_cast<uint64_t>(n);
    count -= static_cast<uint64_t>(n);
    // Short: the source ended, or the host stopped copying. The reads below
    // tell which; only the bytes they find count.
    if (static_cast<uint64_t>(n) < ask) break;
  }
  if (count == 0) return Status::ok;
  Memory buffer = host().allocate(kCopyBufferSize);
  if (!buffer) return Status::no_memory;
  while (count > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count, kCopyChunk));
    const int64_t got = source.read_at(static_cast<int64_t>(from), buffer.get(), want);
    // A read gives fewer bytes than asked only at the end of the source or
    // on an error: either way the copy is not whole, and nothing unread is
    // written.
    if (got != static_cast<int64_t>(want)) return Status::write_failed;
    if (target.write_at(static_cast<int64_t>(at), buffer.get(), want) != got) return Status::write_failed;
    from += want;
    at += want;
    count -= want;
  }
  return Status::ok;
}

Status copy_file_in(GroupSession& session, File& source, std::string_view name, int keep) {
  if (session.broken()) return Status::cannot_create;
  if (session.folder().find(name)) {
    if (keep == 1) return Status::cannot_create;
    if (remove_file_in(session, name) != Status::ok) return Status::cannot_create;
  }
  // The old library's copy of one file, made exclusively under its name
  // without a record, as that library's callers expect (see ARCHITECTURE.md).
  const FolderChanges changes = session.unjournaled(Unjournaled::path_copy);
  File target;
  if (changes.create(name, &target) != HostError::ok) return Status::cannot_create;
  const Status copied = copy_bytes(source, target, 0);
  const HostError closed = target.close();
  if (copied == Status::ok && closed == HostError::ok) return Status::ok;
  // Made by this copy, exclusively: the partial file is ours to remove.
  static_cast<void>(changes.remove(name));
  return Status::write_failed;
}

Status copy_store_file(std::string_view source_path, std::string_view target_path, int keep) {
  if (check_store_access(source_path, ACCESS_READ) != Status::ok) return Status::source_unreadable;
  File source;
  if (host().open(source_path, kOpenRead | kOpenInSharedFolder, &source) != HostError::ok) return Status::source_unreadable;
  if (!is_path_drive_writable(target_path)) return Status::drive_not_ready;
  const StorePathRoute route = route_store_path(target_path);
  if (route.unknown) return Status::cannot_create;
  if (const std::optional<GroupFile>& f = route.group_file) {
    return change_group_file(f->group, Status::cannot_create,
                             [&](GroupSession& session) { return copy_file_in(session, source, f->name, keep); });
  }
  // No group's file (the export's transfer file, a file outside the
  // store's groups): by its path.
  const bool exists = is_store_path_present(target_path) == true;
  if (exists && keep == 1) return Status::cannot_create;
  if (exists && remove_store_file(target_path) != Status::ok) return Status::cannot_create;
  File target;
  if (host().open(target_path, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive | kOpenInSharedFolder, &target) != HostError::ok)
    return Status::cannot_create;
  MadeAtPath made{std::string(target_path)};  // a copy that is not whole goes
  const Status copied = copy_bytes(source, target, 0);
  const HostError closed = target.close();
  if (copied != Status::ok || closed != HostError::ok) return Status::write_failed;
  made.keep();
  return Status::ok;
}

}  // namespace zarn
