/*
 * Finds out whether a drive, group, user or transfer file is there and usable, and words the
 * reason when it is not. The require functions form a chain, user to group to group folder to
 * drive: each runs the one before it first and returns its failure unchanged, so a single message
 * appears and the outermost missing thing is the one named. The two problem functions write
 * nothing; they return text for a caller whose own operation has already failed. No state is kept
 * between calls, so each one looks at the disk anew.
 */
#include "zarnstore/store_presence.h"

#include "platform/host.h"
#include "store/group_control.h"
#include "store/group_lock.h"
#include "store/store_target.h"
#include "store/user_index.h"
#include "zarnstore/cli.h"
#include "zarnstore/store_arguments.h"

namespace zarn {

Exit require_drive_store(const StoreLocation& location) {
  // A drive field starting with C gives "C:" for the messages and "C:\" for the host calls.
  const std::string drive = std::string(1, location.drive[0]) + ":";
  std::string root;
  if (host().host_path(drive + "\\", &root) != HostError::ok) return command_error("drive " + drive + " names no folder");
  FileInfo info;
  const HostError e = host().stat(drive + "\\", &info);
  // The store's folder in the place of a link is never followed: told as
  // such, with what to do, before anything else is looked at.
  if (e == HostError::ok && info.is_directory)
    if (std::string link = host().path_link_text(resolve_target(location).root()); !link.empty())
      return command_error(link);
  if (e == HostError::ok && info.is_directory) return kExitSuccess;
  // A result of ok here means that something other than a folder stands at the root, which is told
  // the same way as nothing being there.
  if (e == HostError::ok || e == HostError::not_found) return command_error("drive " + drive + " has no store at " + root);
  return command_error("drive " + drive + " cannot be examined at " + root + ": " + host_error_text(e));
}

namespace {

// Falls back to the path as given when the host cannot translate it, so a message still has a path
// to show.
std::string host_path_of(const std::string& path) {
  std::string out;
  return host().host_path(path, &out) == HostError::ok ? out : path;
}

}  // namespace

// The tests go from the outside in: existence, kind, opening. The last text is therefore reached
// only when the file opens, which leaves its contents as the cause.
std::string transfer_file_problem(const std::string& file) {
  FileInfo info;
  if (const HostError e = host().stat(file, &info); e != HostError::ok)
    return "cannot open " + file + ": " + host_error_text(e);
  if (info.is_directory) return file + " is a folder, not a transfer file";
  if (!info.is_regular) return file + " is a named pipe, device or socket, not a transfer file";
  File opened;
  if (const HostError e = host().open(file, kOpenRead | kOpenRegularOnly, &opened); e != HostError::ok)
    return "cannot open " + file + ": " + host_error_text(e);
  return file + " is no transfer file of a known format, or it is damaged";
}

std::string group_creation_problem(const StoreTarget& group) {
  // From the drive's folder down: the first that is not there, or is no
  // folder, and the folder that should have held it.
  const std::string drive = std::string(1, group.location().drive[0]) + ":";
  if (std::string link = host().path_link_text(group.folder()); !link.empty()) return link;
  // For C:GRP1 these are "C:\", the store's root and the group's folder, outermost first.
  const std::string levels[] = {drive + "\\", group.root(), group.folder()};
  std::string parent;
  for (const std::string& level : levels) {
    const std::string where = host_path_of(level);
    FileInfo info;
    const HostError e = host().stat(level, &info);
    // The parent is still empty only on the first level, so this is the drive's own folder
    // missing.
    if (e == HostError::not_found && parent.empty())
      return "the folder of drive " + drive + ", " + where + ", does not exist (ZARN_DRIVE_" +
             group.location().drive[0] + " names it)";
    if (e == HostError::not_found) {
      if (is_folder_writable(parent)) break;
      // The refusal is reported against the folder above, since that is where the missing one
      // would have to be made.
      return host_path_of(parent) + ": " + host_error_text(HostError::access_denied);
    }
    if (e != HostError::ok) return where + ": " + host_error_text(e);
    if (!info.is_directory) return where + " is not a folder";
    parent = level;
  }
  if (!is_folder_writable(group.folder())) return host_path_of(group.folder()) + ": " + host_error_text(HostError::access_denied);
  return "its control file " + host_path_of(group.control()) + " cannot be made";
}

// Leaves the user out, unlike location_text: C:GRP1,SMITH gives "C:GRP1".
std::string group_text(const StoreLocation& location) { return std::string(location.drive) + ":" + location.group; }

Exit require_group_folder(const StoreLocation& location) {
  if (const Exit present = require_drive_store(location); present != kExitSuccess) return present;
  const std::string name = group_text(location);
  const StoreTarget group = resolve_target(location);
  const std::string& dir = group.folder();
  const std::string where = host_path_of(dir);
  // Asked before the stat, so that a link is reported as a link whatever it points to.
  if (std::string link = host().path_link_text(dir); !link.empty()) return command_error(link);
  FileInfo info;
  HostError e = host().stat(dir, &info);
  if (e == HostError::not_found) return command_error("no group " + name + ": there is no folder " + where);
  if (e != HostError::ok) return command_error("cannot read group " + name + " at " + where + ": " + host_error_text(e));
  if (!info.is_directory) return command_error(name + " is not a group: " + where + " is not a folder");
  return kExitSuccess;
}

Exit require_group(const StoreLocation& location) {
  if (const Exit folder = require_group_folder(location); folder != kExitSuccess) return folder;
  const std::string name = group_text(location);
  const StoreTarget group = resolve_target(location);
  const std::string where = host_path_of(group.folder());
  FileInfo info;
  const std::string& control = group.control();
  HostError e = host().stat(control, &info);
  if (e == HostError::not_found) return command_error(name + " is not a group: " + where + " has no control file groupctl.xxx");
  File file;
  // Opening only proves that the control file can be read; nothing is read from it. One that is
  // not a regular file is never opened and takes the is_directory error, so both failures share
  // the message below.
  if (e == HostError::ok) e = info.is_regular ? host().open(control, kOpenRead | kOpenInSharedFolder, &file) : HostError::is_directory;
  if (e != HostError::ok)
    return command_error("cannot read group " + name + " at " + host_path_of(control) + ": " + host_error_text(e));
  return kExitSuccess;
}

Exit require_user(const StoreLocation& location) {
  if (const Exit group = require_group(location); group != kExitSuccess) return group;
  const StoreTarget user = resolve_target(location);
  // Anything but a plain true counts as the user not being listed.
  if (has_user(user) != true)
    return command_error("no user " + std::string(user.user()) + " in group " + group_text(location));
  const std::string& index = user.index_path();
  const std::string where = host_path_of(index);
  FileInfo info;
  // The stat comes first because it can tell a missing index from an unreadable one and supplies
  // the host's reason; a failed open below is reported without one.
  const HostError e = host().stat(index, &info);
  if (e == HostError::not_found) return command_error("user " + location_text(location) + " has no index file " + where);
  if (e != HostError::ok) return command_error("cannot read the index file " + where + ": " + host_error_text(e));
  IndexFile file;
  IndexHeader header;
  // Only the status matters here; the header is filled in and dropped.
  if (open_user_index(user, INDEX_READ, &file, &header) != Status::ok)
    return command_error("cannot read the index file " + where);
  return kExitSuccess;
}

// The pattern enters the message unchanged, so it must arrive in the form to be shown.
Exit no_model_matches(const StoreLocation& user, const std::string& pattern) {
  return command_error("no model of " + location_text(user) + " matches " + pattern);
}

}  // namespace zarn
