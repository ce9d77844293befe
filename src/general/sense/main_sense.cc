#include <string>

#include "general/sense/sense.h"
#include "platform/posix_host.h"
#include "platform/posix_profile_host.h"

// The program's arguments, joined with blanks, are its command line.
int main(int argc, char** argv) {
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  zarn::PosixHost system;
  zarn::PosixProfileHost profile(system);
  const int kShowNormal = 1;
  return zarn::WINMAIN(profile, nullptr, nullptr, command_line.c_str(), kShowNormal);
}
