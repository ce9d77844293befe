# SMB 3.1.1 as engine smb, the guests' CIFS client mounted as it mounts by
# default, with leases: under a lease the client keeps its byte-range locks
# to itself and sends them to the server only when the server breaks the
# lease, so that another client gets the same lock. The programs refuse
# such a mount (s6). See engine-smb.sh.
E_SMB_LEASES=yes
source "$(dirname "${BASH_SOURCE[0]}")/engine-smb.sh"
E_SHARES_LOCKS=no
