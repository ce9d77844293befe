// Streaming copies through one 33792-byte buffer in 32768-byte reads.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/host.h"
#include "base/status.h"

namespace zarn {

inline constexpr size_t kCopyBufferSize = 0x8400;
inline constexpr size_t kCopyChunk = 0x8000;

// Copies from the source's position to the target's. limit 0: to the end of
// the source; otherwise at most limit bytes, and the source is left at its
// start position advanced by limit even when it ended earlier. 0; -130 no
// buffer; -121 a short write or a read error (nothing unread is written).
Status copy_bytes(File& source, File& target, uint32_t limit);

// Copies the bytes [from, from + count) of the source to the target at
// `at`, inside the host where it can (no bytes through the program), else
// through one copy buffer in 32 KiB reads; file positions are left alone.
// Unlike copy_bytes, a source that ends before count bytes is a failure: a
// store file must hold all that its transfer file said it holds, and the
// listing found the transfer file long enough, so a source that ends early
// was cut or shrunk while it was read, and what was had of it is not the
// model. 0 when every byte was copied; -130 no buffer; -121 the source ended
// early, a read failed (nothing unread is written), a write was short or
// failed.
Status copy_exact_range(File& source, uint64_t from, File& target, uint64_t at, uint64_t count);

// keep = 1 leaves an existing target alone (-111). 0, -110, -111, -120, -121.
// A failed copy removes the partial target. The target is not marked.
// A target in a group folder (route_store_path: any spelling of its path) is made under the group's
// lock, through a session (copy_file_in; -111 when the lock cannot be had);
// any other target (a file outside the store's groups) by its path. The
// source is only read, by its path.
Status copy_store_file(std::string_view source, std::string_view target, int keep);

class GroupSession;
// The target part of the copy into a file of the session's group, by its
// name there, from a source open for reading: an existing target is kept
// (keep = 1) or removed through the journal; the new one is made
// exclusively and removed again when the copy fails. 0, -111, -121.
Status copy_file_in(GroupSession& session, File& source, std::string_view name, int keep);

}  // namespace zarn
