// Who may reach a file of the store is bounded by the folder that holds it:
// a group folder of mode 2770 keeps users outside its group from every file
// in it, whatever the files' own bits say. A file that leaves the folder
// (a backup of it, a removed group's history moved beside the store) or is
// made for it (a restored file) gives no one more than the folder gave.
#pragma once

namespace zarn {

// The read and write bits of `file` for its group and for others that the
// folder of permissions `folder` lets them use (reading needs the folder's
// read and search bits of that class, writing its write and search bits);
// the owner's bits and the execute bits, which carry the DOS attributes,
// are kept, setuid, setgid and sticky dropped.
constexpr unsigned access_within_folder(unsigned file, unsigned folder) {
  unsigned kept = file & 0711;
  for (const unsigned shift : {3u, 0u}) {
    const unsigned of_folder = (folder >> shift) & 07;
    const bool search = (of_folder & 01) != 0;
    if (search && (of_folder & 04)) kept |= file & (04u << shift);
    if (search && (of_folder & 02)) kept |= file & (02u << shift);
  }
  return kept;
}

static_assert(access_within_folder(0664, 02770) == 0660);
static_assert(access_within_folder(0666, 0750) == 0640);
static_assert(access_within_folder(04775, 0755) == 0755);  // no setuid, no group write
static_assert(access_within_folder(0644, 0700) == 0600);

}  // namespace zarn
