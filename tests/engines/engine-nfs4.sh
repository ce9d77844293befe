# NFSv4.1 through nfs-ganesha, clients in qemu guests: see nfs.sh.
E_NFS_VERS=4.1
source "$(dirname "${BASH_SOURCE[0]}")/nfs.sh"
