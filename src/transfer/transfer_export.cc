#include "transfer/transfer_export.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "charset/code_page.h"
#include "front/console.h"
#include "platform/bytes.h"
#include "store/file_copy.h"
#include "store/model_files.h"
#include "store/record_table.h"
#include "store/revision_files.h"
#include "store/store_access.h"
#include "store/store_paths.h"
#include "store/user_index.h"
#include "transfer/model_selection.h"
#include "transfer/transfer_format.h"

namespace zarn {
namespace {

constexpr size_t kPathRoom = 80;

// Converts a text field in place up to its terminator (at most `width`).
void convert_to_store(uint8_t* field, size_t width) {
  size_t n = strnlen(reinterpret_cast<const char*>(field), width);
  if (n == 0) return;
  int16_t status = 0;
  convert_code_page(working_code_page, CP_STORE, reinterpret_cast<char*>(field), static_cast<int16_t>(n), &status);
}

// The disk file being added to, and what undoing the addition needs.
struct DiskTarget {
  File file;
  bool created = false;
  int64_t old_length = 0;
  bool count_raised = false;  // the FileHeader below holds the count before
  uint8_t old_header[kFileHeaderSize] = {};
};

bool put_back_header(File& file, const DiskTarget& target) {
  return !target.count_raised || (file.seek(0) == 0 && write_file_header(file, target.old_header) == STATUS_OK);
}

// Cuts the file back to the length it had before this model, or removes it
// when this call created it.
void undo_addition(DiskTarget& target, const char* path) {
  if (target.created) {
    target.file.close();
    remove_store_file(path);
    return;
  }
  if (target.file.is_open()) {
    put_back_header(target.file, target);
    target.file.truncate(target.old_length);
    target.file.close();
    return;
  }
  File again;
  if (host().open(path, kOpenRead | kOpenWrite, &again) == HostError::ok) {
    put_back_header(again, target);
    again.truncate(target.old_length);
  }
}

// An existing file is appended to only when its first header is of the
// format being written: a headed block added to another format would have
// its count update land on that file's first bytes. An empty file counts
// as new.
bool holds_format(File& file, DiskFormat format) {
  uint8_t header[kEntryHeaderSize] = {};
  if (file.seek(0) != 0) return false;
  size_t total = 0;
  while (total < sizeof header) {
    int64_t n = file.read(header + total, sizeof header - total);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  if (format == DISK_HEADED) return holds_headed_marker(header);
  DiskFormat found{};
  return holds_virnax_marker(header, &found) && found == DISK_VIRNAX1;
}

// Opens the disk file at its end, or creates it (a headed file with a new
// FileHeader of count 0). -111 when it can be neither opened nor created.
Status open_for_addition(const char* path, DiskFormat format, DiskTarget* target) {
  if (host().open(path, kOpenRead | kOpenWrite, &target->file) == HostError::ok) {
    target->old_length = target->file.length();
    if (target->old_length < 0) return STATUS_CANNOT_CREATE;
    if (target->old_length > 0) {
      if (!holds_format(target->file, format)) return STATUS_CANNOT_CREATE;
      return target->file.seek(0, Whence::end) == target->old_length ? STATUS_OK : STATUS_CANNOT_CREATE;
    }
    target->file.seek(0);
  } else if (host().open(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &target->file) ==
             HostError::ok) {
    target->created = true;
  } else {
    return STATUS_CANNOT_CREATE;
  }
  if (format == DISK_HEADED) {
    uint8_t header[kFileHeaderSize] = {};
    put_i16le(header, kFileHeaderCount, 0);
    std::snprintf(reinterpret_cast<char*>(header) + kFileHeaderProduct, kFileHeaderSize - kFileHeaderProduct,
                  "%-25.25s", kProductLineText);
    if (write_file_header(target->file, header) != STATUS_OK) {
      undo_addition(*target, path);
      return STATUS_CANNOT_CREATE;
    }
  }
  return STATUS_OK;
}

Status target_open_error() {
  put_message(" TARGET OPEN ERROR.", 1);
  return STATUS_CANNOT_CREATE;
}

Status copy_error(DiskTarget& target, const char* path) {
  undo_addition(target, path);
  put_message(" ERROR WHILE COPYING MODEL.", 1);
  return STATUS_FAILED;
}

// Writes a block or entry header and then the whole model file after it.
// True when every byte is in place: the header, and exactly `length` bytes
// of model file (fewer would break the walk of the finished file).
bool add_header_and_model(DiskTarget& target, File& model_file, const uint8_t* header, size_t header_size,
                          uint32_t length) {
  if (target.file.write(header, header_size) != static_cast<int64_t>(header_size)) return false;
  int64_t start = target.file.tell();
  if (model_file.seek(0) != 0) return false;
  if (copy_bytes(model_file, target.file, 0) != STATUS_OK) return false;
  return target.file.tell() == start + int64_t{length};
}

// The headed file's count, one more; the count before is kept for an undo.
bool count_one_more(DiskTarget& target) {
  File& file = target.file;
  uint8_t header[kFileHeaderSize] = {};
  if (file.seek(0) != 0 || read_file_header(file, header) != STATUS_OK) return false;
  std::memcpy(target.old_header, header, sizeof header);
  target.count_raised = true;
  put_i16le(header, kFileHeaderCount, static_cast<int16_t>(get_i16le(header, kFileHeaderCount) + 1));
  return file.seek(0) == 0 && write_file_header(file, header) == STATUS_OK;
}

// Closes the disk file: a close that fails may have lost written bytes.
Status finish(DiskTarget& target, File& model_file, const char* path) {
  model_file.close();
  if (target.file.close() != HostError::ok) return copy_error(target, path);
  put_message(" SUCCESS.", 1);
  return STATUS_OK;
}

}  // namespace

Status write_headed_block(const ModelEntry& model, const char* path, File& model_file, const GroupFolder* folder) {
  uint8_t header[kBlockHeaderSize] = {};
  encode_model_entry(model, header + kBlockEntry);
  header[kBlockEntry + kEntrySpare] = 0;
  uint32_t length = 0;
  model_file_size(model_file_path(model), &length);
  int16_t revisions = 0;
  count_revision_files(model, &revisions, folder);
  put_u32le(header, kBlockLength, length);
  put_i16le(header, kBlockRevisions, revisions);
  convert_to_store(header + kBlockGroup, 4);
  convert_to_store(header + kBlockUser, 6);
  convert_to_store(header + kBlockName, 20);

  DiskTarget target;
  if (open_for_addition(path, DISK_HEADED, &target) != STATUS_OK) return target_open_error();
  if (!add_header_and_model(target, model_file, header, sizeof header, length) ||
      export_revision_files(model, target.file, folder) != STATUS_OK || !count_one_more(target)) {
    return copy_error(target, path);
  }
  return finish(target, model_file, path);
}

Status write_virnax_entry(const ModelEntry& model, const char* path, File& model_file) {
  if (model_header_base(model_file) == kTaggedHeaderBase) {
    put_message("", 1);
    put_message(" MODEL IS NOT IN ZOL V1.X/2.0 - V1R5 FORMAT. CANNOT BE CONVERTED.", 1);
    return STATUS_FAILED;
  }
  uint8_t header[kEntryHeaderSize];
  std::memset(header, ' ', sizeof header);
  std::memcpy(header + kEntryHeaderVersion, kVirnax1VersionText, 14);
  uint32_t length = 0;
  model_file_size(model_file_path(model), &length);
  put_u32le(header, kEntryHeaderLength, length);

  DiskTarget target;
  if (open_for_addition(path, DISK_VIRNAX1, &target) != STATUS_OK) return target_open_error();
  if (!add_header_and_model(target, model_file, header, sizeof header, length)) return copy_error(target, path);
  return finish(target, model_file, path);
}

Status export_model(const ModelEntry& model, const char* path, DiskFormat format, const GroupFolder* folder) {
  put_model_line(model, 1, 5, 0);
  std::string model_path = model_file_path(model);
  Status access = check_store_access(model_path, ACCESS_READ);
  if (access != STATUS_OK) {
    put_message(" MODEL READ ERROR.", 1);
    return access;
  }
  File model_file;
  if (host().open(model_path, kOpenRead, &model_file) != HostError::ok) return STATUS_OPEN_FAILED;
  if (format == DISK_VIRNAX1) return write_virnax_entry(model, path, model_file);
  if (format == DISK_HEADED) return write_headed_block(model, path, model_file, folder);
  return STATUS_FAILED;
}

Status export_models_to_disk_file(const StoreLocation& source, const char* pattern, const char* path,
                                  DiskFormat format) {
  if (path[0] != '\0' && path[1] == ':' &&
      drive_write_probe(std::toupper(static_cast<unsigned char>(path[0])) - 'A') != 0) {
    put_message("CANNOT WRITE TO TARGET FILE.", 1);
    return STATUS_FAILED;
  }
  ScopedRecordTable index;
  if (index.make(kMaxDiskModels) != STATUS_OK) return STATUS_NO_MEMORY;
  int16_t count = 0;
  StoreLocation user = source;
  if (read_user_index(user, index.handle(), &count) != STATUS_OK) return STATUS_FAILED;
  ScopedRecordTable selection;
  if (selection.make(static_cast<uint32_t>(count < 0 ? 0 : count)) != STATUS_OK) return STATUS_NO_MEMORY;
  uint32_t selected = 0;
  select_models(index.handle(), static_cast<uint32_t>(count < 0 ? 0 : count), pattern, MATCH_NAME_PATTERN,
                selection.handle(), &selected);
  char disk_path[kPathRoom];
  std::snprintf(disk_path, sizeof disk_path, "%s", path);
  // The group's names are read once for every model's revision files.
  GroupFolder folder;
  const GroupFolder* names = folder.open(source.drive, source.group) == STATUS_OK ? &folder : nullptr;
  for (uint32_t i = 0; i < selected; ++i) export_model(selection.get(i), disk_path, format, names);
  return STATUS_OK;
}

}  // namespace zarn
