/*
 * Wraps the xxHash calls so that the library's types stay out of the header. FileHasher owns one
 * streaming state: add feeds it, result digests it, reset empties it. hash_file drives a
 * FileHasher over a file block by block, while hash_bytes hashes in one call and needs no state.
 * hash_hex and hash_of_hex are inverses.
 */
#include "store/file_hash.h"

#include <xxhash.h>
// The x86 dispatch of the library: XXH3 with the widest vector unit the
// processor has (AVX2, AVX-512) instead of the SSE2 the library is built
// for, four times as fast. The names of the calls below become the
// dispatching ones; the hashes are the same.
#if defined(__x86_64__) || defined(__i386__)
#include <xxh_x86dispatch.h>
#endif

namespace zarn {

struct FileHasher::State {
  XXH3_state_t* xxh = nullptr;
};

// The library allocates its state with its own alignment, so XXH3_freeState must release it;
// delete frees only the wrapper.
void FileHasher::Release::operator()(State* s) const {
  if (s == nullptr) return;
  XXH3_freeState(s->xxh);
  delete s;
}

FileHasher::FileHasher() {
  XXH3_state_t* xxh = XXH3_createState();
  // state_ stays null here, which is what ready() reports; add and reset then do nothing.
  if (xxh == nullptr) return;
  state_.reset(new State{xxh});
  reset();
}

FileHasher::~FileHasher() = default;

void FileHasher::reset() {
  if (state_) XXH3_128bits_reset(state_->xxh);
}

void FileHasher::add(const void* bytes, size_t count) {
  if (state_ && count > 0) XXH3_128bits_update(state_->xxh, bytes, count);
}

FileHash FileHasher::result() const {
  if (!state_) return FileHash{};
  // The digest leaves the state unchanged, so more bytes may be added afterwards.
  const XXH128_hash_t h = XXH3_128bits_digest(state_->xxh);
  return FileHash{h.high64, h.low64};
}

FileHash hash_bytes(const void* bytes, size_t count) {
  const XXH128_hash_t h = XXH3_128bits(bytes, count);
  return FileHash{h.high64, h.low64};
}

std::string hash_hex(const FileHash& hash) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // Filled from the right: i = 0 puts the lowest four bits at index 15, i = 15 the highest at
    // index 0.
    text[static_cast<size_t>(15 - i)] = kDigits[(hash.high >> (4 * i)) & 15];
    text[static_cast<size_t>(31 - i)] = kDigits[(hash.low >> (4 * i)) & 15];
  }
  return text;
}

std::optional<FileHash> hash_of_hex(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  FileHash hash;
  for (size_t i = 0; i < 32; ++i) {
    const char c = hex[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    uint64_t& half = i < 16 ? hash.high : hash.low;
    // Sixteen shifts fill a half exactly: "1f" gives 1, then 0x1f.
    half = (half << 4) | digit;
  }
  return hash;
}

HostError hash_file(File& file, FileHash* hash, int64_t* length) {
  FileHasher hasher;
  Memory buffer = host().allocate(kHashReadSize);
  if (!hasher.ready() || !buffer) return HostError::no_memory;
  int64_t at = 0;
  for (;;) {
    // A short read is no end: the next one continues at the advanced offset, until 0 bytes come
    // back.
    const int64_t n = file.read_at(at, buffer.get(), kHashReadSize);
    if (n < 0) return HostError::io_error;
    if (n == 0) break;
    hasher.add(buffer.get(), static_cast<size_t>(n));
    at += n;
  }
  *hash = hasher.result();
  *length = at;
  return HostError::ok;
}

}  // namespace zarn
