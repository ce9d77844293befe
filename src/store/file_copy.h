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

// keep = 1 leaves an existing target alone (-111). 0, -110, -111, -120, -121.
// A failed copy removes the partial target. The target is not marked.
Status copy_store_file(std::string_view source, std::string_view target, int keep);

}  // namespace zarn
