# Sourced by the install scripts: installs the Debian packages given that
# are not installed yet, with apt-get (through sudo when not run as root),
# without recommended packages, the packages' services kept stopped (the
# tests and the engine harness start their own daemons). Nothing to do when
# every package is in place: no network, no root needed.

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi

install_packages() {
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

install_missing_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
      missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then install_packages "${missing[@]}"; fi
}
