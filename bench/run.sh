#!/usr/bin/env bash
# Import benchmark. Builds (unless a build folder is given that holds drello
# and make_examples), makes its inputs in a temporary folder and measures
# with /usr/bin/time -v:
#   1. 9999 models of 2 KiB in a headed file, imported into an empty user,
#      against tar extracting 9999 files of the same bytes;
#   2. the same with 1000 models: the ratio of the two import times;
#   3. 4 models of 256 MiB: the import against cp of the transfer file, and
#      drello's peak resident memory.
#   bench/run.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
if [ ! -x "$build/drello" ] || [ ! -x "$build/make_examples" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target drello make_examples
fi
build=$(cd "$build" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Seconds of wall clock and peak resident KiB from a `time -v` report.
seconds() { awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$1"; }
peak_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
min_of() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

# Imports a transfer file into a fresh drive C; leaves the time report.
import() {
  local file=$1 report=$2
  rm -rf "$work/drive"
  mkdir -p "$work/drive"
  local status=0
  ZARN_DRIVE_C="$work/drive" /usr/bin/time -v -o "$report" "$build/drello" t=c:bnch,user1 ds="$file" >"$work/drello.out" || status=$?
  if [ "$status" -ne 0 ] || grep -qv "SUCCESS\|WRITING" "$work/drello.out"; then
    echo "the import failed:" >&2
    tail -5 "$work/drello.out" >&2
    exit 1
  fi
}

# Each figure is the best of three runs: the wall clock of `time -v` has a
# resolution of 10 ms, and a busy machine adds noise to single runs.
best_import() {
  local file=$1 name=$2 times=()
  for i in 1 2 3; do
    import "$file" "$work/$name.$i"
    times+=("$(seconds "$work/$name.$i")")
  done
  cp "$work/$name.1" "$work/$name"
  min_of "${times[@]}"
}

echo "== 9999 models of 2 KiB"
mkdir -p "$work/files" "$work/untar"
"$build/make_examples" bench "$work/small.dat" 9999 2048 "$work/files"
tar -C "$work/files" -cf "$work/small.tar" .
rm -rf "$work/files"
t9999=$(best_import "$work/small.dat" t9999)
tars=()
for i in 1 2 3; do
  rm -rf "$work/untar" && mkdir -p "$work/untar"
  /usr/bin/time -v -o "$work/ttar" tar -C "$work/untar" -xf "$work/small.tar"
  tars+=("$(seconds "$work/ttar")")
done
ttar=$(min_of "${tars[@]}")
echo "drello: ${t9999} s   tar: ${ttar} s   drello/tar: $(ratio "$t9999" "$ttar")   (target <= 2.0)"
rm -rf "$work/untar" "$work/small.tar"

echo "== 1000 models of 2 KiB"
"$build/make_examples" bench "$work/small1000.dat" 1000 2048
t1000=$(best_import "$work/small1000.dat" t1000)
echo "drello: ${t1000} s   9999/1000: $(ratio "$t9999" "$t1000")   (target <= 12)"

echo "== 4 models of 256 MiB"
rm -f "$work/small.dat" "$work/small1000.dat"
"$build/make_examples" bench "$work/large.dat" 4 268435456
tlarge=$(best_import "$work/large.dat" tlarge)
rm -rf "$work/drive"
cps=()
for i in 1 2 3; do
  rm -f "$work/copy.dat"
  /usr/bin/time -v -o "$work/tcp" cp "$work/large.dat" "$work/copy.dat"
  cps+=("$(seconds "$work/tcp")")
done
tcp=$(min_of "${cps[@]}")
echo "drello: ${tlarge} s   cp: ${tcp} s   drello/cp: $(ratio "$tlarge" "$tcp")   (target <= 1.2)"
echo "drello peak resident memory: $(peak_kib "$work/tlarge") KiB   (target < 16384)"
