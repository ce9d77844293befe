# rclone mount: two FUSE mounts of one local folder (rclone's local back end,
# no configuration), with the write cache that opens for writing need. Each
# client's locks are its own, and it has no hard links: a file system to
# refuse.
E_SHARES_LOCKS=no

engine_needs() { echo rclone fusermount3; }
engine_version() { rclone version 2>/dev/null | awk 'NR == 1 { print $1 " " $2 }'; }

engine_up() {
  E_DIR=$H_WORK/rclone
  mkdir -p "$E_DIR"/{share/drive,mA,mB,log,cacheA,cacheB} || return 1
  E_BACKING=$E_DIR/share/drive  # the folder both clients reach (s6 makes a group there)
  E_BACKING_DELAY=2
  local c
  for c in A B; do
    spawn "rclone mount $c" "$E_DIR/log/rclone$c.out" rclone mount --config /dev/null --allow-other \
      --vfs-cache-mode writes --dir-cache-time 1s --cache-dir "$E_DIR/cache$c" "$E_DIR/share" "$E_DIR/m$c"
    CL_PID[$c]=$LAST_PID
    at_exit "unmount $E_DIR/m$c"
    wait_for 30 mounted "$E_DIR/m$c" || return 1
    local_client "$c"
  done
}

