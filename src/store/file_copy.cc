#include "store/file_copy.h"

#include "store/store_access.h"

namespace zarn {

Status copy_bytes(File& source, File& target, uint32_t limit) {
  int64_t start = source.tell();
  Memory buffer = host().allocate(kCopyBufferSize);
  if (!buffer) return STATUS_NO_MEMORY;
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
    if (got < 0) return STATUS_WRITE_FAILED;
    if (got == 0) break;
    if (target.write(buffer.get(), static_cast<size_t>(got)) != got) return STATUS_WRITE_FAILED;
    total += static_cast<uint64_t>(got);
  }
  if (limit != 0) {
    // The next block starts limit bytes on, even when the source ended first.
    if (start < 0 || source.seek(start + static_cast<int64_t>(limit), Whence::set) < 0) return STATUS_WRITE_FAILED;
  }
  return STATUS_OK;
}

Status copy_store_file(std::string_view source_path, std::string_view target_path, int keep) {
  if (check_store_access(source_path, ACCESS_READ) != STATUS_OK) return STATUS_SOURCE_UNREADABLE;
  File source;
  if (host().open(source_path, kOpenRead, &source) != HostError::ok) return STATUS_SOURCE_UNREADABLE;
  if (path_write_probe(target_path) != 0) return STATUS_DRIVE_NOT_READY;
  bool exists = store_path_exists(target_path) == STATUS_OK;
  if (exists && keep == 1) return STATUS_CANNOT_CREATE;
  if (exists && remove_store_file(target_path) != STATUS_OK) return STATUS_CANNOT_CREATE;
  File target;
  if (host().open(target_path, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &target) != HostError::ok)
    return STATUS_CANNOT_CREATE;
  Status s = copy_bytes(source, target, 0);
  HostError closed = target.close();
  if (s == STATUS_OK && closed != HostError::ok) s = STATUS_WRITE_FAILED;
  if (s != STATUS_OK) {
    host().remove(target_path);
    return STATUS_WRITE_FAILED;
  }
  return STATUS_OK;
}

}  // namespace zarn
