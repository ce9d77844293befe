#!/usr/bin/env bash
# Installs, on Debian or Ubuntu, the network file systems that
# tests/engines/run.sh runs the store on: servers and clients of GlusterFS,
# CephFS, NFS (nfs-ganesha), SMB (Samba), and the FUSE file systems whose
# locks are not shared (sshfs, rclone, s3fs); qemu and busybox for the guests
# that hold the kernel's NFS and CIFS clients. Optional: nothing else needs
# these. The guest kernel is not installed: run.sh downloads it into a cache
# folder of its own. Run as root, or as a user that may use sudo.
#
#   scripts/install-engines.sh [--quick]
#
# --quick: only what `tests/engines/run.sh --quick` needs (GlusterFS), as CI
# runs it.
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

if [ "${1:-}" = --quick ]; then
  packages=(glusterfs-server glusterfs-client fuse3 iproute2 psmisc procps)
elif [ $# -gt 0 ]; then
  echo "install-engines.sh: unknown option '$1' (--quick or nothing)" >&2
  exit 64
fi

source "$(dirname "$0")/debian-packages.sh"
install_missing_packages "${packages[@]}"
