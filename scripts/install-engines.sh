#!/usr/bin/env bash
# Installs, on Debian or Ubuntu, the network file systems that
# tests/engines/run.sh runs the store on: servers and clients of GlusterFS,
# CephFS, NFS (nfs-ganesha), SMB (Samba), and the FUSE file systems whose
# locks are not shared (sshfs, rclone, s3fs); qemu and busybox for the guests
# that hold the kernel's NFS and CIFS clients. Optional: nothing else needs
# these. The guest kernel is not installed: run.sh downloads it into a cache
# folder of its own. Run as root, or as a user that may use sudo.
set -euo pipefail

packages=(
  glusterfs-server glusterfs-client          # GlusterFS: glusterd, a brick, FUSE clients
  ceph-mon ceph-osd ceph-mds ceph-fuse ceph-common   # CephFS: monitor, memstore OSD, MDS, ceph-fuse
  nfs-ganesha nfs-ganesha-vfs                # the NFS server (user space, VFS back end)
  rpcbind nfs-common                         # NFSv3 locks: rpcbind, rpc.statd, mount.nfs in the guests
  samba cifs-utils                           # smbd, mount.cifs in the guest
  qemu-system-x86 busybox-static cpio        # the guests: emulator, initramfs tools
  kmod                                       # modprobe/insmod inside the guest (from the host root)
  sshfs openssh-sftp-server                  # sshfs -o passive to a local sftp-server
  rclone s3fs fuse3                          # rclone mount, s3fs
  iproute2 psmisc procps                     # ip netns, fuser, ps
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
  # The harness starts its own daemons: the packages' services stay stopped.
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
