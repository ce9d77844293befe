#include "platform/process_identity.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>

namespace zarn {

ProcessIdentity process_identity() {
  ProcessIdentity id;
  char name[256] = {};
  const bool named = ::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0';
  id.host = std::string(named ? name : "?");
  const uid_t uid = ::geteuid();
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) id.user = found->pw_name;
  else id.user = "uid " + std::to_string(uid);
  // In lower case: the programs may be started by their DOS names (DRELLO).
  id.program = program_invocation_short_name ? program_invocation_short_name : "?";
  for (char& c : id.program)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return id;
}

}  // namespace zarn
