// The import: opens a transfer file, lists and selects its models, and hands
// each selected model to the model write of the store.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/model_entry.h"
#include "store/record_table.h"
#include "base/status.h"
#include "store/group_lock.h"
#include "transfer/disk_format.h"
#include "transfer/import_outcomes.h"
#include "transfer/transfer_format.h"

namespace zarn {

// What the caller asks to import, in the layout of a model entry: its group
// (blank = any group), its user (blank = any user) and its name, a
// 20-character name pattern. The other fields are not used.
using SourceSelector = ModelEntry;

// The selector of an import into a group and user: any group and any user
// of the file, the name pattern (21 bytes: 20 characters and a terminator).
SourceSelector any_location_selector(const char* pattern);

// Duplicate rule: a model whose name the target user has is skipped (1) or
// written all the same (0).
inline constexpr int16_t SKIP_DUPLICATES = 1;
inline constexpr int16_t WRITE_DUPLICATES = 0;

// Opens, recognises and lists the transfer file at `path`: the directory table
// is made in `directory` (10000 entries), its entries' offsets go to
// `offsets`. 0 listed; 1 the file cannot be read, is not recognised or is
// corrupt; -105 it cannot be opened; -130 no memory for the directory.
Status open_disk_file(const char* path, int16_t* count, RecordTable& directory, DiskFormat* format,
                          OffsetTable& offsets);
// The same, keeping the file open in *kept for the reads that follow.
Status open_disk_file(const char* path, int16_t* count, RecordTable& directory, DiskFormat* format,
                          OffsetTable& offsets, File* kept);

// The transfer-file offset of the first directory entry, from index `from` on,
// whose name is the entry's (and whose group and user are the selector's,
// unless the selector's are blank); -1 when none fits. `found` receives the
// index of the entry that fits.
int64_t find_model_offset(const StoreLocation& selector, const ModelEntry& entry, const RecordTable& directory,
                          int16_t count, const OffsetTable& offsets, uint32_t from = 0,
                          uint32_t* found = nullptr);

// A real import, or a rehearsal of one: the target index is read (without
// mending what a crash left, which is a change) and each model is reported
// with the outcome the write would have, as far as the index tells it with
// the models written before it in the same run (a file may hold a name
// twice); nothing is made, written or locked by the import itself.
enum class ImportMode : uint8_t { write, dry_run };

// Imports the selected models of the transfer file at `path` into `target`
// (whose group and user are upper-cased in place). 0 the import ran; 1
// nothing was imported, for a reason already printed; -130 no memory for a
// table.
// The transfer file and the target user's index are opened once and held
// under the caller's group lock (`held`, the taken lock of the target's
// group; a rehearsal needs none) for the whole import; each model's outcome
// goes to the report. What a crash left in the group is mended first,
// whatever follows. New models are stored in batches, each made durable
// before anything after it is reported (no_sync: nothing is made durable,
// whatever the environment says).
Status disk_file_import(const GroupLock& held, StoreLocation& target, const SourceSelector& selector, const char* path,
                            int16_t skip_duplicates, ImportReporter& report, ImportMode mode = ImportMode::write,
                            bool no_sync = false);
// Stores one model of a transfer file in the target group and user (the
// caller holds the group lock, `held`) and tells the report what became of it
// (written, or unreadable when the transfer file fails the read check). 0
// stored; 1 not stored (any other format than the three importable ones:
// nothing reported); -105 the transfer file cannot be opened (reported
// written without an outcome); -111 the model file cannot be created. A
// failed write leaves the store as it was.
Status write_model(const GroupLock& held, const ModelEntry& source, uint32_t offset, std::string_view transfer_path,
                   const StoreLocation& target, int16_t format, ImportReporter& report);

}  // namespace zarn
