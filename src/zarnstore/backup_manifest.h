// What a backup archive of a group holds besides the group's files: its
// manifest, a text that names every file of the backup with its size, and
// the hashes of those files, so that a restore can bound each member by the
// size it was taken with and prove each file before the group is put in
// place, and any tar shows what was taken.
//
// The manifest is the first member, the hashes the last:
//
//   MANIFEST.zarn                     HASHES.zarn
//   zarn backup 2                     zarn hashes 2
//   group C:GRP1                      manifest 9ab1...32 hex digits...
//   taken 20260314T101500Z            file 0f3c...32 hex digits... qv000001.xxx
//   access 2770                       ...
//   file 2048 qv000001.xxx            end 12
//   ...
//   end 12
//
// One "file" line per file in the order of the archive's members: the size
// in bytes and the name as it stands in the group folder; in the hashes the
// XXH3-128 hash (32 lower-case hex digits) and the name, after the hash of
// the manifest's own text. "access" gives the
// group folder's permission bits and setgid in octal (no owner, no setuid:
// a restore makes the folder its own). "end" and the count close each
// text, so that one cut short is told from a whole one. Lines end in LF.
//
// Backups made before the manifest came first hold one text, the last
// member, with the hash, size and name on each file line, and no access:
//
//   zarn backup 1 / group ... / taken ... / file <hash> 2048 qv000001.xxx / end 12
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_hash.h"

namespace zarn {

// The manifest's member name. No group file can have it: a group's files
// are carried under their own names, and this one is no name of the store
// (a group folder that holds a file of this name is refused by backup).
inline constexpr const char* kManifestName = "MANIFEST.zarn";
// The member that closes a backup with the hashes of its files.
inline constexpr const char* kHashesName = "HASHES.zarn";

struct ManifestFile {
  std::string name;
  int64_t size = 0;
  FileHash hash;  // version 2: from the hashes
};

struct Manifest {
  // 2: the manifest first, the hashes last; 1: one manifest, the last member.
  int version = 2;
  std::string group;  // "C:GRP1", the group the backup was taken of
  std::string taken;  // when, in UTC
  // The group folder's permission bits and setgid (02777 at most); none in
  // a backup of version 1.
  std::optional<unsigned> access;
  std::vector<ManifestFile> files;
};

// The manifest as its version writes it (version 2: without the hashes).
std::string manifest_text(const Manifest& manifest);
// The hashes member of a manifest of version 2 whose text has the hash
// `manifest_hash`.
std::string hashes_text(const Manifest& manifest, const FileHash& manifest_hash);
// False with the reason in *why for a text that is not a whole manifest of
// either version (a name that is no plain name, a name twice, a count that
// differs, anything after the end).
bool parse_manifest(std::string_view text, Manifest* out, std::string* why);
// The hashes of a manifest of version 2 (whose text had the hash
// `manifest_hash`) into its files: false with *why unless they name the
// same manifest and the same files in the same order.
bool parse_hashes(std::string_view text, const FileHash& manifest_hash, Manifest* manifest, std::string* why);

// The files of a group folder that a backup leaves out, compared without
// regard to case: the lock lock.xxx, the journal journal._zj and every
// other in-progress name (an extension that begins with "_"), the set-aside
// copies of an earlier version (an extension that begins with "~") and
// journals set aside by recover (".zjd"). Every other plain file is taken.
bool is_left_out_of_backup(std::string_view name);

// A name that a backup can carry and a restore accepts: 1 to 255 bytes, no
// "/", "\", control byte or DEL, neither "." nor "..", and not the name of
// the manifest or of the hashes.
bool is_carried_name(std::string_view name);

}  // namespace zarn
