// A model's revision files: "qv" + key + ".r" + two digits in the model's
// group directory, found by a search that includes hidden files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"
#include "store/group_folder.h"
#include "store/model_entry.h"
#include "store/store_target.h"
#include "base/status.h"

namespace zarn {

// The revision number of a found name: the digits after its first "." and
// the letter that follows it ("qv000001.r03" gives 3).
int revision_number_of(const std::string& name);

// The paths of the revision files of the model with the key in the
// target's group, in the search's order. 0; 0 with none when nothing is
// found; 1 when the search itself failed; -120 from the read probe.
// With a folder (the group directory, its names read once), the files come
// from its names instead of a search.
Status find_revision_files(const StoreTarget& group, const char* key, std::vector<std::string>* paths,
                           const GroupFolder* folder = nullptr);

// The same, each a plain file of the group: 0; 1 (*refused, when given,
// says why) when a name found is no plain file (a symbolic link, a named
// pipe, a device), seen without following a link: it is no revision file
// of ours, and a model that has one is refused as a whole (export, verify)
// rather than told without it. Else as find_revision_files.
Status find_plain_revision_files(const StoreTarget& group, const char* key, std::vector<std::string>* paths,
                                 const GroupFolder* folder = nullptr, std::string* refused = nullptr);

// Removes each one. 0 when none is left; 1 when the search or a removal
// failed (the callers of the family do not look at the result).
Status remove_revision_files(const StoreTarget& group, const char* key);
// Counts those that can be read: plain files, each seen without following
// a link (a link under a revision name is not counted, whatever it points to).
Status count_revision_files(const StoreTarget& group, const char* key, int16_t* count,
                            const GroupFolder* folder = nullptr);
// Adds up the lengths of the plain files among them (as model_file_size).
Status revision_files_size(const StoreTarget& group, const char* key, uint32_t* total);
// Copies each to the same number under the key in the group of to,
// replacing a file there, and marks it. 0; the first failing copy's code; 1
// from the read probe.
Status copy_revision_files(const StoreTarget& group, const char* key, const StoreTarget& to, const char* to_key);

}  // namespace zarn
