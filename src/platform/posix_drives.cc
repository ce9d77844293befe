// Drives on the POSIX host: the folder each drive letter stands for, the
// working folder of each drive, and whether a drive is on the network.
#include <sys/stat.h>
#include <sys/statfs.h>

#include <vector>

#include "platform/dos_path.h"
#include "platform/posix_host.h"
#include "platform/posix_mounts.h"

namespace zarn {
namespace {

// 'A'..'Z' for a drive letter of either case, else 0.
char drive_upper(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return (letter >= 'A' && letter <= 'Z') ? letter : 0;
}

}  // namespace

HostError PosixHost::drive_root(char letter, std::string* out, bool make) {
  letter = drive_upper(letter);
  if (!letter) return HostError::invalid;
  std::string var = std::string("ZARN_DRIVE_") + letter;
  if (const char* v = env_text(var.c_str())) {
    *out = v;
  } else {
    std::string base;
    if (const char* xdg = env_text("XDG_DATA_HOME")) {
      base = xdg;
    } else if (const char* home = env_text("HOME")) {
      base = std::string(home) + "/.local/share";
    } else {
      return HostError::invalid;
    }
    *out = base + "/zarn/drives/" + static_cast<char>(letter - 'A' + 'a');
    // The default root is made, with its parents, by the first call that
    // creates something on the drive; a drive that is only looked at stays
    // as it is, so that reading a store never leaves folders behind.
    if (make) {
      std::string made;
      for (const std::string& part : split_path_components(*out)) {
        made += "/" + part;
        ::mkdir(made.c_str(), 0777);
      }
    }
  }
  while (out->size() > 1 && out->back() == '/') out->pop_back();
  return HostError::ok;
}

HostError PosixHost::drive_working_dir(char drive, std::string* dir) {
  drive = drive_upper(drive);
  if (!drive) return HostError::invalid;
  auto it = working_dirs_.find(drive);
  *dir = it == working_dirs_.end() ? "\\" : it->second;
  return HostError::ok;
}

HostError PosixHost::set_drive_working_dir(char drive, std::string_view dir) {
  drive = drive_upper(drive);
  if (!drive) return HostError::invalid;
  std::string_view rest = path_drive_letter(dir) ? dir.substr(2) : dir;
  std::string normal;  // "\A\B", or "\" for the root
  for (const std::string& c : split_path_components(rest)) {
    normal += '\\';
    normal += c;
  }
  if (normal.empty()) normal += '\\';
  FileInfo info;
  HostError e = stat(std::string(1, drive) + ":" + normal, &info);
  if (e != HostError::ok) return e;
  if (!info.is_directory) return HostError::not_found;
  working_dirs_[drive] = normal;
  return HostError::ok;
}

DriveKind PosixHost::drive_kind(char letter) {
  std::string root;
  if (drive_root(letter, &root, false) != HostError::ok) return DriveKind::unknown;
  if (const char* listed = env_text("ZARN_NETWORK_DRIVES"))
    if (drive_listed(listed, letter)) return DriveKind::network;
  struct statfs fs;
  if (::statfs(root.c_str(), &fs) != 0) return DriveKind::unknown;
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9p
    case 0x5346414F:  // AFS
    case 0x6B414653:  // AFS
    case 0x00C36400:  // Ceph
    case 0x73757245:  // Coda
    case 0x7461636F:  // OCFS2
      return DriveKind::network;
    case 0x65735546: {  // FUSE: the mount's type tells what is behind it
      static const char* kRemote[] = {"fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.gcsfuse", "fuse.glusterfs",
                                      "fuse.davfs", "fuse.ceph-fuse", "fuse.smbnetfs", "fuse.curlftpfs"};
      const std::string type = mount_type_of_folder(root);
      for (const char* t : kRemote)
        if (type == t) return DriveKind::network;
      return DriveKind::local;
    }
    default:
      return DriveKind::local;
  }
}

}  // namespace zarn
