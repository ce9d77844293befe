// Writing one model of a disk file into a group,user of the store, and
// deleting one model with its files and index entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/model_entry.h"
#include "store/status.h"

namespace zarn {

// Result texts of the model write (after the name column).
inline constexpr const char* kWriteReadAccessFailed = " READ ACCESS FAILED.";
inline constexpr const char* kWriteProtected =
    "          TARGET MODEL ALREADY EXISTS AND IS PASSWORD PROTECTED OR RO.";
inline constexpr const char* kWriteIndexFailed = "          ERROR WHILE TRYING TO UPDATE TARGET USER INDEX.";
inline constexpr const char* kWriteCannotCreate = " CANNOT CREATE MODEL DISKFILE.";
inline constexpr const char* kWriteFailed = " ERROR WHILE WRITING MODEL.";
inline constexpr const char* kWriteSuccess = " SUCCESS.";

// Report texts of the model delete.
inline constexpr const char* kDeleteRefused =
    "           MODEL COULDN'T BE DELETED BECAUSE IT HAS A PASSWORD OR IS READ ONLY.";
inline constexpr const char* kDeleteDenied = "           PERMISSION DENIED TO UPDATE TARGET INDEX FILE.";
inline constexpr const char* kDeleteDone = " DELETE SUCCESSFUL.";

// Stores the model that starts at offset in the disk file (a DISK_HEADED
// block, or a DISK_V1R5 / DISK_VIRNAX1 model image) in the target group and
// user, adding or replacing its index entry, and prints its result line.
// 0 stored; 1 not stored (reported; any other format: nothing printed);
// -105 the disk file cannot be opened; -111 the model file cannot be created
// or stamped. A failed write leaves the store as it was: a new entry and the
// files it made are removed, a replaced model is put back.
Status write_model(const ModelEntry& source, uint32_t offset, std::string_view disk_path,
                   const StoreLocation& target, int16_t format);

// Removes the model (location, name and key) with its index entry, model
// file and revision files; a user left without models is removed. report = 1
// prints a result line. 0 deleted; -133 / -134 refused by the access level;
// 1 the entry cannot be removed (nothing is changed then).
Status delete_model(const ModelEntry& model, int16_t report);

}  // namespace zarn
