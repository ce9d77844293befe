// Stores made the way users make them: transfer files imported by drello.
#pragma once

#include <string>
#include <vector>

#include "program_runs.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn::testing {

// Writes `desc` to a transfer file in `folder` and imports it with drello
// into `target` (as c:grp1,smith); the run is given back.
ProgramRun import_with_drello(const std::string& folder, const std::string& target, const TransferDesc& desc,
                              const Environment& env = {});

// The group C:GRP1 of the tests: SMITH (user 00) with BOLT (one revision
// file), NUT and WASHER (keys 000001 to 000003), then JONES (user 01) with
// PLATE (key 010001), each imported by drello from a headed file. Gives false
// when an import failed.
bool make_standard_group(const std::string& folder, const Environment& env = {});

// A model image of a store's model file: name, key and owner.
ModelDesc image_model(const std::string& name, const std::string& key, const std::string& owner);

// The same group as make_standard_group, written file by file.
void build_standard_group_files(const StoreTree& tree);

}  // namespace zarn::testing
