#include "transfer/transfer_export.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "charset/code_page.h"
#include "platform/bytes.h"
#include "store/file_copy.h"
#include "store/group_session.h"
#include "store/model_files.h"
#include "store/record_table.h"
#include "store/revision_files.h"
#include "store/store_access.h"
#include "store/store_target.h"
#include "store/user_index.h"
#include "transfer/format_table.h"
#include "transfer/model_selection.h"
#include "transfer/revision_blocks.h"
#include "transfer/transfer_format.h"

namespace zarn {

// The transfer file being added to, held open while a run of models is
// added: what undoing the addition of the model in progress needs.
struct ExportTarget {
  File file;
  bool created = false;       // made by the addition in progress
  int64_t end = 0;            // the file's length before that addition
  bool count_raised = false;  // the FileHeader's count was raised by it
  uint8_t header[kFileHeaderSize] = {};  // the FileHeader as the file holds it
};

namespace {

constexpr size_t kPathRoom = 80;

// The entry a model block carries for the model: its names in the store's
// set, the spare byte 0.
ModelEntry block_entry(const ModelEntry& model) {
  ModelEntry e = model;
  e.spare = 0;
  convert_field_text(working_code_page, CP_STORE, e.location.group, sizeof e.location.group - 1);
  convert_field_text(working_code_page, CP_STORE, e.location.user, sizeof e.location.user - 1);
  convert_field_text(working_code_page, CP_STORE, e.name, sizeof e.name - 1);
  return e;
}


// Cuts the file back to the length it had before this model (its count as
// it was), or removes it when this model's addition created it.
void undo_addition(ExportTarget& target, const char* path) {
  if (target.created) {
    target.file.close();
    static_cast<void>(remove_store_file(path));  // undone as far as it can be
    return;
  }
  if (target.file.is_open()) {
    if (target.count_raised) {
      put_i16le(target.header, kFileHeaderCount, static_cast<int16_t>(get_i16le(target.header, kFileHeaderCount) - 1));
      target.file.write_at(0, target.header, kFileHeaderSize);
    }
    target.file.truncate(target.end);
    target.file.seek(target.end);
  }
  target.count_raised = false;
}

// An existing file is appended to only when its first header is of the
// format being written: a headed block added to another format would have
// its count update land on that file's first bytes. An empty file counts
// as new.
bool holds_format(File& file, const FormatExport& format, uint8_t* file_header) {
  uint8_t header[kEntryHeaderSize] = {};
  if (file.read_at(0, header, sizeof header) < 0) return false;
  std::memcpy(file_header, header, kFileHeaderSize);
  return format.holds(header);
}

// Opens the transfer file at its end, or creates it (begun as the format
// begins a file). -111 when it can be neither opened nor created.
Status open_for_addition(const char* path, const FormatExport& format, ExportTarget* target) {
  target->created = false;
  // Only a plain file is added to: a named pipe, a device or a folder of
  // that name is left alone, without waiting on it, and a symbolic link is
  // not followed (in a folder others write it may point anywhere).
  const HostError opened = host().open(path, kOpenRead | kOpenWrite | kOpenRegularOnly | kOpenNoLink, &target->file);
  if (opened == HostError::not_regular || opened == HostError::is_directory || opened == HostError::is_link)
    return Status::cannot_create;
  if (opened == HostError::ok) {
    target->end = target->file.length();
    if (target->end < 0) return Status::cannot_create;
    if (target->end > 0) {
      if (!holds_format(target->file, format, target->header)) return Status::cannot_create;
      return target->file.seek(0, Whence::end) == target->end ? Status::ok : Status::cannot_create;
    }
    target->file.seek(0);
  } else if (host().open(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &target->file) ==
             HostError::ok) {
    target->created = true;
  } else {
    return Status::cannot_create;
  }
  if (format.start) {
    const int64_t begun = format.start(target->file, target->header);
    if (begun < 0) {
      undo_addition(*target, path);
      return Status::cannot_create;
    }
    target->end = begun;
  }
  return Status::ok;
}

ExportAdded target_open_error() { return {Status::cannot_create, ExportResult::target_unopened}; }

ExportAdded copy_error(ExportTarget& target, const char* path) {
  undo_addition(target, path);
  return {Status::failed, ExportResult::copy_failed};
}

// Models up to this size are read whole and written with their header in
// one piece; larger ones are copied through the copy buffer.
constexpr uint32_t kWholeModel = 1u << 20;

// Writes a block or entry header and then the whole model file after it.
// True when every byte is in place: the header, and exactly `length` bytes
// of model file (fewer would break the walk of the finished file).
bool add_header_and_model(ExportTarget& target, File& model_file, const uint8_t* header, size_t header_size,
                          uint32_t length) {
  if (length <= kWholeModel) {
    std::vector<uint8_t> bytes(header_size + length);
    std::copy(header, header + header_size, bytes.begin());
    if (length > 0 && model_file.read_at(0, bytes.data() + header_size, length) != int64_t{length}) return false;
    return target.file.write(bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
  }
  if (target.file.write(header, header_size) != static_cast<int64_t>(header_size)) return false;
  int64_t start = target.file.tell();
  if (model_file.seek(0) != 0) return false;
  if (copy_bytes(model_file, target.file, 0) != Status::ok) return false;
  return target.file.tell() == start + int64_t{length};
}

// The headed file's count, one more.
bool count_one_more(ExportTarget& target) {
  put_i16le(target.header, kFileHeaderCount, static_cast<int16_t>(get_i16le(target.header, kFileHeaderCount) + 1));
  target.count_raised = true;
  return target.file.write_at(0, target.header, kFileHeaderSize) == static_cast<int64_t>(kFileHeaderSize);
}

// The addition is whole once a close would take it: the file stays open
// for the next model.
ExportAdded finish(ExportTarget& target, File& model_file, const char* path) {
  model_file.close();
  if (target.file.checkpoint() != HostError::ok) return copy_error(target, path);
  target.created = false;
  target.count_raised = false;
  target.end = target.file.tell();
  return {Status::ok, ExportResult::exported};
}

// The length of an open model file (32-bit), or nothing.
bool length_of(File& model_file, uint32_t* length) {
  const int64_t n = model_file.length();
  if (n < 0) return false;
  *length = static_cast<uint32_t>(n);
  return true;
}

// One model of a run: its model file found and opened, then added by the
// writer of the format.
ExportAdded add_model(ExportTarget& target, const ModelEntry& model, const char* path, DiskFormat format,
                const GroupFolder* folder) {
  // Each model names its own group.
  const StoreTarget group = resolve_target(model.location);
  File model_file;
  if (folder) {
    // The group's names answer whether the file is there; it is opened by
    // the name it has.
    const GroupFolder::Entry* e = folder->find(model_file_name(model.key));
    if (!e || e->is_directory) return {Status::no_read_access, ExportResult::unreadable};
    if (const_cast<GroupFolder*>(folder)->open_file(e->name, kOpenRead, &model_file) != HostError::ok)
      return {Status::open_failed, ExportResult::unopened};
  } else {
    const std::string model_path = group.model_file(model.key);
    if (Status access = check_store_access(model_path, ACCESS_READ); access != Status::ok)
      return {access, ExportResult::unreadable};
    if (host().open(model_path, kOpenRead | kOpenInSharedFolder, &model_file) != HostError::ok)
      return {Status::open_failed, ExportResult::unopened};
  }
  const TransferFormat* written = find_transfer_format(format);
  if (!written || !written->exported) return {Status::failed, ExportResult::no_format};
  return written->exported->add(target, {group, model, path, model_file, folder, *written->exported});
}

}  // namespace

// ------------------------------------------------------------ the writers

Status ready_for_addition(ExportTarget& target, const char* path, const FormatExport& format) {
  if (target.file.is_open()) return Status::ok;
  const Status s = open_for_addition(path, format, &target);
  // A file that could not be made ready is not written: the next model
  // opens it again.
  if (s != Status::ok) target.file.close();
  return s;
}

bool holds_headed_start(const uint8_t* first_bytes) { return holds_headed_marker(first_bytes); }

int64_t start_headed_file(File& file, uint8_t* file_header) {
  // Count 0, the product line.
  std::memset(file_header, 0, kFileHeaderSize);
  put_i16le(file_header, kFileHeaderCount, 0);
  std::snprintf(reinterpret_cast<char*>(file_header) + kFileHeaderProduct, kFileHeaderSize - kFileHeaderProduct,
                "%-25.25s", kProductLineText);
  if (write_file_header(file, file_header) != Status::ok) return -1;
  return static_cast<int64_t>(kFileHeaderSize);
}

ExportAdded add_headed_model(ExportTarget& target, const ExportedModel& m) {
  const ModelEntry& model = m.model;
  File& model_file = m.model_file;
  uint8_t header[kBlockHeaderSize] = {};
  encode_model_entry(block_entry(model), header + kBlockEntry);
  uint32_t length = 0;
  // A length that cannot be had is no length of 0: the block would hold
  // nothing of the model.
  if (!length_of(model_file, &length)) return {Status::no_read_access, ExportResult::unreadable};
  // The count is of the revision files the blocks after the model are
  // written from (none when they cannot be found: the writing fails then
  // too); one of them that turns out unreadable fails the model, so that
  // the count never differs from the blocks.
  std::vector<std::string> revision_paths;
  // A name under a revision name of the model that is no plain file (a
  // link, a named pipe) is no revision file of ours: the model is refused
  // whole, as verify calls it damaged, and not exported without it.
  std::string refused;
  if (find_plain_revision_files(m.group, model.key, &revision_paths, m.folder, &refused) != Status::ok &&
      !refused.empty())
    return {Status::no_read_access, ExportResult::unreadable, refused};
  put_u32le(header, kBlockLength, length);
  put_i16le(header, kBlockRevisions, static_cast<int16_t>(revision_paths.size()));

  if (ready_for_addition(target, m.path, m.format) != Status::ok) return target_open_error();
  if (!add_header_and_model(target, model_file, header, sizeof header, length) ||
      export_revision_files(m.group, model, target.file, m.folder) != Status::ok || !count_one_more(target)) {
    return copy_error(target, m.path);
  }
  return finish(target, model_file, m.path);
}

bool holds_virnax1_start(const uint8_t* first_bytes) {
  DiskFormat found{};
  return holds_virnax_marker(first_bytes, &found) && found == DISK_VIRNAX1;
}

ExportAdded add_virnax1_model(ExportTarget& target, const ExportedModel& m) {
  File& model_file = m.model_file;
  if (model_header_base(model_file) == kTaggedHeaderBase) return {Status::failed, ExportResult::not_convertible};
  uint8_t header[kEntryHeaderSize];
  std::memset(header, ' ', sizeof header);
  std::memcpy(header + kEntryHeaderVersion, kVirnax1VersionText, 14);
  uint32_t length = 0;
  if (!length_of(model_file, &length)) return {Status::no_read_access, ExportResult::unreadable};
  put_u32le(header, kEntryHeaderLength, length);

  if (ready_for_addition(target, m.path, m.format) != Status::ok) return target_open_error();
  if (!add_header_and_model(target, model_file, header, sizeof header, length)) return copy_error(target, m.path);
  return finish(target, model_file, m.path);
}


// ------------------------------------------------------------ a run of models

struct ExportRun::Target : ExportTarget {};

ExportRun::ExportRun(const char* path, DiskFormat format, ExportReporter& report, const GroupFolder* folder)
    : target_(std::make_unique<Target>()), path_(path), format_(format), report_(report), folder_(folder) {}

ExportRun::~ExportRun() = default;

Status ExportRun::add(const ModelEntry& model) {
  const ExportAdded added = add_model(*target_, model, path_.c_str(), format_, folder_);
  report_.exported({model, added.result, added.cause});
  return added.status;
}

Status write_headed_block(const ModelEntry& model, const char* path, File& model_file, ExportResult* result,
                          const GroupFolder* folder) {
  ExportTarget target;
  const StoreTarget group = resolve_target(model.location);
  const ExportAdded added =
      add_headed_model(target, {group, model, path, model_file, folder, *find_transfer_format(DISK_HEADED)->exported});
  *result = added.result;
  return added.status;
}

Status write_virnax_entry(const ModelEntry& model, const char* path, File& model_file, ExportResult* result) {
  ExportTarget target;
  const StoreTarget group;  // a VIRNAX 1 entry carries no revision files
  const ExportAdded added = add_virnax1_model(
      target, {group, model, path, model_file, nullptr, *find_transfer_format(DISK_VIRNAX1)->exported});
  *result = added.result;
  return added.status;
}

Status export_model(const ModelEntry& model, const char* path, DiskFormat format, ExportReporter& report,
                    const GroupFolder* folder) {
  ExportRun run(path, format, report, folder);
  return run.add(model);
}

Status export_models_to_disk_file(const StoreLocation& source, const char* pattern, const char* path,
                                      DiskFormat format, ExportReporter& report) {
  if (path[0] != '\0' && path[1] == ':' && !is_drive_writable(drive_number(path[0]))) {
    report.target_refused();
    return Status::failed;
  }
  RecordTable index;
  if (index.make(kMaxDiskModels) != Status::ok) return Status::no_memory;
  int16_t count = 0;
  StoreLocation user = source;
  if (read_user_index(user, index, &count) != Status::ok) return Status::failed;
  RecordTable selection;
  if (selection.make(static_cast<uint32_t>(count < 0 ? 0 : count)) != Status::ok) return Status::no_memory;
  uint32_t selected = 0;
  select_models(index, static_cast<uint32_t>(count < 0 ? 0 : count), pattern, MATCH_NAME_PATTERN,
                selection, &selected);
  char transfer_path[kPathRoom];
  std::snprintf(transfer_path, sizeof transfer_path, "%s", path);
  // The group's names are read once for every model's files, and the
  // transfer file is held open for the whole run.
  GroupFolder folder;
  const GroupFolder* names = folder.open(resolve_target(source)) == Status::ok ? &folder : nullptr;
  ExportRun run(transfer_path, format, report, names);
  // Each model's outcome goes to the report; one that fails does not stop the
  // others.
  for (uint32_t i = 0; i < selected; ++i) static_cast<void>(run.add(selection.get(i)));
  return Status::ok;
}

}  // namespace zarn
