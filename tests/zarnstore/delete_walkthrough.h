// The delete of every model of the standard group in turn, the same on a
// group made by drello and on one written file by file.
#pragma once

#include <functional>
#include <string>

#include "support/store_builder.h"

namespace zarn::testing {

// Deletes NUT, then JONES's PLATE (with the location and name spelled as
// given, to show that case does not matter), then BOLT and WASHER, checking
// the files, users and groups left after each step; expect_sound checks the
// group while it exists.
void expect_models_deleted_in_turn(const StoreTree& tree, const std::function<void()>& expect_sound,
                                   const std::string& jones, const std::string& plate);

}  // namespace zarn::testing
