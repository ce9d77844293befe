// RALDEX: removes the product's profile section "qel-zarn" with every key
// in it, and nothing else. Takes no parameters; always ends with 0.
#pragma once

#include "platform/profile_host.h"

namespace zarn {

// The standard entry of a Windows program, with the profile face it runs
// against.
int WinMain(ProfileHost& host, void* instance, void* previous_instance, const char* command_line, int show_command);

}  // namespace zarn
