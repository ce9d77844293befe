#include "zarnstore/store_presence.h"

#include "platform/host.h"
#include "zarnstore/cli.h"

namespace zarn {

int require_drive_store(const StoreLocation& location) {
  const std::string drive = std::string(1, location.drive[0]) + ":";
  std::string root;
  if (host().host_path(drive + "\\", &root) != HostError::ok) return command_error("drive " + drive + " names no folder");
  FileInfo info;
  const HostError e = host().stat(drive + "\\", &info);
  if (e == HostError::ok && info.is_directory) return kExitSuccess;
  if (e == HostError::ok || e == HostError::not_found) return command_error("drive " + drive + " has no store at " + root);
  return command_error("drive " + drive + " cannot be examined at " + root + ": " + host_error_text(e));
}

}  // namespace zarn
