#include "support/damaged_transfers.h"

#include <algorithm>

#include "platform/bytes.h"

namespace zarn::testing {
namespace {

ModelDesc tiny(const std::string& name, uint8_t seed) {
  ModelDesc m;
  m.name = name;
  m.seed = seed;
  m.count_a = 1;
  m.count_b = 0;
  return m;
}

TransferDesc file_of(TransferKind kind, std::vector<ModelDesc> models) { return {.kind = kind, .models = std::move(models)}; }

// Two models; the second header's length is set so that the walk, after
// that header, lands exactly on the first header again.
Bytes jumping_back(TransferKind kind) {
  BuiltTransfer built = build_transfer(file_of(kind, {tiny("FIRST", 1), tiny("SECOND", 2)}));
  size_t header = kind == TransferKind::headed ? 256 : 128;
  int64_t after_second = int64_t{built.offsets[1]} + static_cast<int64_t>(header);
  put_i32le(built.bytes.data(), built.offsets[1], static_cast<int32_t>(int64_t{built.offsets[0]} - after_second));
  return built.bytes;
}

// Every text byte of every entry is a letter: no NUL ends any field, and the
// image owner has no "00" to cut it.
Bytes unterminated(TransferKind kind) {
  ModelDesc m = tiny(std::string(20, 'N'), 3);
  m.key = std::string(6, 'K');
  m.owner = std::string(8, 'U');
  BuiltTransfer built = build_transfer(file_of(kind, {m, m}));
  if (kind == TransferKind::headed) {
    for (uint32_t at : built.offsets) std::fill_n(built.bytes.begin() + at + 12, 55 - 12, 'T');
  } else if (kind == TransferKind::virnax3) {
    // The name is followed by more letters instead of the filler.
    for (uint32_t at : built.offsets) std::fill_n(built.bytes.begin() + at + 128 + 40, 60, 'N');
  }
  return built.bytes;
}

}  // namespace

std::vector<DamagedTransfer> damaged_transfers() {
  using K = TransferKind;
  return {
      {"headed-jumps-back", K::headed, jumping_back(K::headed)},
      {"virnax1-jumps-back", K::virnax1, jumping_back(K::virnax1)},
      {"virnax3-jumps-back", K::virnax3, jumping_back(K::virnax3)},
      {"headed-unterminated", K::headed, unterminated(K::headed)},
      {"v1r5-unterminated", K::v1r5, unterminated(K::v1r5)},
      {"virnax1-unterminated", K::virnax1, unterminated(K::virnax1)},
      {"virnax3-unterminated", K::virnax3, unterminated(K::virnax3)},
  };
}

Bytes damaged_transfer(const std::string& name) {
  for (DamagedTransfer& d : damaged_transfers()) {
    if (d.name == name) return std::move(d.bytes);
  }
  return {};
}

BuiltTransfer transfer_of_models(TransferKind kind, uint32_t n) {
  TransferDesc s = file_of(kind, std::vector<ModelDesc>(n, tiny("M", 1)));
  if (kind == TransferKind::headed) s.count = static_cast<int16_t>(std::min<uint32_t>(n, 32767));
  return build_transfer(s);
}

}  // namespace zarn::testing
