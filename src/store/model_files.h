// The header of a model file as far as the store touches it: the owner, the
// entry area (name, key, flags), the model text and the field at 150. A file
// that begins with "VER" (any case) carries an 8-byte version tag before its
// header; its names are in the store's character set, those of an untagged
// file in the active code page.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/host.h"
#include "store/model_entry.h"
#include "store/store_target.h"
#include "base/status.h"

namespace zarn {

// Header offsets from the header base.
inline constexpr int64_t kHeaderOwner = 2;
inline constexpr size_t kOwnerSize = 8;
inline constexpr int64_t kHeaderEntryArea = 24;
inline constexpr size_t kEntryAreaSize = 30;
inline constexpr size_t kHeaderEntrySize = 29;  // the bytes that carry a model entry
inline constexpr int64_t kHeaderText = 60;
inline constexpr size_t kModelTextSize = 58;
inline constexpr int64_t kHeaderField150 = 150;
inline constexpr size_t kField150Size = 6;
inline constexpr int16_t kTaggedHeaderBase = 8;

// Byte 29 of the entry area, which the store writes without meaning.
inline constexpr uint8_t kEntryAreaFiller = ' ';

// Where a model file's header begins: 8 when the file starts with a version
// tag ("VER", any case), else 0. For an open model file (its position is
// left as it was), or for its first bytes (got of them read).
int16_t model_header_base(File& file);
int16_t model_header_base(const uint8_t* head, int64_t got);

// A model entry from the 29 entry bytes and the drive, group and user of
// location; tagged = 1 converts the name from the store's set.
void header_entry_to_model(const uint8_t* entry_area, const StoreLocation& location, int16_t tagged,
                           ModelEntry* model);
// Bytes 0-28 of an entry area; tagged = 1 converts the name to the store's set.
void model_to_header_entry(const ModelEntry& model, int16_t tagged, uint8_t* entry_area);

// The owner as the header holds it: the user cut at its first blank, "00",
// blank-padded to 8, upper case (not converted).
void format_model_owner(const char* user, char out[kOwnerSize]);
// The user name of an owner text: cut where "00" is followed by a blank or
// the end (no such place: kept whole); out has room for 9 bytes.
void cut_model_owner(const uint8_t owner[kOwnerSize], char out[kOwnerSize + 1]);

// The model that a header's owner and entry area describe, located in
// group's drive and group and the owner's user; tagged = 1 converts the
// names from the store's set.
void model_from_header(const uint8_t owner[kOwnerSize], const uint8_t* entry_area, const StoreLocation& group,
                       int16_t tagged, ModelEntry* model);
// The owner and the entry area (kEntryAreaSize bytes) that a stamp writes;
// tagged = 1 converts the names to the store's set.
void model_stamp_bytes(const ModelEntry& model, int16_t tagged, uint8_t owner[kOwnerSize], uint8_t* entry_area);

// Owner and entry area into a model located in group's drive and group and
// the owner's user. 0; -105 when the file cannot be read or opened.
Status read_model_header(std::string_view path, const StoreLocation& group, ModelEntry* model);
// The span of a model file's first bytes that holds its owner and entry
// area whichever base the header has.
inline constexpr size_t kModelHeadSpan = static_cast<size_t>(kTaggedHeaderBase + kHeaderEntryArea) + kEntryAreaSize;
// The same from the file's first `got` bytes (those of a file shorter than
// the span read as zeros past its end).
void model_header_from_head(const uint8_t* head, int64_t got, const StoreLocation& group, ModelEntry* model);
// Writes the model's owner and entry area into the file's header.
// 0; 1 a write failure; -105 the file cannot be written or opened. A model
// file of a group folder (route_store_path: any spelling of its path) is stamped under the group's lock,
// through a session and its journal (stamp_model_file_in; -105 when the
// lock cannot be had); a file outside the store's groups by its path.
Status stamp_model_file(std::string_view path, const ModelEntry& model);
class GroupSession;
// The same for a file of the session's group, by its name there: the old
// header bytes are journaled before they are overwritten. 0; 1; -105.
Status stamp_model_file_in(GroupSession& session, std::string_view name, const ModelEntry& model);
// The 58-character model text of the model file with the key in the
// target's group, upper case, in the working code page, and a terminator
// (59 bytes). 0; -105.
Status read_model_text(const StoreTarget& group, const char* key, char* text);
// The six bytes at 150 of that model file and a terminator after a seventh
// byte left as it was (room for 8 bytes). 0; -105.
Status read_model_field150(const StoreTarget& group, const char* key, char* field);
// The file's length, told by the file opened under the name without
// following a link (a link, named pipe or device there gives 1). 0; -105 the
// file cannot be read; 1 it cannot be opened as a plain file.
Status model_file_size(std::string_view path, uint32_t* size);

}  // namespace zarn
