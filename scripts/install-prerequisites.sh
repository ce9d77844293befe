#!/usr/bin/env bash
# Installs, on Debian or Ubuntu, everything the build and every test use,
# also what other packages only recommend (an image without recommended
# packages must pass). The README's quick start and .ci/run both call it, so
# the two never drift. Run as root, or as a user that may use sudo.
set -euo pipefail

packages=(
  git cmake make g++          # the build
  nlohmann-json3-dev          # zarnstore's --json output
  libcli11-dev                # zarnstore's command line
  libxxhash-dev               # the hashes of files' bytes
  libarchive-dev pkgconf      # zarnstore backup and restore: the archives (found with pkg-config)
  libgtest-dev                # the tests
  clang                       # the fuzz target (its libFuzzer runtime below)
  man-db bsdextrautils        # the manual-page tests: man and col
  samba smbclient             # the group lock against a real Samba server
  dpkg-dev lintian            # the package: dpkg-shlibdeps, lintian
  passwd                      # useradd: tests that need a second user
)

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi

# Nothing to do when every package is in place: no network, no root needed.
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
    missing+=("$package")
done

install_packages() {
  # The tests start their own smbd: the package's services stay stopped.
  local policy=/usr/sbin/policy-rc.d made_policy=no
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    made_policy=yes
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends "$@"
  if [ "$made_policy" = yes ]; then "${as_root[@]}" rm -f "$policy"; fi
}

if [ ${#missing[@]} -gt 0 ]; then install_packages "${missing[@]}"; fi

# clang only recommends its runtime libraries, libFuzzer among them; their
# package carries clang's major version in its name.
fuzzer_runtime="$(clang++ -print-runtime-dir)/libclang_rt.fuzzer-$(uname -m).a"
if [ ! -f "$fuzzer_runtime" ]; then
  install_packages "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
fi
