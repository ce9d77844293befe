// Little-endian field encoding for the on-disk records. Every record of the
// store and of the transfer files is encoded and decoded field by field at
// its offset with these; no struct is ever copied onto file bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zarn {

inline void put_u16le(uint8_t* out, size_t offset, uint16_t v) {
  out[offset] = static_cast<uint8_t>(v & 0xFF);
  out[offset + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put_i16le(uint8_t* out, size_t offset, int16_t v) { put_u16le(out, offset, static_cast<uint16_t>(v)); }
inline void put_u32le(uint8_t* out, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put_i32le(uint8_t* out, size_t offset, int32_t v) { put_u32le(out, offset, static_cast<uint32_t>(v)); }
inline void put_f32le(uint8_t* out, size_t offset, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  put_u32le(out, offset, v);
}

inline uint16_t get_u16le(const uint8_t* in, size_t offset) {
  return static_cast<uint16_t>(in[offset] | (in[offset + 1] << 8));
}
inline int16_t get_i16le(const uint8_t* in, size_t offset) { return static_cast<int16_t>(get_u16le(in, offset)); }
inline uint32_t get_u32le(const uint8_t* in, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | in[offset + i];
  return v;
}
inline int32_t get_i32le(const uint8_t* in, size_t offset) { return static_cast<int32_t>(get_u32le(in, offset)); }
inline float get_f32le(const uint8_t* in, size_t offset) {
  uint32_t v = get_u32le(in, offset);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Copies `text` into a field of `width` bytes, padding with `pad`.
inline void put_text(uint8_t* out, size_t offset, std::string_view text, size_t width, uint8_t pad) {
  size_t n = text.size() < width ? text.size() : width;
  std::memcpy(out + offset, text.data(), n);
  std::memset(out + offset + n, pad, width - n);
}

}  // namespace zarn
