# GlusterFS: glusterd with a private state folder in a network namespace of
# its own (glusterd refuses 127.x), one brick on the local disk (`force`), two
# FUSE clients (glusterfs --volfile-server), each a client A, B.

E_NAME=glusterfs
E_SHARES_LOCKS=yes
E_DEAD_LOCK_PROMPT=yes  # a dead client's locks go when its connection closes

engine_needs() { echo glusterd gluster glusterfs glusterfsd nsenter; }
engine_version() { glusterfs --version 2>/dev/null | head -n 1; }

gl() { in_ns "$E_NS" gluster --glusterd-sock="$E_DIR/run/glusterd.socket" --mode=script "$@"; }

engine_up() {
  E_DIR=$H_WORK/glusterfs
  E_NS=zarn-gl-$$
  mkdir -p "$E_DIR"/{lib,run,log,brick,mA,mB}
  make_netns "$E_NS" || return 1
  cat >"$E_DIR/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $E_DIR/lib
    option run-directory $E_DIR/run
    option glusterd-sockfile $E_DIR/run/glusterd.socket
    option transport-type socket
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
  spawn glusterd "$E_DIR/log/glusterd.out" nsenter --net="/run/netns/$E_NS" glusterd -N -f "$E_DIR/glusterd.vol" \
    -l "$E_DIR/log/glusterd.log" --log-level INFO
  E_SERVER_PIDS="glusterd:$LAST_PID"
  wait_for 30 test -S "$E_DIR/run/glusterd.socket" || return 1
  wait_for 30 gl volume list || return 1
  # The brick's daemon is started by glusterd and writes its pid file here.
  at_exit "stop_pidfile $E_DIR/run/vols/zv/*.pid"
  at_exit "timeout 30 gluster --glusterd-sock=$E_DIR/run/glusterd.socket --mode=script volume stop zv force"
  gl volume create zv "10.77.0.1:$E_DIR/brick" force >/dev/null || return 1
  gl volume start zv >/dev/null || return 1
  gl volume profile zv start >/dev/null || return 1
  # A store's clients must see each other's changes as soon as the lock
  # passes: the volume without its caching translators, the clients without
  # the kernel's caches of file data, names and attributes (the programs
  # refuse changes through a client that keeps them).
  local o
  for o in ${ZARN_GLUSTER_OFF-quick-read io-cache stat-prefetch open-behind}; do
    gl volume set zv performance.$o off >/dev/null || return 1
  done
  E_CLIENT_OPTS=(${ZARN_GLUSTER_CLIENT_OPTS---fopen-keep-cache=off --entry-timeout=0 --attribute-timeout=0})
  local brick
  brick=$(cat "$E_DIR"/run/vols/zv/*.pid 2>/dev/null) && E_SERVER_PIDS+=" glusterfsd:$brick"
  local c
  for c in A B; do
    spawn "glusterfs client $c" "$E_DIR/log/client$c.out" nsenter --net="/run/netns/$E_NS" glusterfs -N --volfile-server=10.77.0.1 \
      --volfile-id=zv "${E_CLIENT_OPTS[@]}" -l "$E_DIR/log/client$c.log" "$E_DIR/m$c"
    CL_PID[$c]=$LAST_PID
    at_exit "unmount $E_DIR/m$c"
    wait_for 30 mounted "$E_DIR/m$c" || return 1
    local_client "$c"
  done
  timeout 30 mkdir -p "$E_DIR/mA/drive"
}


# Server operations: the brick's profile (calls of every file operation).
ops_begin() { gl volume profile zv info clear >/dev/null; }
ops_end() {
  gl volume profile zv info cumulative >"$E_DIR/profile.txt" || return 1
  local detail
  detail=$(awk '$NF ~ /^[A-Z]+$/ && $(NF-1) ~ /^[0-9]+$/ { c[$NF] += $(NF-1) }
    END { for (k in c) printf "%s %d\n", k, c[k] }' "$E_DIR/profile.txt" | sort -k2,2nr | head -n 6 | tr '\n' ' ')
  awk -v d="$detail" '$NF ~ /^[A-Z]+$/ && $(NF-1) ~ /^[0-9]+$/ { n += $(NF-1) } END { print n + 0, d }' "$E_DIR/profile.txt"
}
