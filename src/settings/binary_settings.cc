#include "settings/binary_settings.h"

#include <cstring>
#include <optional>
#include <string>

#include "platform/bytes.h"
#include "platform/host.h"
#include "settings/product_paths.h"
#include "settings/settings_text.h"

namespace zarn {

namespace {

constexpr const char* kBinaryFileName = "pfpfpfpf.pfp";
constexpr size_t kHeadSize = 128;       // the fields up to the extension word
constexpr size_t kExtensionStart = 256;  // after the block the reader passes over
constexpr size_t kFullSize = 642;
constexpr size_t kCopyBufferSize = 512;

// Decodes the fields of a file image of `size` bytes in their order; a field
// the file does not reach in full keeps its value.
class FieldReader {
 public:
  FieldReader(const uint8_t* bytes, size_t size, size_t offset) : bytes_(bytes), size_(size), offset_(offset) {}

  void i16(int16_t* field) {
    if (present(2)) *field = get_i16le(bytes_, offset_);
    offset_ += 2;
  }
  void f32(float* field) {
    if (present(4)) *field = get_f32le(bytes_, offset_);
    offset_ += 4;
  }
  void byte(char* field) {
    if (present(1)) *field = static_cast<char>(bytes_[offset_]);
    offset_ += 1;
  }
  void text(char* field, size_t width) {
    if (present(width)) std::memcpy(field, bytes_ + offset_, width);
    offset_ += width;
  }

 private:
  bool present(size_t width) const { return offset_ + width <= size_; }
  const uint8_t* bytes_;
  size_t size_;
  size_t offset_;
};

void read_head(FieldReader& in, SettingsRecord& r) {
  in.i16(&r.header_word);                // 0
  in.text(r.unit_name, sizeof r.unit_name);  // 2
  in.i16(&r.unit_code);                  // 8
  in.i16(&r.view_convention);            // 10
  in.f32(&r.grid_spacing);               // 12
  in.f32(&r.dot_radius);
  in.f32(&r.triangle_width);
  in.f32(&r.rectangle_width);
  in.f32(&r.rectangle_height);
  in.f32(&r.note_height);
  in.i16(&r.reserved_a[0]);  // 36
  in.i16(&r.reserved_a[1]);
  in.i16(&r.dim_standard);      // 40
  in.f32(&r.dim_text_height);   // 42
  in.f32(&r.dim_overshoot_length);
  in.f32(&r.dim_tail_length);
  in.f32(&r.flip_tolerance);
  in.f32(&r.gap_size);
  in.f32(&r.dim_dot_radius);
  in.i16(&r.gap_code);    // 66
  in.i16(&r.reserved_b);  // 68
  in.f32(&r.upi);         // 70
  for (int16_t& word : r.reserved_c) in.i16(&word);  // 74
  in.f32(&r.note_width);            // 100
  in.i16(&r.plot_line_map_mode);    // 104
  in.f32(&r.plot_shift_x);          // 106
  in.f32(&r.plot_shift_y);
  in.f32(&r.note_horizontal_spacing);
  in.f32(&r.note_vertical_spacing);
  in.i16(&r.arrow_scale_mode);  // 122
  in.i16(&r.max_model_size);    // 124
  in.i16(&r.extension_word);    // 126
}

void read_extension(FieldReader& in, SettingsRecord& r) {
  in.i16(&r.corner_file_flag);  // 256
  in.f32(&r.dim_base_space);    // 258
  in.i16(&r.dim_end_cond);      // 262
  in.byte(&r.drawing_drive);    // 264
  in.byte(&r.symbol_drive);     // 265
  in.i16(&r.dim_length_precision);  // 266
  in.i16(&r.dim_length_format);
  in.i16(&r.dim_angle_precision);
  in.i16(&r.dim_angle_format);
  in.i16(&r.zol_file_flag);                      // 274
  in.text(r.raster_path, sizeof r.raster_path);  // 276
  in.f32(&r.plot_step_size);                     // 326
  in.text(r.access_path, sizeof r.access_path);  // 330
  in.text(r.access_list, sizeof r.access_list);  // 586
  in.text(r.standard_drive, sizeof r.standard_drive);  // 636
  in.i16(&r.access_memory);  // 638
  in.i16(&r.balloon_flag);   // 640
}

// Reads up to `size` bytes; the count read (a read error ends the file).
size_t read_up_to(File& file, uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    int64_t n = file.read(bytes + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool copy_file_bytes(File& from, File& to) {
  Memory buffer = host().allocate(kCopyBufferSize);
  if (!buffer) return false;
  for (;;) {
    int64_t n = from.read(buffer.get(), kCopyBufferSize);
    if (n < 0) return false;
    if (n == 0) return true;
    if (to.write(buffer.get(), static_cast<size_t>(n)) != n) return false;
  }
}

}  // namespace

bool settings_read_binary(char drive, char* path, SettingsRecord* record) {
  if (!path || !record) return false;
  const std::optional<std::string> file_path = product_path(kBinaryFileName);
  if (!file_path) return false;
  std::string full = *file_path;
  if (!(full.size() > 1 && full[1] == ':')) full = std::string(1, product_drive_letter(drive)) + ":" + full;
  if (full.size() + 1 > PRODUCT_PATH_SIZE) return false;
  std::memcpy(path, full.c_str(), full.size() + 1);

  File file;
  if (host().open(path, kOpenRead, &file) != HostError::ok) return false;
  uint8_t bytes[kFullSize];
  size_t size = read_up_to(file, bytes, sizeof bytes);
  FieldReader head(bytes, size, 0);
  read_head(head, *record);
  // The 128 bytes after the head are passed over. The extension is read as
  // far as the file reaches.
  if (record->extension_word > 0) {
    FieldReader extension(bytes, size, kExtensionStart);
    read_extension(extension, *record);
  }
  // What an older, shorter extension lacks; the extension word tells how
  // far the file's writer went. These defaults are not scaled by upi.
  settings_extension_defaults(record, record->extension_word, 1.0f);
  file.close();
  return true;
}

bool settings_retire_binary(const char* path) {
  if (!path) return false;
  std::string from = path;
  size_t dot = from.find(".pfp");
  std::string backup = dot == std::string::npos ? from : from.substr(0, dot) + ".bak";
  File source;
  if (dot == std::string::npos || host().open(from, kOpenRead | kOpenWrite, &source) != HostError::ok) {
    write_settings_error(format_text("Can't move %s to %s\n", from.c_str(), backup.c_str()));
    return false;
  }
  // Until the copy is complete and closed the .pfp file stays where it is,
  // and the caller is told that it was not moved.
  File target;
  if (host().open(backup, stream_mode_flags("wb"), &target) != HostError::ok) return false;
  bool copied = copy_file_bytes(source, target);
  if (target.close() != HostError::ok || !copied) return false;
  source.close();
  if (host().remove(from) != HostError::ok) {
    write_settings_error(format_text("Can't delete %s\n", from.c_str()));
    return false;
  }
  return true;
}

}  // namespace zarn
