// What a backup archive of a group holds besides the group's files: its
// manifest, the last member, a text that names every file of the backup
// with its size and hash, so that a restore can prove each file before the
// group is put in place, and any tar shows what was taken.
//
//   zarn backup 1
//   group C:GRP1
//   taken 20260314T101500Z
//   file 0f3c...32 hex digits... 2048 qv000001.xxx
//   ...
//   end 12
//
// One "file" line per file in the order of the archive's members: the
// XXH3-128 hash (32 lower-case hex digits), the size in bytes, the name as
// it stands in the group folder. "end" and the count close it, so that a
// manifest cut short is told from a whole one. Lines end in LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_hash.h"

namespace zarn {

// The manifest's member name. No group file can have it: a group's files
// are carried under their own names, and this one is no name of the store
// (a group folder that holds a file of this name is refused by backup).
inline constexpr const char* kManifestName = "MANIFEST.zarn";

struct ManifestFile {
  std::string name;
  int64_t size = 0;
  FileHash hash;
};

struct Manifest {
  std::string group;  // "C:GRP1", the group the backup was taken of
  std::string taken;  // when, in UTC
  std::vector<ManifestFile> files;
};

std::string manifest_text(const Manifest& manifest);
// False with the reason in *why for a text that is not a whole manifest of
// this form (a name that is no plain name, a name twice, a count that
// differs, anything after the end).
bool parse_manifest(std::string_view text, Manifest* out, std::string* why);

// The files of a group folder that a backup leaves out, compared without
// regard to case: the lock lock.xxx, the journal journal._zj and every
// other in-progress name (an extension that begins with "_"), the set-aside
// copies of an earlier version (an extension that begins with "~") and
// journals set aside by recover (".zjd"). Every other plain file is taken.
bool is_left_out_of_backup(std::string_view name);

// A name that a backup can carry and a restore accepts: 1 to 255 bytes, no
// "/", "\", control byte or DEL, neither "." nor "..", and not the
// manifest's name.
bool is_carried_name(std::string_view name);

}  // namespace zarn
