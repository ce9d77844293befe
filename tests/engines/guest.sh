# qemu guests that hold the kernel's NFS and CIFS clients, which the host's
# kernel lacks. Each guest runs the distribution's kernel (downloaded into a
# cache folder outside the source tree, never installed), boots a busybox
# initramfs that loads the modules it needs and chroots into the host's root,
# shared read-only over 9p; a second 9p share, writable, carries the guest's
# start script, its job folder and what the jobs write. A guest has a host name
# and a machine id of its own, and a tap device on the engine's bridge.
#
# Software emulation only: /dev/kvm hangs on these machines.

GUEST_CACHE=${ZARN_ENGINES_CACHE:-/var/cache/zarn-engines}
# What the guests load: virtio, 9p, the NFS and CIFS clients, and the crypto
# modules CIFS asks for (its soft dependencies; after the chroot the host's
# modprobe finds no modules of the guest's kernel).
GUEST_MODULES=(virtio_pci virtio_net 9pnet_virtio 9p nfs nfsv3 nfsv4 lockd sunrpc cifs
  gcm ccm cmac ghash_generic sha512 ecb ctr md4 nls_utf8)

# The kernel's version: the host's when the distribution has it, else that of
# the distribution's default kernel package.
guest_kernel_version() {
  if apt-cache show "linux-image-$(uname -r)" >/dev/null 2>&1; then
    uname -r
  else
    apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { sub("linux-image-", "", $2); print $2; exit }'
  fi
}

