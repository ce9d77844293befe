# NFS through nfs-ganesha (VFS back end) in a network namespace of its own,
# with a short lease and no grace period so that the tests stay short; two
# qemu guests as clients A and B, whose kernels mount the export (NFSv4.1 or
# NFSv3, E_NFS_VERS). For v3 rpcbind and rpc.statd run beside the server and
# in each guest (without them the locks give ENOLCK); rpcbind runs once per
# machine (its lock file in /run), so one NFSv3 run at a time.
source "$(dirname "${BASH_SOURCE[0]}")/guest.sh"

E_SHARES_LOCKS=yes
E_LEASE=20
E_BIG=600  # emulated guests: 2000 models take a minute to import
# nfs-ganesha 4.3 crashes (SIGSEGV) under s1: a FREE_STATEID of a lock state
# that a CLOSE of the same client frees at the same moment. s1 late; s5 kills
# a guest: last.
E_ORDER="s2 s3 s4 s6 s7 s8 s9 s10 s1 s11 s5"

# NFSv3's locks have no lease: the server keeps a silent client's lock until
# that client's rpc.statd tells it otherwise (see s5), so B never gets it.
[ "$E_NFS_VERS" = 3 ] && E_NO_FENCE="NFSv3's lock manager has no lease: the server keeps a silent client's lock (s5), B never gets it"

engine_needs() { echo ganesha.nfsd rpcbind rpc.statd rpcinfo mount.nfs qemu-system-x86_64 busybox cpio depmod modprobe nsenter; }
engine_version() {
  echo "nfs-ganesha $(ganesha.nfsd -v 2>&1 | awk -F'= *' '/Release/ { print $2; exit }'), NFSv$E_NFS_VERS, guests: Linux $(guest_kernel_version)"
}

ganesha_conf() {
  local protocols=4 nlm=false
  [ "$E_NFS_VERS" = 3 ] && protocols=3 nlm=true
  cat <<EOF
NFS_CORE_PARAM {
  Bind_addr = 10.77.0.1;
  Protocols = $protocols;
  Enable_UDP = false;
  Enable_NLM = $nlm;
  Enable_RQUOTA = false;
  Plugins_Dir = /usr/lib/x86_64-linux-gnu/ganesha;
}
NFSv4 {
  Lease_Lifetime = $E_LEASE;
  Grace_Period = $E_LEASE;
  Graceless = true;
  RecoveryBackend = fs;
  RecoveryRoot = "$E_DIR/recovery";
}
NFS_KRB5 { Active_krb5 = false; }
EXPORT {
  Export_Id = 1;
  Path = "$E_DIR/export";
  Pseudo = /zarn;
  Access_Type = RW;
  Squash = No_Root_Squash;
  Protocols = $protocols;
  Transports = TCP;
  SecType = sys;
  FSAL { Name = VFS; }
}
LOG { Default_Log_Level = EVENT; }
EOF
}

engine_up() {
  E_DIR=$H_WORK/nfs$E_NFS_VERS
  E_NS=zarn-nfs-$$
  # rpc.statd keeps its state in sm and sm.bak below its folder, and ends at
  # once without them (and then every lock gives ENOLCK).
  mkdir -p "$E_DIR"/{export/drive,recovery,statd/sm,statd/sm.bak,log} || return 1
  chmod 777 "$E_DIR/export" "$E_DIR/export/drive"
  guest_prepare || return 1
  make_netns "$E_NS" || return 1
  local n="nsenter --net=/run/netns/$E_NS"
  ganesha_conf >"$E_DIR/ganesha.conf"
  if [ "$E_NFS_VERS" = 3 ]; then
    spawn rpcbind "$E_DIR/log/rpcbind.out" $n rpcbind -f -w
    wait_for 20 $n rpcinfo -p 127.0.0.1 || return 1
    spawn "rpc.statd (server)" "$E_DIR/log/statd.out" $n rpc.statd -F --no-notify -P "$E_DIR/statd"
    E_SERVER_PIDS="rpc.statd:$LAST_PID "
    wait_for 20 $n rpcinfo -T tcp 127.0.0.1 status ||
      { echo "rpc.statd did not register: $(tail -n 2 "$E_DIR/log/statd.out" | tr '\n' ' ')"; return 1; }
  fi
  spawn ganesha.nfsd "$E_DIR/log/ganesha.out" $n ganesha.nfsd -F -f "$E_DIR/ganesha.conf" \
    -L "$E_DIR/log/ganesha.log" -p "$E_DIR/ganesha.pid"
  E_SERVER_PIDS="${E_SERVER_PIDS:-}ganesha.nfsd:$LAST_PID"
  wait_for 30 $n bash -c 'exec 3<>/dev/tcp/10.77.0.1/2049' || return 1
  local setup c num=0
  if [ "$E_NFS_VERS" = 3 ]; then
    setup="rpcbind -w && rpc.statd && mount -t nfs -o vers=3,proto=tcp,hard 10.77.0.1:$E_DIR/export /run/zarn-mnt"
  else
    setup="mount -t nfs -o vers=$E_NFS_VERS,hard 10.77.0.1:/zarn /run/zarn-mnt"
  fi
  for c in A B; do
    num=$((num + 1))
    guest_boot "$c" "$num" "$E_NS" "$setup" || return 1
    CL_DRIVE[$c]=/run/zarn-mnt/drive
  done
  job_run A mountopts "grep zarn-mnt /proc/mounts" 60; E_MOUNT=$(job_out A mountopts | awk '{ print $3 " " $4 }')
}

engine_extra() { echo "mount in the guests: ${E_MOUNT:-?}; lease $E_LEASE s, graceless"; }

client_kill() { guest_kill "$1"; }

# Server operations: the RPCs of client A's mount, from /proc/self/mountstats
# in the guest (the per-op statistics: the first number is the count).
ops_read() {
  job_run A "mountstats-$1" "cat /proc/self/mountstats" 60 || return 1
  awk '/zarn-mnt/ { on = 1; next } /^device / { on = 0 } on && /^[ \t]*[A-Z_]+: [0-9]/ { sub(":", "", $1); print $1, $2 }' \
    "${CL_JOBS[A]}/mountstats-$1.out"
}
ops_begin() { ops_read before >"$E_DIR/ops.before" && [ -s "$E_DIR/ops.before" ]; }
ops_end() {
  ops_read after >"$E_DIR/ops.after" || return 1
  awk 'NR == FNR { b[$1] = $2; next } { d = $2 - b[$1]; if (d > 0) { n += d; c[$1] = d } }
    END { printf "%d", n; for (k in c) printf " %s %d", k, c[k]; print "" }' "$E_DIR/ops.before" "$E_DIR/ops.after"
}
