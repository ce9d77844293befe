# Helpers of the network file system harness, sourced by run.sh and by
# scenario.sh: the clean-up stack, stopping what the harness started (by pid,
# never by name), network namespaces, the jobs that run on a client (a local
# FUSE mount or a qemu guest), and the results of the scenarios.
#
# A client is a name (A, B) and a few variables, written by the engine's setup
# into $H_WORK/engine.env so that each scenario, which runs as a process of
# its own under a time limit, sees them:
#   CL_KIND[A]=local|guest   CL_DRIVE[A]=the drive folder as the client sees it
#   CL_JOBS[A]=the job folder on the host   CL_GJOBS[A]=the same as the client sees it
#   CL_PID[A]=the pid whose death is the client's death (FUSE daemon, qemu)
#   CL_MNT[A]=the mount point on the host (local clients)

H_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
H_ROOT=$(cd "$H_LIB_DIR/../.." && pwd)
export LC_ALL=C

log() { printf '%s %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() { log "engines: $*"; exit 1; }
have() { command -v "$1" >/dev/null 2>&1; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# ---- clean-up stack: every start registers its undo; run in reverse order.
H_UNDO=()
at_exit() { H_UNDO+=("$*"); }
undo_to() {
  local mark=$1 i
  for ((i = ${#H_UNDO[@]} - 1; i >= mark; i--)); do
    eval "${H_UNDO[i]}" >/dev/null 2>&1 || true
    unset 'H_UNDO[i]'
  done
  H_UNDO=("${H_UNDO[@]}")
}
undo_all() { undo_to 0; }

# True while PID is a live process (a zombie, which nobody here may reap,
# counts as gone).
alive() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# Stops one process that the harness started: TERM, then KILL after a grace.
stop_pid() {
  local pid=$1 grace=${2:-5} i
  [ -n "$pid" ] || return 0
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < grace * 10; i++)); do alive "$pid" || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  for ((i = 0; i < 30; i++)); do alive "$pid" || return 0; sleep 0.1; done
}
# Stops the process whose pid a file holds (daemons that write their own).
stop_pidfile() { local f; for f in "$@"; do [ -f "$f" ] && stop_pid "$(cat "$f")"; done; return 0; }

# Starts a program in the background, registers its stop, and sets $LAST_PID.
# spawn NAME LOGFILE PROGRAM ARGS...: a program, not a shell function, so that
# the pid is the program's own (nsenter execs what it runs).
spawn() {
  local name=$1 logfile=$2
  shift 2
  "$@" </dev/null >"$logfile" 2>&1 &
  LAST_PID=$!
  at_exit "stop_pid $LAST_PID"
  log "started $name (pid $LAST_PID)"
}

# A lazy unmount, under a time limit: a dead FUSE daemon must not hang us.
unmount() { timeout 20 umount -l "$1" 2>/dev/null || timeout 20 fusermount3 -uz "$1" 2>/dev/null || true; }
mounted() { timeout 10 mountpoint -q "$1"; }

# A client that mounts on this machine: client C's mount point, drive and
# job folder (run on this machine), once its mount at $E_DIR/mC stands.
local_client() {
  local c=$1
  CL_KIND[$c]=local
  CL_MNT[$c]=$E_DIR/m$c
  CL_DRIVE[$c]=$E_DIR/m$c/drive
  CL_JOBS[$c]=$E_DIR/jobs$c
  CL_GJOBS[$c]=$E_DIR/jobs$c
  mkdir -p "${CL_JOBS[$c]}"
}

# A local client's death: its FUSE daemon killed (guest engines kill their
# guest instead).
client_kill() { kill -KILL "${CL_PID[$1]}"; }

# A network namespace with a bridge of its own at 10.77.0.1/24: the servers
# listen there (glusterd refuses 127.x), guests' tap devices join the bridge.
make_netns() {
  local ns=$1
  ip netns add "$ns" || return 1
  at_exit "ip netns del $ns"
  ip -n "$ns" link set lo up &&
    ip -n "$ns" link add zbr0 type bridge &&
    ip -n "$ns" addr add 10.77.0.1/24 dev zbr0 &&
    ip -n "$ns" link set zbr0 up
}
in_ns() { local ns=$1; shift; nsenter --net="/run/netns/$ns" "$@"; }

# Waits until a command succeeds: wait_for SECONDS COMMAND...
wait_for() {
  local limit=$1 start
  shift
  start=$(date +%s)
  until "$@" >/dev/null 2>&1; do
    [ $(($(date +%s) - start)) -ge "$limit" ] && return 1
    sleep 0.2
  done
}

# ---- jobs: a shell script run on a client, with its output, status and pid
# in the client's job folder (for a guest: its results share, which its agent
# watches).
declare -A CL_KIND CL_DRIVE CL_JOBS CL_GJOBS CL_PID CL_MNT
JOB_LIMIT=${JOB_LIMIT:-600}

# The prologue of every job: the client's drive C, a private home, the
# programs of the build. A job's body that is to be killed execs its program,
# so that the pid file names it.
job_prologue() {
  local c=$1 name=$2 gj=${CL_GJOBS[$1]}
  cat <<EOF
set -u
for v in \$(compgen -e); do case \$v in ZARN*) unset "\$v" ;; esac; done
export ZARN_DRIVE_C='${CL_DRIVE[$c]}' HOME='$gj/home' XDG_DATA_HOME='$gj/home/xdg' LC_ALL=C
export PATH='$H_BUILD':\$PATH
mkdir -p "\$HOME/xdg" && cd "\$HOME" || exit 125
JOBDIR='$gj'
echo \$\$ > '$gj/$name.pid'
EOF
}

# job_start CLIENT NAME BODY: starts the job and returns at once.
job_start() {
  local c=$1 name=$2 body=$3 dir=${CL_JOBS[$1]}
  rm -f "$dir/$name".{sh,out,err,rc,pid,go,kill}
  { job_prologue "$c" "$name"; printf '%s\n' "$body"; } >"$dir/$name.sh"
  if [ "${CL_KIND[$c]}" = local ]; then
    (
      timeout -s KILL "$JOB_LIMIT" bash "$dir/$name.sh" >"$dir/$name.out" 2>"$dir/$name.err" </dev/null
      echo $? >"$dir/$name.rc.tmp" && mv "$dir/$name.rc.tmp" "$dir/$name.rc"
    ) &
  else
    : >"$dir/$name.go"  # the guest's agent starts it
  fi
}

# The engine's server processes (E_SERVER_PIDS, set by its setup): a server
# that died fails the job that waits on it at once, not at its time limit.
servers_dead() {
  local p dead=()
  for p in ${E_SERVER_PIDS:-}; do alive "${p#*:}" || dead+=("${p%%:*}"); done
  [ ${#dead[@]} -gt 0 ] && echo "${dead[*]}"
}

# job_wait NAME CLIENT [SECONDS]: waits for the job's end; its status.
job_wait() {
  local name=$1 dir=${CL_JOBS[$2]} limit=${3:-$JOB_LIMIT} start i=0 dead
  start=$(date +%s)
  until [ -f "$dir/$name.rc" ]; do
    if [ $(($(date +%s) - start)) -ge "$limit" ]; then
      echo "job $name on $2 did not end within ${limit}s" >>"$dir/$name.err"
      return 124
    fi
    if [ $((++i % 10)) = 0 ] && dead=$(servers_dead); then
      echo "the server died: $dead (job $name on $2 left waiting)" >"$dir/$name.err"
      return 125
    fi
    if [ $((i % 10)) = 0 ] && [ "${CL_KIND[$2]}" = guest ] && ! alive "${CL_PID[$2]}"; then
      echo "guest $2 is gone (job $name left waiting)" >"$dir/$name.err"
      return 125
    fi
    sleep 0.1
  done
  return "$(cat "$dir/$name.rc")"
}

# job_run CLIENT NAME BODY [SECONDS]: start and wait.
job_run() { job_start "$1" "$2" "$3" && job_wait "$2" "$1" "${4:-$JOB_LIMIT}"; }

# job_signal CLIENT NAME SIGNAL: signals the job's process (its exec'ed program).
job_signal() {
  local c=$1 name=$2 sig=$3 dir=${CL_JOBS[$1]} i
  for ((i = 0; i < 100; i++)); do [ -s "$dir/$name.pid" ] && break; sleep 0.1; done
  if [ "${CL_KIND[$c]}" = local ]; then
    kill "-$sig" "$(cat "$dir/$name.pid")" 2>/dev/null
  else
    echo "$sig" >"$dir/$name.kill.tmp" && mv "$dir/$name.kill.tmp" "$dir/$name.kill"
  fi
}

# Kills every job of the local clients that has not ended (a stopped drello
# of a scenario that ran out of time): after each scenario.
jobs_reap() {
  local c f
  for c in "${!CL_KIND[@]}"; do
    [ "${CL_KIND[$c]}" = local ] || continue
    for f in "${CL_JOBS[$c]}"/*.pid; do
      [ -f "$f" ] && [ ! -f "${f%.pid}.rc" ] || continue
      kill -KILL "$(cat "$f")" 2>/dev/null
      kill -CONT "$(cat "$f")" 2>/dev/null
    done
  done
  return 0
}

job_out() { cat "${CL_JOBS[$1]}/$2.out" 2>/dev/null; }
job_err() { cat "${CL_JOBS[$1]}/$2.err" 2>/dev/null; }
# A job's reason, for a result: the first line of its error stream that is
# not the harness's own, else the last line of its output.
job_why() {
  local why
  why=$(job_err "$1" "$2" | grep -v -e '^$' -e '^tries [0-9]*$' | ${3:-head} -n 1 | cut -c1-300)
  [ -n "$why" ] || why=$(job_out "$1" "$2" | grep -v '^$' | tail -n 1 | cut -c1-300)
  printf '%s' "$why"
}
# Waits until the job's output holds COUNT lines matching PATTERN.
job_wait_lines() {
  local c=$1 name=$2 pattern=$3 count=$4 limit=${5:-120} start n
  start=$(date +%s)
  while :; do
    n=$(grep -c -- "$pattern" "${CL_JOBS[$c]}/$name.out" 2>/dev/null)
    [ "${n:-0}" -ge "$count" ] && return 0
    [ -f "${CL_JOBS[$c]}/$name.rc" ] && return 1
    [ $(($(date +%s) - start)) -ge "$limit" ] && return 1
    sleep 0.05
  done
}

# ---- results: one line per scenario in $RESULT_FILE: STATUS<TAB>DETAIL.
result() { printf '%s\t%s\n' "$1" "$(printf '%s' "$2" | tr '\t\n' '  ')" >>"$RESULT_FILE"; }
pass() { result pass "$*"; }
fail() { result FAIL "$*"; }
refused() { result refused "$*"; }
skip() { result skip "$*"; }
