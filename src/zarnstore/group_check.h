// The read-only consistency check of a group: its control file, every user
// index and the model and revision files in the group directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/drawing_id.h"
#include "store/model_entry.h"

namespace zarn {

// Appends one text per problem found in the group (drive and group) to
// *problems, naming models in the fields of `layout`; nothing in the store
// is changed. Checks:
// - the control file can be read, its user count equals its used slots, no
//   user name stands in two slots;
// - every user has an index file that the index checker finds sound, with a
//   user number of 00 to 99 that no other user has;
// - every entry's model file exists and its header's owner and key are the
//   index's user and key;
// - every model file has an entry, every revision file the entry of its model.
//
// `known`, when given, holds the first bytes of files of the group folder
// that the caller wrote itself and has proved (a restore): a model file the
// folder lists as a plain file under a name it knows is judged by those
// bytes instead of being opened and read again. Every other file is read.
class KnownFileHeads {
 public:
  virtual ~KnownFileHeads() = default;
  // The first bytes of the file `name` (as the folder lists it) and its
  // length, or null when the caller knows none. At least kModelHeadSpan
  // bytes, or all of a shorter file.
  virtual const std::vector<uint8_t>* head_of(std::string_view name, int64_t* length) const = 0;
};
void check_group(const StoreLocation& group, const DrawingIdLayout& layout, std::vector<std::string>* problems,
                 const KnownFileHeads* known = nullptr);

}  // namespace zarn
