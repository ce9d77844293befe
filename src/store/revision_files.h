// A model's revision files: "qv" + key + ".r" + two digits in the model's
// group directory, found by a search that includes hidden files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"
#include "store/group_folder.h"
#include "store/model_entry.h"
#include "base/status.h"

namespace zarn {

inline constexpr size_t kRevisionHeaderSize = 256;
// The bytes of a revision block header that carry no meaning (47, 55-255).
inline constexpr uint8_t kRevisionHeaderFiller = 0;

// The revision number of a found name: the digits after its first "." and
// the letter that follows it ("qv000001.r03" gives 3).
int revision_number_of(const std::string& name);

// The paths of the model's revision files, in the search's order. 0; 0 with
// none when nothing is found; 1 when the search itself failed; -120 from the
// read probe.
// With a folder (the model's group directory, its names read once), the
// files come from its names instead of a search.
Status find_revision_files(const ModelEntry& model, std::vector<std::string>* paths,
                           const GroupFolder* folder = nullptr);

// Removes each one. 0 when none is left; 1 when the search or a removal
// failed (the callers of the family do not look at the result).
Status remove_revision_files(const ModelEntry& model);
// Counts those that can be read.
Status count_revision_files(const ModelEntry& model, int16_t* count, const GroupFolder* folder = nullptr);
// Adds up their lengths.
Status revision_files_size(const ModelEntry& model, uint32_t* total);
// Copies each to the same number under the target model's key and group,
// replacing a file there, and marks it. 0; the first failing copy's code; 1
// from the read probe.
Status copy_revision_files(const ModelEntry& model, const ModelEntry& target);
// Takes count revision blocks from the disk file at its position and writes
// them as revision files of the model. 0; 1 (the files made so far stay).
Status extract_revision_files(int16_t count, File& disk, const ModelEntry& model);
// Writes every revision file of the model to the output as a revision
// block. 0; 1; -105.
Status export_revision_files(const ModelEntry& model, File& out, const GroupFolder* folder = nullptr);

// The 256-byte header of a revision block of the model.
void fill_revision_header(const ModelEntry& model, uint32_t length, int16_t number, uint8_t* header);

}  // namespace zarn
