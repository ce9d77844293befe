#!/usr/bin/env bash
# The store on real network file systems, each started on this machine with
# two clients, and a compatibility matrix of the scenarios in scenarios.sh.
#
#   tests/engines/run.sh [--quick|--all] [--strict] [ENGINE...]
#
# Engines: glusterfs cephfs nfs4 nfs3 smb sshfs rclone (default: all of them;
# with --quick: glusterfs), and smb-lease (SMB, its clients mounted with
# leases, which the programs refuse) when named. Without --all the scenarios that wait for a
# server to give up a silent client's lock (s5, s11) run only where that is
# prompt (GlusterFS: at once); --quick is what CI runs on every run. Needs
# root, the packages of scripts/install-engines.sh, and the programs of the
# build (build/ in the source tree, or ZARN_BUILD): when drello or zarnstore
# are missing they are built there; the generator of
# transfer files (make_examples) is built in build-engines/. The guests' kernel
# (nfs4, nfs3, smb) is downloaded from the distribution into a cache folder
# outside the source tree (ZARN_ENGINES_CACHE, default /var/cache/zarn-engines).
#
# The matrix is printed and written to out/engines/ (ZARN_ENGINES_OUT) as
# matrix-<time>.md and matrix.md. Exit status 0 when every scenario ran
# (whatever its result), 1 when the harness itself failed, 64 usage; with
# --strict (for CI) also 1 when a scenario FAILed (a skip is no failure).
# Everything it starts is stopped by pid, every mount unmounted (lazily) and
# every network namespace removed on any exit; every scenario and every job
# has a time limit (SCENARIO_LIMIT, default 900 s; JOB_LIMIT 600 s).
# ZARN_SCENARIOS="s7 s5" runs only the scenarios it names; ZARN_ENGINES_HOLD=N
# waits N s once an engine is up, before its scenarios (for a look by hand).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

mode=default
strict=no
engines=()
for a in "$@"; do
  case $a in
    --quick) mode=quick ;;
    --all) mode=all ;;
    --strict) strict=yes ;;
    -h | --help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    glusterfs | cephfs | nfs4 | nfs3 | smb | smb-lease | sshfs | rclone) engines+=("$a") ;;
    *) echo "run.sh: unknown engine or option '$a'" >&2; exit 64 ;;
  esac
