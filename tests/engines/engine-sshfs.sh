# sshfs: two FUSE mounts of one folder, each talking SFTP over a pipe to a
# local sftp-server of its own (-o passive: no sshd, no network). Each
# client's locks are its own: a file system to refuse.
E_SHARES_LOCKS=no

sftp_server() { local f; for f in /usr/lib/openssh/sftp-server /usr/lib/sftp-server /usr/libexec/sftp-server; do [ -x "$f" ] && { echo "$f"; return; }; done; }
engine_needs() { echo sshfs mkfifo fusermount3 "$(sftp_server || echo sftp-server)"; }
engine_version() { sshfs --version 2>&1 | awk '/SSHFS version/ { print "sshfs " $3 }'; }

engine_up() {
  E_DIR=$H_WORK/sshfs
  mkdir -p "$E_DIR"/{share/drive,mA,mB,log} || return 1
  E_BACKING=$E_DIR/share/drive  # the folder both clients reach (s6 makes a group there)
  E_BACKING_DELAY=1
  local c server
  server=$(sftp_server)
  for c in A B; do
    mkfifo "$E_DIR/to-server$c" "$E_DIR/to-client$c" || return 1
    # The pipes are opened in the same order on both ends (to the server,
    # then to the client), or each end's first open waits for the other.
    "$server" 2>"$E_DIR/log/sftp$c.err" <"$E_DIR/to-server$c" >"$E_DIR/to-client$c" &
    at_exit "stop_pid $!"
    sshfs -f -o passive,allow_other ":$E_DIR/share" "$E_DIR/m$c" 2>"$E_DIR/log/sshfs$c.err" >"$E_DIR/to-server$c" <"$E_DIR/to-client$c" &
    CL_PID[$c]=$!
    at_exit "stop_pid ${CL_PID[$c]}"
    at_exit "unmount $E_DIR/m$c"
    wait_for 30 mounted "$E_DIR/m$c" || return 1
    local_client "$c"
  done
}

