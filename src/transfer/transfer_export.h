// The export: copies models of one user of the store into a disk file of
// the headed or the VIRNAX 1 format, appending to it when it exists. Each
// model is a complete addition: after a failure the file is as it was
// before the model, or gone when this model would have been its first.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/host.h"
#include "store/disk_format.h"
#include "store/group_folder.h"
#include "store/model_entry.h"
#include "base/status.h"

namespace zarn {

// Exports the models of `source` whose names match the 20-character pattern
// (mode 0), in index order. 0 the selection ran (whatever happened to single
// models); 1 the disk file's drive is refused or the user's index cannot be
// read; -130 no memory for a table.
Status export_models_to_disk_file(const StoreLocation& source, const char* pattern, const char* path,
                                  DiskFormat format);

// One model, with its result line. 0 exported; 1 failed (reported); -105
// the model file cannot be opened; the read check's code when it cannot be
// read; -111 the disk file can be neither opened nor created.
// With a folder (the user's group directory, its names read once for the
// whole export), revision files are found among its names.
Status export_model(const ModelEntry& model, const char* path, DiskFormat format,
                    const GroupFolder* folder = nullptr);

// A run of exports into one disk file, which is held open from the first
// model's addition to the end of the run; each model is still a complete
// addition (a failure cuts the file back to what it held before it).
// With a folder, the model files and revision files are found among its
// names.
class ExportRun {
 public:
  ExportRun(const char* path, DiskFormat format, const GroupFolder* folder = nullptr);
  ~ExportRun();
  ExportRun(const ExportRun&) = delete;
  ExportRun& operator=(const ExportRun&) = delete;
  // One model with its result line; the results of export_model.
  Status add(const ModelEntry& model);

 private:
  struct Target;
  std::unique_ptr<Target> target_;
  char path_[80] = {};
  DiskFormat format_;
  const GroupFolder* folder_;
};

// The two writers behind export_model; `model_file` is open for reading.
Status write_headed_block(const ModelEntry& model, const char* path, File& model_file,
                          const GroupFolder* folder = nullptr);
Status write_virnax_entry(const ModelEntry& model, const char* path, File& model_file);

}  // namespace zarn