done
if [ ${#engines[@]} -eq 0 ]; then
  if [ "$mode" = quick ]; then engines=(glusterfs); else engines=(glusterfs cephfs nfs4 nfs3 smb sshfs rclone); fi
fi
all_scenarios=(s1 s2 s3 s4 s6 s7 s8 s9 s10 s11 s5)  # s5 kills client A: last
# ZARN_SCENARIOS="s7 s5" runs only those (in the usual order).
scenarios=()
for s in "${all_scenarios[@]}"; do
  case " ${ZARN_SCENARIOS:-${all_scenarios[*]}} " in *" $s "*) scenarios+=("$s") ;; esac
done
[ ${#scenarios[@]} -gt 0 ] || { echo "run.sh: ZARN_SCENARIOS names no scenario of ${all_scenarios[*]}" >&2; exit 64; }
declare -A TITLE=(
  [s1]="lock excludes across clients (8 importers, 2 clients)"
  [s2]="drello killed mid-import on A, B mends"
  [s3]="drello killed mid-replace (op=2) on A, B mends"
  [s4]="zarnstore delete killed on A, B mends"
  [s5]="client A killed holding the lock: what B sees, when it frees"
  [s6]="a file system whose locks are not shared is refused"
  [s7]="server ops per model: 200 x 2 KiB import vs tar -x + sync -f"
  [s8]="a live holder on a machine of the same host name is not called dead"
  [s9]="a client whose clock is 10 minutes off"
  [s10]="a reader on B holds the group's files open while A deletes a model"
  [s11]="A paused past its lease mid-change, B takes the lock, A resumes: fenced"
)
SCENARIO_LIMIT=${SCENARIO_LIMIT:-900}
export JOB_LIMIT

[ "$(id -u)" = 0 ] || die "needs root (network namespaces, mounts)"

# ---- the programs
H_BUILD=${ZARN_BUILD:-$H_ROOT/build}
if [ ! -x "$H_BUILD/drello" ] || [ ! -x "$H_BUILD/zarnstore" ]; then
  log "building drello and zarnstore in $H_BUILD"
  gen=()
  [ -f "$H_BUILD/CMakeCache.txt" ] || gen=(-G Ninja)
  cmake -S "$H_ROOT" -B "$H_BUILD" "${gen[@]}" >/dev/null && cmake --build "$H_BUILD" -j6 --target drello zarnstore >/dev/null ||
    die "cannot build the programs"
fi
# The generator from the programs' build where that build has it (a build
# with the tests, as CI's), else from a build of its own.
gen_build=$H_ROOT/build-engines
[ -x "$H_BUILD/make_examples" ] && gen_build=$H_BUILD
if [ ! -x "$gen_build/make_examples" ]; then
  log "building make_examples in $gen_build"
  gen=()
  [ -f "$gen_build/CMakeCache.txt" ] || gen=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  cmake -S "$H_ROOT" -B "$gen_build" "${gen[@]}" -DZARN_TESTS=ON >/dev/null &&
    cmake --build "$gen_build" -j6 --target make_examples >/dev/null || die "cannot build make_examples"
fi

# ---- the work folder and the inputs
H_WORK=$(mktemp -d /tmp/zarn-engines-XXXXXX)
trap 'undo_all; cd /; [ "${KEEP:-0}" = 1 ] || rm -rf "$H_WORK"' EXIT
trap 'exit 130' INT TERM HUP
chmod 755 "$H_WORK"
IN=$H_WORK/inputs
mkdir -p "$IN/files"
"$gen_build/make_examples" bench "$IN/t100.dat" 100 2048 &&
  "$gen_build/make_examples" bench "$IN/t2000.dat" 2000 2048 &&
  "$gen_build/make_examples" bench "$IN/t600.dat" 600 2048 &&
  "$gen_build/make_examples" bench "$IN/t200.dat" 200 2048 "$IN/files" &&
  tar -C "$IN/files" -cf "$IN/t200.tar" . || die "cannot make the transfer files"
rm -rf "$IN/files"

out_dir=${ZARN_ENGINES_OUT:-$H_ROOT/out/engines}
mkdir -p "$out_dir"
results=$H_WORK/results
mkdir -p "$results"

# ---- one engine, in a subshell of its own whose exit undoes what it started.
run_engine() {
  local engine=$1 file=$here/engine-$1.sh dir=$results/$1 s missing=() t0
  mkdir -p "$dir"
  (
    trap 'undo_all' EXIT
    trap '[ -n "${scen_pid:-}" ] && kill -TERM "$scen_pid" 2>/dev/null; exit 130' INT TERM HUP
    source "$file"
    engine_version >"$dir/version" 2>/dev/null
    for s in $(engine_needs); do have "$s" || missing+=("$s"); done
    if [ ${#missing[@]} -gt 0 ]; then
      for s in "${scenarios[@]}"; do
        RESULT_FILE=$dir/$s skip "not installed: ${missing[*]} (scripts/install-engines.sh)"
      done
      exit 0
    fi
    log "$engine: setting up"
    t0=$(now)
    if ! engine_up >"$dir/setup.log" 2>&1; then
      log "$engine: setup failed (see $dir/setup.log)"
      local why
      why=$(grep -v '^$' "$dir/setup.log" | tail -n 1 | cut -c1-200)
      echo "failed" >"$dir/setup"
      for s in "${scenarios[@]}"; do RESULT_FILE=$dir/$s fail "setup failed: ${why:-see the log}"; done
      exit 0
    fi
    elapsed "$t0" >"$dir/setup"
    declare -F engine_extra >/dev/null && engine_extra >"$dir/extra" 2>/dev/null
    log "$engine: up in $(cat "$dir/setup") s"
    # For a look by hand at the engine as it stands (its clients' job
    # folders take jobs as the scenarios give them).
    if [ -n "${ZARN_ENGINES_HOLD:-}" ]; then
      log "$engine: holding ${ZARN_ENGINES_HOLD} s before the scenarios (work folder $H_WORK)"
      sleep "$ZARN_ENGINES_HOLD"
    fi
    {
      declare -p CL_KIND CL_DRIVE CL_JOBS CL_GJOBS CL_PID CL_MNT
      declare -p $(compgen -v E_) H_BUILD H_WORK IN JOB_LIMIT
      declare -p E_SERVER_PIDS 2>/dev/null || echo "E_SERVER_PIDS="
      echo "S5_LIMIT=$([ "$mode" = all ] && echo 300 || echo 30)"
    } >"$dir/engine.env"
    # An engine may ask for another order (E_ORDER): nfs-ganesha crashes
    # under s1, so that it runs last there.
    for s in ${E_ORDER:-${scenarios[*]}}; do
      case " ${scenarios[*]} " in *" $s "*) ;; *) continue ;; esac
      if [ "$s" != s6 ] && [ "${E_SHARES_LOCKS:-yes}" = no ]; then
        RESULT_FILE=$dir/$s skip "locks not shared: see s6"
        continue
      fi
      if { [ "$s" = s5 ] || [ "$s" = s11 ]; } && [ "$mode" != all ] && [ "${E_DEAD_LOCK_PROMPT:-no}" != yes ]; then
        RESULT_FILE=$dir/$s skip "waits for the server to drop a silent client: --all"
        continue
      fi
      log "$engine: $s ${TITLE[$s]}"
      t0=$(now)
      if [ -n "${died:-}" ]; then
        RESULT_FILE=$dir/$s fail "not run: the server died ($died)"
        continue
      fi
      # In the background, so that a signal to the harness is acted on at once.
      timeout -s KILL "$SCENARIO_LIMIT" bash "$here/scenario.sh" "$file" "$dir/engine.env" "$s" "$dir/$s" \
        >"$dir/$s.log" 2>&1 &
      scen_pid=$!
      wait "$scen_pid"
      scen_pid=
      jobs_reap
      if died=$(servers_dead); then
        log "$engine: the server died during $s: $died"
        echo "the server died during $s: $died" >>"$dir/extra"
      fi
      [ -s "$dir/$s" ] || RESULT_FILE=$dir/$s fail "no result: time limit of ${SCENARIO_LIMIT}s or the scenario broke (see $s.log)"
      elapsed "$t0" >"$dir/$s.time"
      log "$engine: $s $(cut -f1 "$dir/$s" | head -n 1) ($(cat "$dir/$s.time") s)"
    done
    log "$engine: stopping"
  )
}

started=$(date '+%Y-%m-%d %H:%M:%S')
t_all=$(now)
for e in "${engines[@]}"; do run_engine "$e"; done
total=$(elapsed "$t_all")

# ---- the matrix
cell() {
  local f=$1 st det
  [ -s "$f" ] || { echo "-"; return; }
  st=$(head -n 1 "$f" | cut -f1)
  det=$(head -n 1 "$f" | cut -f2)
  case $st in
    refused | skip) echo "$st($(printf '%s' "$det" | cut -c1-40))" ;;
    pass) case $det in refused*) echo "pass (refused)" ;; *) echo pass ;; esac ;;
    *) echo "$st" ;;
  esac
}
matrix() {
  echo "# zarn on network file systems"
  echo
  echo "Run $started (mode $mode, $total s in all) on $(uname -sr), $(nproc) cores;" \
    "zarn $(git -C "$H_ROOT" describe --always --dirty 2>/dev/null || echo unknown)."
  echo
  printf '| scenario |'
  for e in "${engines[@]}"; do printf ' %s |' "$e"; done
  printf '\n|---|'
  for e in "${engines[@]}"; do printf -- '---|'; done
  echo
  printf '| version |'
  for e in "${engines[@]}"; do printf ' %s |' "$(head -n 1 "$results/$e/version" 2>/dev/null)"; done
  printf '\n| setup (s) |'
  for e in "${engines[@]}"; do printf ' %s |' "$(cat "$results/$e/setup" 2>/dev/null || echo -)"; done
  echo
  for s in "${scenarios[@]}"; do
    printf '| %s %s |' "$s" "${TITLE[$s]}"
    for e in "${engines[@]}"; do printf ' %s |' "$(cell "$results/$e/$s")"; done
    echo
  done
  echo
  for e in "${engines[@]}"; do
    echo "## $e"
    echo
    [ -s "$results/$e/extra" ] && sed 's/^/- /' "$results/$e/extra"
    for s in "${scenarios[@]}"; do
      [ -s "$results/$e/$s" ] || continue
      printf -- '- %s (%s s): %s: %s\n' "$s" "$(cat "$results/$e/$s.time" 2>/dev/null)" \
        "$(head -n 1 "$results/$e/$s" | cut -f1)" "$(head -n 1 "$results/$e/$s" | cut -f2)"
    done
    echo
  done
}
stamp=$(date +%Y%m%d-%H%M%S)
matrix | tee "$out_dir/matrix-$stamp.md"
cp "$out_dir/matrix-$stamp.md" "$out_dir/matrix.md"
if [ "${KEEP:-0}" = 1 ]; then log "work folder kept: $H_WORK"; fi
log "matrix written to $out_dir/matrix-$stamp.md"
if [ "$strict" = yes ]; then
  failed=$(for e in "${engines[@]}"; do for s in "${scenarios[@]}"; do
    [ "$(head -n 1 "$results/$e/$s" 2>/dev/null | cut -f1)" = FAIL ] && echo "$e:$s"; done; done)
  [ -z "$failed" ] || { log "--strict: failed: $(echo $failed)"; exit 1; }
fi
