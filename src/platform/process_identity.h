// Who makes a change, as a group's history records it: the machine, the
// system user the process runs as, and the program.
#pragma once

#include <string>

namespace zarn {

struct ProcessIdentity {
  std::string host;     // the machine's host name; "?" when it cannot be had
  std::string user;     // the login name of the effective user, or "uid N"
  std::string program;  // the name the program was started by, without its folder
};

// Asked of the system each time (the user's name may read the password
// file): callers ask once per batch of changes.
ProcessIdentity process_identity();

}  // namespace zarn
