// The revision blocks of a headed transfer file: after a model block's data,
// one block for each revision file of the model, a block header (the
// revision's length and number and the model's entry) and then the revision
// file's bytes.
#pragma once

#include <cstdint>

#include "platform/host.h"
#include "store/group_folder.h"
#include "store/model_entry.h"
#include "store/store_target.h"
#include "base/status.h"

namespace zarn {

// The bytes of a revision block header that carry no meaning (47, 55-255).
inline constexpr uint8_t kRevisionHeaderFiller = 0;

// The block header of a revision of the model: its length and number, the
// model's flags, drive, group and user (in the store's set), a blank name
// and the model's key.
void fill_revision_header(const ModelEntry& model, uint32_t length, int16_t number, uint8_t* header);

// Takes count revision blocks from the transfer file at its position and writes
// them as revision files of the model, made exclusively in the model's group
// under its lock, through a session. 0; 1 (the files made so far stay; also
// when the lock cannot be had).
Status extract_revision_files(int16_t count, File& transfer, const ModelEntry& model);

// Writes every revision file of the model (of the group's target) to the
// output as a revision block. 0; 1; -105.
Status export_revision_files(const StoreTarget& group, const ModelEntry& model, File& out,
                             const GroupFolder* folder = nullptr);

}  // namespace zarn
