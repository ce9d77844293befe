# SMB 3.1.1: smbd with a private configuration and state in a network
# namespace of its own; two qemu guests as clients A and B, whose kernels
# mount the share with CIFS (vers=3.1.1, byte-range locks on: no `nobrl`).
source "$(dirname "${BASH_SOURCE[0]}")/guest.sh"

E_SHARES_LOCKS=yes
E_BIG=600
# The guests' CIFS client asks for no lease (nolease), without which its
# locks stay in the client (engine smb-lease); ZARN_SMB_OPTIONS adds options.
if [ "${E_SMB_LEASES:-no}" = yes ]; then E_SMB_OPTIONS=${ZARN_SMB_OPTIONS:-}; else
  E_SMB_OPTIONS=nolease${ZARN_SMB_OPTIONS:+,$ZARN_SMB_OPTIONS}
fi

if [ "${ZARN_SMB_KEEPALIVE:-yes}" = yes ]; then
  E_SMB_SOCKET_OPTIONS="socket options = SO_KEEPALIVE TCP_NODELAY TCP_KEEPIDLE=10 TCP_KEEPINTVL=5 TCP_KEEPCNT=3"
else
  E_SMB_SOCKET_OPTIONS=""
fi

engine_needs() { echo smbd mount.cifs qemu-system-x86_64 busybox cpio depmod modprobe nsenter; }
engine_version() { echo "Samba $(smbd -V 2>/dev/null | awk '{ print $2 }'), SMB 3.1.1, guests: Linux $(guest_kernel_version)"; }

engine_up() {
  E_DIR=$H_WORK/smb
  E_NS=zarn-smb-$$
  mkdir -p "$E_DIR"/{share/drive,log} || return 1
  local d
  for d in private lock state cache pid ncalrpc; do mkdir -p "$E_DIR/$d" && chmod 700 "$E_DIR/$d"; done
  guest_prepare || return 1
  make_netns "$E_NS" || return 1
  cat >"$E_DIR/smb.conf" <<EOF
[global]
  server role = standalone server
  smb ports = 445
  interfaces = 10.77.0.1/24
  bind interfaces only = yes
  disable netbios = yes
  server min protocol = SMB3_11
  private dir = $E_DIR/private
  lock directory = $E_DIR/lock
  state directory = $E_DIR/state
  cache directory = $E_DIR/cache
  pid directory = $E_DIR/pid
  ncalrpc dir = $E_DIR/ncalrpc
  log file = $E_DIR/log/smbd.log
  log level = 1
  passdb backend = tdbsam
  map to guest = Bad User
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  # A client machine that vanishes leaves its connection, and with it its
  # locks, until TCP gives up on it: keepalive probes after 10 s of
  # silence, every 5 s, 3 unanswered ones end it (the system's default is
  # two hours). ZARN_SMB_KEEPALIVE=no leaves the system's.
  ${E_SMB_SOCKET_OPTIONS}
[zarn]
  path = $E_DIR/share
  read only = no
  guest ok = yes
  force user = root
  map archive = yes
  map hidden = yes
  map system = yes
  map readonly = yes
  store dos attributes = no
EOF
  # A session of its own: smbd's shutdown signals its whole process group.
  spawn smbd "$E_DIR/log/smbd.out" setsid nsenter --net="/run/netns/$E_NS" smbd --foreground --no-process-group -s "$E_DIR/smb.conf"
  E_SERVER_PIDS="smbd:$LAST_PID"
  wait_for 30 nsenter --net="/run/netns/$E_NS" bash -c 'exec 3<>/dev/tcp/10.77.0.1/445' || return 1
  local c num=0
  for c in A B; do
    num=$((num + 1))
    guest_boot "$c" "$num" "$E_NS" \
      "mount -t cifs //10.77.0.1/zarn /run/zarn-mnt -o vers=3.1.1,guest,uid=0,gid=0,file_mode=0755,dir_mode=0755${E_SMB_OPTIONS:+,$E_SMB_OPTIONS}" || return 1
    CL_DRIVE[$c]=/run/zarn-mnt/drive
  done
  job_run A mountopts "grep zarn-mnt /proc/mounts" 60
  E_MOUNT=$(job_out A mountopts | awk '{ print $3 " " $4 }')
}

engine_extra() { echo "mount in the guests: ${E_MOUNT:-?}"; }

client_kill() { guest_kill "$1"; }

# Server operations: the SMB requests of client A, from /proc/fs/cifs/Stats in
# the guest: the share's count of requests (SMBs) and, beside it, those of
# each kind that has one (Creates, Closes, Flushes, Writes ...).
ops_read() {
  job_run A "cifsstats-$1" "cat /proc/fs/cifs/Stats" 60 || return 1
  awk '/zarn/ { on = 1 } on && $1 == "SMBs:" { print "SMBs", $2 }
    on && $1 ~ /^[A-Z][a-z]+:$/ && $1 != "SMBs:" && $2 ~ /^[0-9]+$/ && $3 == "total" { k = $1; sub(":", "", k); print k, $2 }' \
    "${CL_JOBS[A]}/cifsstats-$1.out"
}
ops_begin() { ops_read before >"$E_DIR/ops.before" && [ -s "$E_DIR/ops.before" ]; }
ops_end() {
  ops_read after >"$E_DIR/ops.after" || return 1
  awk 'NR == FNR { b[$1] = $2; next } { d = $2 - b[$1]; if ($1 == "SMBs") n = d; else if (d > 0) c[$1] = d }
    END { printf "%d", n; for (k in c) printf " %s %d", k, c[k]; print "" }' "$E_DIR/ops.before" "$E_DIR/ops.after"
}
