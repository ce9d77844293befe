// The group control file groupctl.xxx: the group's users in 8-byte slots and
// their user numbers 00 to 99 (the first half of every model file key of the
// user). Also the making of groups and users and their removal, and the
// lists of users and groups.
//
//   offset 0    user count (16-bit signed): the number of used slots
//   offset 2    30 blanks
//   32 + 8*i    slot i: used    AA AA, the name (6, upper case, CP_STORE)
//                       free    FF FF, the remembered user number, 00, 4 blanks
//                       padding 8 blanks
// A new file is 832 bytes: count 0 and 100 free slots, slot i remembering i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/host.h"
#include "store/model_entry.h"
#include "store/store_target.h"
#include "base/status.h"

namespace zarn {

class GroupSession;

inline constexpr const char* kControlFileName = "groupctl.xxx";
inline constexpr int64_t kControlFileSize = 832;
inline constexpr int64_t kFirstSlotOffset = 32;
inline constexpr size_t kUserSlotSize = 8;
inline constexpr int16_t kMaxGroupUsers = 100;
inline constexpr int16_t kMaxListedGroups = 500;
inline constexpr size_t kUserNameRoom = 7;   // 6 characters and a terminator
inline constexpr size_t kGroupNameRoom = 5;  // 4 characters and a terminator
inline constexpr size_t kUserListRoom = kMaxGroupUsers * kUserNameRoom;
inline constexpr size_t kGroupListRoom = kMaxListedGroups * kGroupNameRoom;

// Modes of open_group_control.
inline constexpr int CONTROL_READ_WRITE = 2;
inline constexpr int CONTROL_READ = 4;

// Actions of change_user_slot.
inline constexpr int SLOT_ADD = 1;
inline constexpr int SLOT_REMOVE = 2;

// The bytes of a control file in memory, for changes written in one piece.
// A new file: count 0 and 100 free slots, slot i remembering i (832 bytes).
std::vector<uint8_t> new_control_image();
// Slot `slot` used by the user (upper-cased "%-6.6s", in the store's set);
// the image grows to hold the slot.
void put_used_slot(std::vector<uint8_t>& image, int16_t slot, const char* user);
// Slot `slot` free, remembering `number`.
void put_free_slot(std::vector<uint8_t>& image, int16_t slot, int number);
void put_user_count(std::vector<uint8_t>& image, int16_t count);
// Padding slots appended until the slots are a multiple of 4.
void pad_slot_image(std::vector<uint8_t>& image);

// The same changes inside an operation under the group lock, each one
// journaled: the control file is rewritten in one write, a new index file
// appears whole under its name. A new user's number is never one that a
// file of the group uses (an index file's header, model or revision files
// "qvNN..."), whether or not the control file lists it.
// Makes the control file when it is missing, then the user. 0; 1.
Status ensure_user_in(GroupSession& session, const StoreTarget& location);
// 0 added (*number set); 1 the user exists or a step failed (nothing changed).
Status add_user_in(GroupSession& session, const StoreTarget& location, int16_t* number = nullptr);
// Frees the slot (remembering the number) and removes the user's two files;
// with no user left, the group's files. 0; 1 (nothing changed).
Status remove_user_in(GroupSession& session, const StoreTarget& location);
// Removes every writable file of the group, the control file last (the
// directory goes at the unlock, or with the session's end when no lock file
// is held).
void remove_group_in(GroupSession& session);
// The slot changes below in a session, each one journaled rewrite of the
// control file.
Status change_user_slot_in(GroupSession& session, const StoreTarget& user, int action, int16_t* count,
                           int16_t* user_number);
Status take_user_slot_in(GroupSession& session, const StoreTarget& user, int16_t slot, int16_t* user_number);
Status free_user_slot_in(GroupSession& session, const StoreTarget& user, int16_t slot);
Status adjust_user_count_in(GroupSession& session, int16_t delta);
Status pad_user_slots_in(GroupSession& session);
// A new user's index file (create_user_index) in a session: written whole
// under its in-progress name, then given its name, journaled. 0; 1; -105
// when a file of that name is there or the file cannot be made.
Status create_user_index_in(GroupSession& session, const StoreTarget& user, int16_t user_number);

// Makes the store root, the group directory and the control file where they
// are missing, and the user when a name with a non-blank character is given
// (for an existing group a failure to add it is not reported). A control
// file that another program creates at the same moment counts as an existing
// group. A failure undoes only what this call made. 0; 1; -120.
// The folders and the control file are made before any lock (the lock file
// lives in the group folder): folders that change no file, and a control
// file that appears whole under its name without replacing anything. The
// user is added under the group's lock, which the caller must not hold.
// sync = false: the control file is not made durable, whatever the
// environment says (an import told not to sync).
// why, when given: what failed in making the control file (the call, the
// file and the system's reason), where that is what failed.
Status ensure_group_user(const StoreTarget& group, const char* user, bool sync = true, std::string* why = nullptr);
Status ensure_group_user(const StoreLocation& group, const char* user);

// The path entries below take the group's lock (the caller does not hold
// it), open a session with it and make the change of the session form: one
// journaled change under the lock.
//
// Adds a user that is not in the group yet: slot, number, index file.
// Upper-cases the caller's user. 0; 1 when the user exists, the lock cannot
// be taken or a step failed (the control file is then as it was).
Status add_user(StoreLocation& location);

// Frees the user's slot (remembering its number) and removes its index file
// and second file; removes the group when no user is left. 0; 1 when the
// user is not found or its index file cannot be removed (the control file is
// then as it was).
Status remove_user(StoreLocation& location);

// The control file's own changes below take it from the target's group, a
// user from the target's user (upper case, as the target holds it). Each
// slot change is a path entry as above: lock, session, one journaled
// rewrite of the file.
//
// Writes a new control file, marked hidden and archive, without the lock
// (as ensure_group_user does): whole under a name of its own, then given its
// name in a step that never replaces a file. 0; 1 when a write fails (the
// file made is removed); -105 when it cannot be created. Removes nothing
// else.
Status create_group_control(const StoreTarget& group);

// mode CONTROL_READ checks read access, any other mode write access; the
// handle reads only (the file is changed through a session). Reads the
// count and leaves the file at the first slot. 0; -103, -104, -120 from the
// access check; -105 when it cannot be opened or its count cannot be read.
Status open_group_control(const StoreTarget& group, int mode, File* handle, int16_t* count);

// SLOT_ADD places the user in the first slot that is not used and gives its
// number; SLOT_REMOVE frees the user's slot. count receives the user count
// after the change. 0; 1 when not done (also for a damaged file: a count
// larger than its used slots).
Status change_user_slot(const StoreTarget& user, int action, int16_t* count, int16_t* user_number);

// Fills slot `slot` with the user and gives the user's number: the number the
// free slot remembers, else the smallest number no user's index header holds.
// 0; 1 when no number is free or a write fails.
Status take_user_slot(const StoreTarget& user, int16_t slot, int16_t* user_number);

// Makes slot `slot` free, remembering the number in the user's index header
// (the slot's own number when the index cannot be read). 0; 1.
Status free_user_slot(const StoreTarget& user, int16_t slot);

// Adds delta to the header count. 0; 1.
Status adjust_user_count(const StoreTarget& group, int16_t delta);

// Appends padding slots until the slots are a multiple of 4. 0; 1.
Status pad_user_slots(const StoreTarget& group);

// Fills names (room bytes; 7 per name: 6 characters and a terminator, in the
// working code page) with the group's users sorted by byte comparison;
// count receives the header count. Never writes more than 100 names or past
// room. 0; 1 none listed, or a damaged file (count 0); or the code of
// open_group_control.
Status list_users(const StoreTarget& group, char* names, size_t room, int16_t* count);
// The same for a location; cuts the caller's group at its first blank.
Status list_users(StoreLocation& group, char* names, size_t room, int16_t* count);

// Whether the target's user is in its group; nothing when the users cannot
// be listed.
std::optional<bool> has_user(const StoreTarget& user);
// The same for a location (its group cut at its first blank); upper-cases
// the caller's user.
std::optional<bool> has_user(StoreLocation& location);

// Fills names (room bytes; 5 per name: 4 characters, upper case, blank-padded,
// and a terminator) with the groups of the drive that have a readable
// control file, sorted by byte comparison; at most 500. count receives their
// number. 0; -102 when the store root holds nothing; -120.
Status list_groups(const char* drive, char* names, size_t room, int16_t* count);

// Removes every writable file of the group directory, the directory and, when
// then empty, the store root, under the group's lock (a path entry of
// remove_group_in). 0; 1 when the directory cannot be removed (or the lock
// cannot be taken); -102 when it is missing or holds nothing; -120.
Status remove_group(const StoreTarget& group);

}  // namespace zarn
