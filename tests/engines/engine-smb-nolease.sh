# SMB 3.1.1 as engine smb, the guests' CIFS client mounted with `nolease`:
# it asks the server for no lease, so that it keeps no byte-range lock to
# itself (under a lease the client holds its locks locally and sends them
# only when the server breaks the lease). See engine-smb.sh.
E_SMB_OPTIONS=nolease
source "$(dirname "${BASH_SOURCE[0]}")/engine-smb.sh"
