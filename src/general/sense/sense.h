// sense: records which Windows it runs on in the profile, section
// "qel-zarn", key "os-version": "WNT", "W95" or "W31".
#pragma once

#include "platform/profile_host.h"

namespace zarn {

// The standard entry of a Windows program, with the profile face it runs
// against. A command line beginning with D (upper case only) also shows the
// recorded value. Always gives 0.
int WINMAIN(ProfileHost& host, void* instance, void* previous_instance, const char* command_line, int show_command);

}  // namespace zarn
