// The transfer formats, one entry each: what the import, the export and
// zarnstore know of a format is read from its entry, so that a new format
// is one entry here and its reader (and writer) functions.
#pragma once

#include <cstdint>
#include <span>

#include "platform/host.h"
#include "store/record_table.h"
#include "base/status.h"
#include "transfer/disk_format.h"
#include "transfer/import_outcomes.h"
#include "transfer/model_source.h"
#include "transfer/transfer_export.h"
#include "transfer/transfer_format.h"

namespace zarn {

// A recognition step over the whole file, [start, end): true with the code
// of the format it found in *format. One check may tell several formats
// apart (the VIRNAX version text): their entries share it, and the
// detection runs it once. It may write *format also when it gives false.
using FormatCheck = bool (*)(File& file, int64_t start, int64_t end, DiskFormat* format);

// The directory listing of a file whose format was just detected (see
// read_headed_directory).
using DirectoryReader = Status (*)(File& file, RecordTable& table, OffsetTable& offsets, int16_t* count);

// Where the bytes of the model at `offset` lie (see read_model_source); `out`
// comes cleared.
using SourceReader = Status (*)(File& disk, uint32_t offset, ModelSource* out);

struct TransferFormat {
  DiskFormat code;
  const char* name;               // as zarnstore list shows it
  FormatCheck recognise;          // tried in table order
  DirectoryReader read_directory;
  SourceReader read_source;       // nullptr: the import refuses the file
  ImportStop refused_as;          // why, when read_source is nullptr
  const FormatExport* exported;   // nullptr: the export does not write it
};

// Every format, in the order the detection tries them.
std::span<const TransferFormat> transfer_formats();
// The entry of a code; nullptr for a code that is no format.
const TransferFormat* find_transfer_format(int16_t code);
// The entry whose export is chosen by `option` (zarnstore export
// --format); nullptr when none is.
const TransferFormat* find_export_format(std::string_view option);

inline bool importable(const TransferFormat& format) { return format.read_source != nullptr; }

}  // namespace zarn
