#include "store/file_copy.h"

#include "store/store_access.h"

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

Status copy_store_file(std::string_view source_path, std::string_view target_path, int keep) {
  if (check_store_access(source_path, ACCESS_READ) != Status::ok) return Status::source_unreadable;
  File source;
  if (host().open(source_path, kOpenRead | kOpenInSharedFolder, &source) != HostError::ok) return Status::source_unreadable;
  if (!is_path_drive_writable(target_path)) return Status::drive_not_ready;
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
