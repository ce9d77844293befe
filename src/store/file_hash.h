// The hash of a file's bytes: XXH3 with 128 bits (the xxHash library),
// fast enough to keep pace with the disk. One hash type and one way to
// compute it for everything that records or compares what a file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace zarn {

struct FileHash {
  uint64_t high = 0;
  uint64_t low = 0;
  bool operator==(const FileHash&) const = default;
};

// 32 lower-case hex digits, high half first (xxHash's canonical form).
std::string hash_hex(const FileHash& hash);
// The hash of 32 hex digits (either case); nothing for any other text.
std::optional<FileHash> hash_of_hex(std::string_view hex);

// A hash taken over bytes that arrive piece by piece.
class FileHasher {
 public:
  FileHasher();
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // False when the hasher could not get its state (out of memory).
  bool ready() const { return state_ != nullptr; }
  void add(const void* bytes, size_t count);
  FileHash result() const;
  // Starts again with no bytes.
  void reset();

 private:
  struct State;
  struct Release {
    void operator()(State* s) const;
  };
  std::unique_ptr<State, Release> state_;
};

// The hash of bytes held whole in memory.
FileHash hash_bytes(const void* bytes, size_t count);

// Reads `file` from its start to its end in big sequential reads and gives
// its hash and length. ok; no_memory; io_error when a read fails.
[[nodiscard]] HostError hash_file(File& file, FileHash* hash, int64_t* length);

// The size of each read of hash_file, and a good size for callers that read
// files for hashing themselves.
inline constexpr size_t kHashReadSize = 1 << 20;

}  // namespace zarn
