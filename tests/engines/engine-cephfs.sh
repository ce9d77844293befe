# CephFS: one monitor, one OSD in memory (memstore), one MDS, authentication
# off, pools of size 1, in a network namespace of its own; no manager daemon.
# Two ceph-fuse clients, each a client A, B, each with its admin socket.
# The MDS keeps its default tick (mds_tick_interval 5 s): a look from B at a
# file A holds write rights to waits for the MDS's next journal flush, which
# comes with the tick; a smaller tick only shortens that wait (1 s per file
# with 1), the programs avoid it (a replace closes each new model once more
# after its rename, see the README's CephFS part).

E_NAME=cephfs
E_SHARES_LOCKS=yes

engine_needs() { echo ceph ceph-mon ceph-osd ceph-mds ceph-fuse monmaptool nsenter; }
engine_version() { ceph --version 2>/dev/null | awk '{ print "ceph " $3 " " $4 }'; }

ce() { nsenter --net="/run/netns/$E_NS" timeout 60 ceph -c "$E_DIR/ceph.conf" "$@"; }

# The size of Ceph's packages: what installing the server and client adds.
engine_extra() {
  local pkgs
  pkgs=$(dpkg-query -W -f='${Package}\n' 2>/dev/null |
    grep -E '^(ceph|libcephfs|librados|librbd|librgw|python3-(ceph|cephfs|rados|rbd|rgw))' | tr '\n' ' ')
  # shellcheck disable=SC2086
  dpkg-query -W -f='${Installed-Size}\n' $pkgs 2>/dev/null | awk -v n="$(echo $pkgs | wc -w)" \
    '{ s += $1 } END { printf "packages: %d of Ceph (ceph*, librados, librbd, librgw, libcephfs, their python3 modules), %.0f MiB installed\n", n, s / 1024 }'
  # shellcheck disable=SC2086
  apt-cache show --no-all-versions $pkgs 2>/dev/null | awk '/^Size:/ { s += $2 } END { if (s) printf "download of those packages: %.0f MiB\n", s / 1048576 }'
}

engine_up() {
  E_DIR=$H_WORK/cephfs
  E_NS=zarn-ceph-$$
  mkdir -p "$E_DIR"/{mon,osd/osd.0,mds/mds.a,run,log,mA,mB}
  make_netns "$E_NS" || return 1
  local fsid
  fsid=$(cat /proc/sys/kernel/random/uuid)
  cat >"$E_DIR/ceph.conf" <<EOF
[global]
fsid = $fsid
mon host = v2:10.77.0.1:3300
mon initial members = a
auth cluster required = none
auth service required = none
auth client required = none
auth supported = none
ms bind ipv6 = false
mon allow pool size one = true
mon warn on pool no redundancy = false
mon data avail warn = 1
mon data avail crit = 0
osd pool default size = 1
osd pool default min size = 1
osd crush chooseleaf type = 0
osd objectstore = memstore
memstore device bytes = 2147483648
run dir = $E_DIR/run
admin socket = $E_DIR/run/\$name.asok
log file = $E_DIR/log/\$name.log
mon data = $E_DIR/mon/\$name
osd data = $E_DIR/osd/\$name
mds data = $E_DIR/mds/\$name
keyring = $E_DIR/\$name.keyring
mon cluster log file = $E_DIR/log/cluster.log
EOF
  local conf=$E_DIR/ceph.conf n="nsenter --net=/run/netns/$E_NS"
  monmaptool --create --addv a "[v2:10.77.0.1:3300]" --fsid "$fsid" "$E_DIR/monmap" >/dev/null || return 1
  timeout 60 ceph-mon -c "$conf" --mkfs -i a --monmap "$E_DIR/monmap" || return 1
  spawn ceph-mon "$E_DIR/log/mon.out" $n ceph-mon -c "$conf" -i a -f
  E_SERVER_PIDS="ceph-mon:$LAST_PID"
  wait_for 60 ce mon stat || return 1
  [ "$(ce osd create)" = 0 ] || return 1
  $n timeout 60 ceph-osd -c "$conf" -i 0 --mkfs || return 1
  spawn ceph-osd "$E_DIR/log/osd.out" $n ceph-osd -c "$conf" -i 0 -f
  E_SERVER_PIDS+=" ceph-osd:$LAST_PID"
  wait_for 60 sh -c "nsenter --net=/run/netns/$E_NS timeout 10 ceph -c $conf osd stat | grep -q '1 up'" || return 1
  local p
  for p in cephfs_meta cephfs_data; do
    ce osd pool create "$p" 8 >/dev/null 2>&1 && ce osd pool set "$p" size 1 --yes-i-really-mean-it >/dev/null 2>&1 || return 1
  done
  ce fs new cephfs cephfs_meta cephfs_data >/dev/null 2>&1 || return 1
  spawn ceph-mds "$E_DIR/log/mds.out" $n ceph-mds -c "$conf" -i a -f
  E_SERVER_PIDS+=" ceph-mds:$LAST_PID"
  wait_for 60 sh -c "nsenter --net=/run/netns/$E_NS timeout 10 ceph -c $conf mds stat | grep -q 'up:active'" || return 1
  local c
  for c in A B; do
    spawn "ceph-fuse client $c" "$E_DIR/log/fuse$c.out" $n ceph-fuse -c "$conf" -f \
      --admin-socket "$E_DIR/run/client$c.asok" "$E_DIR/m$c"
    CL_PID[$c]=$LAST_PID
    at_exit "unmount $E_DIR/m$c"
    wait_for 60 mounted "$E_DIR/m$c" || return 1
    local_client "$c"
  done
  timeout 30 mkdir -p "$E_DIR/mA/drive"
}


# Server operations: client A's requests to the MDS (client.mdops) and to the
# OSD (objecter.op), from its admin socket; beside them the MDS's own count of
# the requests it served, by kind (mds_server req_*: both clients', but only
# A works during s7).
ops_read() {
  {
    timeout 20 ceph --admin-daemon "$E_DIR/run/clientA.asok" perf dump 2>/dev/null
    echo "---"
    timeout 20 ceph --admin-daemon "$E_DIR/run/mds.a.asok" perf dump mds_server 2>/dev/null
  } | python3 -c 'import json, sys
a, m = sys.stdin.read().split("---")
d = json.loads(a)
kinds = {k[4:-8]: v["avgcount"] for k, v in json.loads(m).get("mds_server", {}).items()
         if k.startswith("req_") and k.endswith("_latency")} if m.strip() else {}
print(d["client"]["mdops"], d["objecter"]["op"], " ".join("%s %d" % kv for kv in sorted(kinds.items())))'
}
ops_begin() { ops_read >"$E_DIR/ops.before"; [ -s "$E_DIR/ops.before" ]; }
ops_end() {
  local md0 osd0 md1 osd1 k0 k1
  read -r md0 osd0 k0 <"$E_DIR/ops.before" || return 1
  read -r md1 osd1 k1 <<<"$(ops_read)" || return 1
  [ -n "$osd1" ] || return 1
  echo "$((md1 - md0 + osd1 - osd0)) MDS $((md1 - md0)) OSD $((osd1 - osd0))$(awk -v a="$k0" -v b="$k1" 'BEGIN {
    n = split(a, x, " "); for (i = 1; i < n; i += 2) before[x[i]] = x[i + 1]
    n = split(b, y, " "); for (i = 1; i < n; i += 2) { d = y[i + 1] - before[y[i]]; if (d > 0) printf " %s %d", y[i], d } }')"
}
