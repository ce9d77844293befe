# Helpers sourced by every benchmark script: options, the build, the
# temporary folder with drive C inside it, timing, medians and the report.
#
# Options (environment variables):
#   RUNS=5            runs per figure; each figure is the median of the runs
#   QUICK=1           3 runs and smaller sizes, for trying the scripts out
#   BIG=9999 SMALL=1000          model counts of the scaling cases
#   MODEL_SIZE=2048              bytes of each small model
#   LARGE_COUNT=4 LARGE_SIZE=268435456   the large-model case
#   SYSCALL_MODELS=2000          models of the system call case
#   DELETE_MODE=auto|full|sample DELETE_SAMPLE=200 DELETE_BUDGET=300
#   SYNC=1            flush dirty pages before each measured run (0: don't)
#   BENCH_TMP=DIR     where the temporary folder is made (default $TMPDIR or /tmp)
#   BENCH_RESULTS=F   a file each result line is appended to (set by run.sh)
# Each script takes the build folder as its first argument (default: build
# in the source tree) and builds drello, zarnstore and make_examples there
# when they are missing.

set -euo pipefail
export LC_ALL=C

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

QUICK=${QUICK:-0}
if [ "$QUICK" = 1 ]; then
  RUNS=${RUNS:-3}
  BIG=${BIG:-2000}
  SMALL=${SMALL:-200}
  LARGE_SIZE=${LARGE_SIZE:-33554432}
  SYSCALL_MODELS=${SYSCALL_MODELS:-500}
  DELETE_SAMPLE=${DELETE_SAMPLE:-50}
  DELETE_BUDGET=${DELETE_BUDGET:-60}
fi
RUNS=${RUNS:-5}
BIG=${BIG:-9999}
SMALL=${SMALL:-1000}
MODEL_SIZE=${MODEL_SIZE:-2048}
LARGE_COUNT=${LARGE_COUNT:-4}
LARGE_SIZE=${LARGE_SIZE:-268435456}
SYSCALL_MODELS=${SYSCALL_MODELS:-2000}
DELETE_MODE=${DELETE_MODE:-auto}
DELETE_SAMPLE=${DELETE_SAMPLE:-200}
DELETE_BUDGET=${DELETE_BUDGET:-300}
SYNC=${SYNC:-1}

for v in RUNS BIG SMALL MODEL_SIZE LARGE_COUNT LARGE_SIZE SYSCALL_MODELS DELETE_SAMPLE DELETE_BUDGET; do
  case ${!v} in '' | *[!0-9]*) echo "bench: $v must be a whole number, not '${!v}'" >&2; exit 64 ;; esac
done
if [ "$RUNS" -lt 1 ] || [ "$BIG" -gt 32767 ] || [ "$SMALL" -lt 1 ] || [ "$SMALL" -ge "$BIG" ]; then
  echo "bench: need RUNS >= 1 and 1 <= SMALL < BIG <= 32767" >&2
  exit 64
fi

die() { echo "bench: $*" >&2; exit 1; }
have() { command -v "$1" >/dev/null 2>&1; }
skip() { echo "  SKIPPED: $*"; }

# The build folder: the argument, relative to the caller's folder, else
# build-tests in the source tree (the plain build of scripts/test.sh).
# Builds the three programs when one is missing; make_examples comes with
# the tests' fixtures, so the folder is configured with them.
bench_build() {
  build=${1:-$bench_root/build-tests}
  mkdir -p "$build"
  build=$(cd "$build" && pwd)
  local missing=() t
  for t in drello zarnstore make_examples; do [ -x "$build/$t" ] || missing+=("$t"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  have cmake || die "cmake is needed to build ${missing[*]} in $build"
  local generator=()
  if [ ! -f "$build/CMakeCache.txt" ] && have ninja; then generator=(-G Ninja); fi
  if [ ! -f "$build/CMakeCache.txt" ]; then generator+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo); fi
  cmake -S "$bench_root" -B "$build" "${generator[@]}" -DZARN_TESTS=ON >&2
  cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target "${missing[@]}" >&2
}

# The temporary folder, removed on exit. Drive C lies inside it, no other
# drive is set, and HOME and XDG_DATA_HOME point inside it too, so that
# nothing reaches the user's own store or settings. Every command runs
# from inside it (no zarn.ini of the caller's folder is read).
bench_setup() {
  bench_build "${1:-}"
  work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/zarn-bench-XXXXXX")
  trap 'cd /; rm -rf "$work"' EXIT
  trap 'exit 130' INT TERM
  local v
  for v in $(compgen -e); do
    case $v in ZARN*) unset "$v" ;; esac
  done
  mkdir -p "$work/drive" "$work/home" "$work/xdg"
  export ZARN_DRIVE_C="$work/drive" HOME="$work/home" XDG_DATA_HOME="$work/xdg"
  cd "$work"
  drello=$build/drello
  zarnstore=$build/zarnstore
  make_examples=$build/make_examples
}

