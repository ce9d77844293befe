/*
 * Runs the profile section removal on the POSIX host and returns its exit status.
 */
#include "general/raldex/raldex.h"
#include "platform/posix_host.h"
#include "platform/posix_profile_host.h"

int main() {
  zarn::PosixHost system;
  zarn::PosixProfileHost profile(system);
  const int kShowNormal = 1;
  return zarn::WinMain(profile, nullptr, nullptr, "", kShowNormal);
}