# Downloads and unpacks the kernel, and builds the initramfs, once per
# version; sets GUEST_KDIR (with vmlinuz and initramfs.cpio.gz) and GUEST_KVER.
guest_prepare() {
  GUEST_KVER=$(guest_kernel_version)
  [ -n "$GUEST_KVER" ] || { echo "no kernel package found for the guests"; return 1; }
  GUEST_KDIR=$GUEST_CACHE/$GUEST_KVER
  # Made again when the list of modules changed.
  if [ ! -f "$GUEST_KDIR/initramfs.cpio.gz" ] || [ "$(cat "$GUEST_KDIR/modules.list" 2>/dev/null)" != "${GUEST_MODULES[*]}" ]; then
    mkdir -p "$GUEST_KDIR" && rm -rf "$GUEST_KDIR/tree" "$GUEST_KDIR/initramfs" || return 1
    (cd "$GUEST_KDIR" && rm -f ./*.deb && timeout 600 apt-get download "linux-image-$GUEST_KVER" 2>&1) || return 1
    dpkg-deb -x "$GUEST_KDIR"/linux-image-*.deb "$GUEST_KDIR/tree" || return 1
    depmod -b "$GUEST_KDIR/tree" "$GUEST_KVER" || return 1
    cp "$GUEST_KDIR/tree/boot/vmlinuz-$GUEST_KVER" "$GUEST_KDIR/vmlinuz" || return 1
    guest_initramfs "$GUEST_KDIR" || return 1
    echo "${GUEST_MODULES[*]}" >"$GUEST_KDIR/modules.list"
    rm -rf "$GUEST_KDIR/tree" "$GUEST_KDIR/initramfs" "$GUEST_KDIR"/*.deb
  fi
}

# The initramfs: busybox, the modules in the order of their dependencies, and
# /init.
guest_initramfs() {
  local k=$1 root=$1/initramfs moddir=$1/tree/lib/modules/$GUEST_KVER
  mkdir -p "$root"/{bin,proc,sys,dev,root,modules} || return 1
  cp /bin/busybox "$root/bin/busybox" || return 1
  # Dependencies first, each module once (modprobe resolves modules.dep).
  local m f
  for m in "${GUEST_MODULES[@]}"; do
    modprobe -d "$k/tree" -S "$GUEST_KVER" --show-depends "$m" | awk '$1 == "insmod" { print $2 }' ||
      echo "guest kernel: no module $m" >&2
  done | awk '!seen[$0]++' >"$k/order" || return 1
  : >"$root/modules/order"
  while read -r f; do
    cp "$f" "$root/modules/" && basename "$f" >>"$root/modules/order" || return 1
  done <"$k/order"
  cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules/order); do insmod "/modules/$m" 2>/dev/null || echo "init: cannot load $m"; done
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /root || { echo "init: no host root"; poweroff -f; }
mount -t tmpfs -o mode=755 run /root/run
mkdir -p /root/run/zarn-results
mount -t 9p -o trans=virtio,version=9p2000.L,cache=none,msize=262144 results /root/run/zarn-results || { echo "init: no results share"; poweroff -f; }
umount /proc /sys
mount --move /dev /root/dev
exec chroot /root /bin/bash /run/zarn-results/start.sh
EOF
  chmod 755 "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1 >"$k/initramfs.cpio.gz") || return 1
}

# guest_boot NAME NUMBER NETNS SETUP: boots guest NAME with address
# 10.77.0.(10+NUMBER) on the bridge of NETNS; SETUP is shell text run in the
# guest before its agent starts (its mounts). Sets CL_* of client NAME.
guest_boot() {
  local name=$1 num=$2 ns=$3 setup=$4 share=$E_DIR/guest$1 tap=zt$1-$$
  mkdir -p "$share/jobs" && rm -f "$share"/{ready,failed,poweroff}
  chmod 755 "$share"
  ip -n "$ns" tuntap add "$tap" mode tap && ip -n "$ns" link set "$tap" master zbr0 up || return 1
  cat >"$share/start.sh" <<EOF
# The guest's start: writable places, its own names, the network, then SETUP
# and the agent that runs the host's jobs.
R=/run/zarn-results
exec >\$R/start.log 2>&1
set -x
# The host's /proc, /sys and /dev show through the shared root: the guest's own
# go over them.
mount -t proc proc /proc
mount -t sysfs sys /sys
mountpoint -q /dev || mount -t devtmpfs dev /dev
mount -t tmpfs -o mode=755 varlib /var/lib/nfs && mkdir -p /var/lib/nfs/sm /var/lib/nfs/sm.bak /var/lib/nfs/rpc_pipefs
mount -t rpc_pipefs rpc_pipefs /var/lib/nfs/rpc_pipefs
mkdir -p /run/tmp /run/zarn-mnt /run/lock
export TMPDIR=/run/tmp
hostname zarn-guest-$name
printf '%032x\n' \$((0x5a52$num)) >/run/machine-id && mount --bind /run/machine-id /etc/machine-id
ip link set lo up && ip link set eth0 up && ip addr add 10.77.0.$((10 + num))/24 dev eth0
$setup
if [ \$? != 0 ]; then echo failed >\$R/failed; poweroff -f; fi
echo ready >\$R/ready
cd \$R/jobs
set +x
while :; do
  for go in *.go; do
    [ -e "\$go" ] || continue
    n=\${go%.go}
    rm -f "\$go"
    ( timeout -s KILL $JOB_LIMIT bash "\$n.sh" >"\$n.out" 2>"\$n.err" </dev/null
      echo \$? >"\$n.rc.tmp" && mv "\$n.rc.tmp" "\$n.rc" ) &
  done
  for k in *.kill; do
    [ -e "\$k" ] || continue
    n=\${k%.kill}
    kill -\$(cat "\$k") \$(cat "\$n.pid")
    rm -f "\$k"
  done
  [ -e \$R/poweroff ] && { sync; poweroff -f; }
  sleep 0.1
done
EOF
  spawn "guest $name" "$share/qemu.log" nsenter --net="/run/netns/$ns" \
    qemu-system-x86_64 -M pc -accel tcg,thread=multi -cpu max -smp 2 -m 1024 -nodefaults -no-reboot \
    -display none -serial "file:$share/console.log" -monitor "unix:$share/monitor.sock,server=on,wait=off" \
    -kernel "$GUEST_KDIR/vmlinuz" -initrd "$GUEST_KDIR/initramfs.cpio.gz" \
    -append "console=ttyS0 panic=-1 rdinit=/init quiet" \
    -fsdev local,id=r0,path=/,security_model=none,readonly=on,multidevs=remap -device virtio-9p-pci,fsdev=r0,mount_tag=hostroot \
    -fsdev local,id=r1,path="$share",security_model=none -device virtio-9p-pci,fsdev=r1,mount_tag=results \
    -netdev tap,id=n0,ifname="$tap",script=no,downscript=no \
    -device virtio-net-pci,netdev=n0,mac=52:54:00:77:00:$((10 + num))
  CL_PID[$name]=$LAST_PID
  CL_KIND[$name]=guest
  CL_JOBS[$name]=$share/jobs
  CL_GJOBS[$name]=/run/zarn-results/jobs
  at_exit "touch $share/poweroff; sleep 2"
  local i
  for ((i = 0; i < 1200; i++)); do
    [ -f "$share/ready" ] && return 0
    [ -f "$share/failed" ] && { echo "guest $name: its setup failed: $(tail -n 3 "$share/start.log" | tr '\n' ' ')"; return 1; }
    alive "${CL_PID[$name]}" || { echo "guest $name ended: $(tail -n 3 "$share/console.log" | tr '\n' ' ')"; return 1; }
    sleep 0.1
  done
  echo "guest $name did not come up in 120 s"
  return 1
}

# A guest dies: its emulator killed (the machine vanishes without a word).
guest_kill() { kill -KILL "${CL_PID[$1]}"; }

# guest_monitor NAME COMMAND: one command to the guest's emulator through its
# monitor ("stop" pauses the whole machine, its clocks included; "cont"
# resumes it); the monitor's answer on the standard output.
guest_monitor() {
  timeout 20 /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(10)
s.connect(sys.argv[1])
def upto_prompt():
    got = b""
    while not got.endswith(b"(qemu) "):
        chunk = s.recv(4096)
        if not chunk: sys.exit(1)
        got += chunk
    return got
upto_prompt()
s.sendall(sys.argv[2].encode() + b"\n")
print(upto_prompt().decode(errors="replace").split("\n", 1)[-1].replace("(qemu) ", "").strip())
' "$E_DIR/guest$1/monitor.sock" "$2"
}

# guest_clock_shift NAME SECONDS: the guest's clock set off by SECONDS from
# where it stands (negative: back).
guest_clock_shift() { job_run "$1" "clock$2" "date -s @\$((\$(date +%s) + ($2))) >/dev/null" 60; }
