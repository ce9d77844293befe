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

source "$(dirname "$0")/debian-packages.sh"
install_missing_packages "${packages[@]}"

# clang only recommends its runtime libraries, libFuzzer among them; their
# package carries clang's major version in its name.
fuzzer_runtime="$(clang++ -print-runtime-dir)/libclang_rt.fuzzer-$(uname -m).a"
if [ ! -f "$fuzzer_runtime" ]; then
  install_packages "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
fi