# A transfer file of COUNT models of SIZE bytes, optionally the same bytes
# as files in FOLDER.
make_input() {
  local file=$1 count=$2 size=$3 folder=${4:-}
  if [ -n "$folder" ]; then
    mkdir -p "$folder"
    "$make_examples" bench "$file" "$count" "$size" "$folder" || die "make_examples failed for $file"
  else
    "$make_examples" bench "$file" "$count" "$size" || die "make_examples failed for $file"
  fi
}

# An empty drive folder at $1 (default: drive C).
fresh_drive() {
  local d=${1:-$ZARN_DRIVE_C}
  rm -rf "$d"
  mkdir -p "$d"
}

settle() { if [ "$SYNC" = 1 ]; then sync; fi; }

# Wall clock in seconds, microseconds without starting a process.
now() {
  if [ -n "${EPOCHREALTIME:-}" ]; then
    echo "${EPOCHREALTIME/,/.}"
  else
    date +%s.%N
  fi
}

# measure OUT CMD...: runs CMD with its output in OUT (errors in OUT.err)
# and sets T to its wall time in seconds. Returns CMD's status.
measure() {
  local out=$1 t0 t1 status=0
  shift
  if [ -n "${EPOCHREALTIME:-}" ]; then
    t0=$EPOCHREALTIME
    "$@" >"$out" 2>"$out.err" || status=$?
    t1=$EPOCHREALTIME
  else
    t0=$(date +%s.%N)
    "$@" >"$out" 2>"$out.err" || status=$?
    t1=$(date +%s.%N)
  fi
  T=$(awk -v a="${t0/,/.}" -v b="${t1/,/.}" 'BEGIN { printf "%.6f", b - a }')
  return $status
}

# expect OUT PATTERN COUNT WHAT: OUT holds COUNT lines matching PATTERN.
expect() {
  local n
  n=$(grep -c -- "$2" "$1" || true)
  if [ "$n" != "$3" ]; then
    echo "bench: $4: $n lines match '$2', expected $3; the last lines:" >&2
    tail -5 "$1" "$1.err" >&2 2>/dev/null || true
    exit 1
  fi
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) m = v[(NR + 1) / 2]; else m = (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.6f", m }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
# Seconds (or any numbers) with D decimals, several in a row.
fmt() { local d=$1; shift; awk -v d="$d" 'BEGIN { for (i = 1; i < ARGC; i++) printf "%s%.*f", (i > 1 ? " " : ""), d, ARGV[i] }' "$@"; }
# verdict VALUE OP LIMIT: "met" or "NOT MET" (OP is <= or <).
verdict() {
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN { ok = (op == "<" ? v < l : v <= l); print (ok ? "met" : "NOT MET") }'
}
# The scaling target for BIG against SMALL models: 1.1 times the ratio of
# the counts (11 for 9999 against 1000).
scale_target() { awk -v b="$BIG" -v s="$SMALL" 'BEGIN { printf "%.1f", 1.1 * b / s }'; }

case_header() { echo; echo "== $*"; }
# runs LABEL UNIT TIMES...: one line with every run and the median.
runs_line() {
  local label=$1 unit=$2 d=3
  shift 2
  case $unit in KiB | calls | lines | writes) d=0 ;; ms | "per model") d=2 ;; esac
  printf '  %-34s runs: %s   median %s %s\n' "$label" "$(fmt $d "$@")" "$(fmt $d "$(median "$@")")" "$unit"
}

# result CASE LABEL ZARN PEER VALUE OP TARGET: prints VALUE (named LABEL)
# against its target and appends the line to $BENCH_RESULTS.
result() {
  local name=$1 label=$2 ours=$3 peer=$4 value=$5 op=$6 target=$7 v
  v=$(verdict "$value" "$op" "$target")
  printf '  %-34s %s   (target %s %s: %s)\n' "$label" "$value" "$op" "$target" "$v"
  if [ -n "${BENCH_RESULTS:-}" ]; then
    printf '%s\t%s\t%s\t%s\t%s %s\t%s\n' "$name" "$ours" "$peer" "$value" "$op" "$target" "$v" >>"$BENCH_RESULTS"
  fi
}
result_skipped() {
  if [ -n "${BENCH_RESULTS:-}" ]; then
    printf '%s\t%s\t\t\t\tskipped\n' "$1" "$2" >>"$BENCH_RESULTS"
  fi
}
