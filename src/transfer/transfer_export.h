// The export: copies models of one user of the store into a transfer file
// of the headed or the VIRNAX 1 format, appending to it when it exists.
// Each model is a complete addition: after a failure the file is as it was
// before the model, or gone when this model would have been its first.
// The export prints nothing: what became of each model goes to the
// caller's reporter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host.h"
#include "store/group_folder.h"
#include "store/model_entry.h"
#include "store/store_target.h"
#include "base/status.h"
#include "transfer/disk_format.h"

namespace zarn {

// What became of one model of an export.
enum class ExportResult : uint8_t {
  exported,         // added to the transfer file
  unreadable,       // the model file is not there or fails the read check
  unopened,         // the model file cannot be opened
  not_convertible,  // a tagged model file, for the VIRNAX 1 format
  target_unopened,  // the transfer file can be neither opened nor created
  copy_failed,      // a write into the transfer file failed (the addition is undone)
  no_format,        // a format the export does not write
};

struct ExportOutcome {
  ModelEntry model;
  ExportResult result;
  std::string cause = {};  // why it failed, when the store can tell (for the error stream)
};

class ExportReporter {
 public:
  virtual ~ExportReporter() = default;
  // The transfer file's drive refuses writes: nothing is exported.
  virtual void target_refused() = 0;
  // One model handed to the export, once it is done with.
  virtual void exported(const ExportOutcome& outcome) = 0;
};

// Exports the models of `source` whose names match the 20-character pattern
// (mode 0), in index order. 0 the selection ran (whatever happened to single
// models); 1 the transfer file's drive is refused or the user's index cannot
// be read; -130 no memory for a table.
Status export_models_to_disk_file(const StoreLocation& source, const char* pattern, const char* path,
                                      DiskFormat format, ExportReporter& report);

// One model, reported. 0 exported; 1 failed; -105 the model file cannot be
// opened; the read check's code when it cannot be read; -111 the transfer
// file can be neither opened nor created.
// With a folder (the user's group directory, its names read once for the
// whole export), revision files are found among its names.
Status export_model(const ModelEntry& model, const char* path, DiskFormat format, ExportReporter& report,
                    const GroupFolder* folder = nullptr);

// A run of exports into one transfer file, which is held open from the
// first model's addition to the end of the run; each model is still a
// complete addition (a failure cuts the file back to what it held before
// it). With a folder, the model files and revision files are found among
// its names.
class ExportRun {
 public:
  ExportRun(const char* path, DiskFormat format, ExportReporter& report, const GroupFolder* folder = nullptr);
  ~ExportRun();
  ExportRun(const ExportRun&) = delete;
  ExportRun& operator=(const ExportRun&) = delete;
  // One model, reported; the results of export_model.
  Status add(const ModelEntry& model);

 private:
  struct Target;
  std::unique_ptr<Target> target_;
  std::string path_;  // any length: a caller may write beside the file it names
  DiskFormat format_;
  ExportReporter& report_;
  const GroupFolder* folder_;
};

// How a format is written (the `exported` of its entry in the format
// table). A writer adds one model to the transfer file, making it ready
// first with `ready_for_addition`, and undoes its addition when it fails.
struct ExportTarget;  // the transfer file being added to, and how to undo the addition
struct FormatExport;
struct ExportedModel {
  const StoreTarget& group;  // the model's own group
  const ModelEntry& model;
  const char* path;          // the transfer file
  File& model_file;          // open for reading
  const GroupFolder* folder;  // the group's names, or nullptr
  const FormatExport& format;
};
struct ExportAdded {
  Status status;
  ExportResult result;
  std::string cause = {};  // see ExportOutcome
};
struct FormatExport {
  const char* option;  // zarnstore export's --format value
  // Whether an existing file is of this format, from its first
  // kEntryHeaderSize bytes: only such a file is added to.
  bool (*holds)(const uint8_t* first_bytes);
  // Writes what a new file begins with (its FileHeader): the length
  // written, or -1. nullptr when a new file begins with its first model.
  int64_t (*start)(File& file, uint8_t* file_header);
  ExportAdded (*add)(ExportTarget& target, const ExportedModel& model);
};

// The headed format: a FileHeader, then one model block per model (with its
// revision blocks), the header's count raised by each.
bool holds_headed_start(const uint8_t* first_bytes);
int64_t start_headed_file(File& file, uint8_t* file_header);
ExportAdded add_headed_model(ExportTarget& target, const ExportedModel& model);
// The VIRNAX 1 format: an entry header and the model image, per model.
bool holds_virnax1_start(const uint8_t* first_bytes);
ExportAdded add_virnax1_model(ExportTarget& target, const ExportedModel& model);
// Opens the transfer file for a writer's addition unless a run holds it
// open (a new file begun with the format's start). 0; -111.
Status ready_for_addition(ExportTarget& target, const char* path, const FormatExport& format);

// The two writers behind export_model; `model_file` is open for reading.
// *result receives what became of the model (nothing is reported).
Status write_headed_block(const ModelEntry& model, const char* path, File& model_file, ExportResult* result,
                          const GroupFolder* folder = nullptr);
Status write_virnax_entry(const ModelEntry& model, const char* path, File& model_file, ExportResult* result);

}  // namespace zarn
