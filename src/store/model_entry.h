// The records that cross the whole program: where models live, one model,
// and the 49-byte form of a model that record tables and the headed transfer
// format hold byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/bytes.h"

namespace zarn {

// drive, group and user as terminated texts in fixed room.
struct StoreLocation {
  char drive[2] = {};
  char group[5] = {};
  char user[7] = {};
};

inline constexpr int16_t ACCESS_RW = 1;
inline constexpr int16_t ACCESS_PW = 2;
inline constexpr int16_t ACCESS_RO = 3;

struct ModelEntry {
  int16_t p_flag = 0;
  int16_t access = 0;  // ACCESS_RW, ACCESS_PW, ACCESS_RO
  int16_t o_flag = 0;
  StoreLocation location;
  char name[21] = {};  // 20 characters, blank-padded, and a terminator
  char spare = 0;
  char key[7] = {};    // the 6-character model file key and a terminator
};

inline constexpr size_t kModelEntrySize = 49;

// Field offsets inside the 49-byte form, wherever it stands (a record
// table's slot; the block headers of a headed transfer file hold it from
// their byte 6). Read and write it through the encoder and decoder below.
inline constexpr size_t kEntryPFlag = 0;
inline constexpr size_t kEntryAccess = 2;
inline constexpr size_t kEntryOFlag = 4;
inline constexpr size_t kEntryDrive = 6;
inline constexpr size_t kEntryGroup = 8;
inline constexpr size_t kEntryUser = 13;
inline constexpr size_t kEntryName = 20;
inline constexpr size_t kEntrySpare = 41;
inline constexpr size_t kEntryKey = 42;

inline void encode_model_entry(const ModelEntry& e, uint8_t* out) {
  put_i16le(out, kEntryPFlag, e.p_flag);
  put_i16le(out, kEntryAccess, e.access);
  put_i16le(out, kEntryOFlag, e.o_flag);
  std::memcpy(out + kEntryDrive, e.location.drive, 2);
  std::memcpy(out + kEntryGroup, e.location.group, 5);
  std::memcpy(out + kEntryUser, e.location.user, 7);
  std::memcpy(out + kEntryName, e.name, 21);
  out[kEntrySpare] = static_cast<uint8_t>(e.spare);
  std::memcpy(out + kEntryKey, e.key, 7);
}

inline ModelEntry decode_model_entry(const uint8_t* in) {
  ModelEntry e;
  e.p_flag = get_i16le(in, kEntryPFlag);
  e.access = get_i16le(in, kEntryAccess);
  e.o_flag = get_i16le(in, kEntryOFlag);
  std::memcpy(e.location.drive, in + kEntryDrive, 2);
  std::memcpy(e.location.group, in + kEntryGroup, 5);
  std::memcpy(e.location.user, in + kEntryUser, 7);
  std::memcpy(e.name, in + kEntryName, 21);
  e.spare = static_cast<char>(in[kEntrySpare]);
  std::memcpy(e.key, in + kEntryKey, 7);
  return e;
}

}  // namespace zarn
