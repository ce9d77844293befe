#!/usr/bin/env bash
# Case 9: what the group's history and the hashes of the files written cost
# an import: drello of this build against drello of the last commit before
# the history existed (e26d732), built from that commit's tree in a folder
# of its own, with the same durability, the runs taking turns in one run:
# BIG (9999) models of 2 KiB, and LARGE_COUNT (4) models of LARGE_SIZE
# (256 MiB). The old build is kept for the next run, in
# $BENCH_TMP/zarn-bench-before-history (default /tmp); OLD_DRELLO=PATH uses
# another drello instead.
#   bench/history.sh [build folder]
source "$(dirname "$0")/lib.sh"
bench_setup "${1:-}"

before_history=e26d732
old_root=${BENCH_TMP:-${TMPDIR:-/tmp}}/zarn-bench-before-history
old_drello=${OLD_DRELLO:-$old_root/build/drello}
if [ ! -x "$old_drello" ]; then
  have git || die "git is needed to take the tree of $before_history"
  git -C "$bench_root" rev-parse --verify -q "$before_history^{commit}" >/dev/null ||
    die "commit $before_history is not in $bench_root"
  echo "  building drello of $before_history in $old_root" >&2
  rm -rf "$old_root"
  mkdir -p "$old_root/src"
  git -C "$bench_root" archive "$before_history" | tar -x -C "$old_root/src"
  generator=()
  if have ninja; then generator=(-G Ninja); fi
  cmake -S "$old_root/src" -B "$old_root/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_TESTS=OFF >&2
  jobs=$(nproc 2>/dev/null || echo 2)
  [ "$jobs" -le 6 ] || jobs=6
  cmake --build "$old_root/build" -j"$jobs" --target drello >&2
fi
[ -x "$old_drello" ] || die "no drello of $before_history at $old_drello"

size_kib=$(fmt 0 "$(awk -v s="$MODEL_SIZE" 'BEGIN { print s / 1024 }')")
mib=$(awk -v s="$LARGE_SIZE" 'BEGIN { printf "%g", s / 1048576 }')
make_input small.dat "$BIG" "$MODEL_SIZE"
large=1
need_kib=$(awk -v c="$LARGE_COUNT" -v s="$LARGE_SIZE" 'BEGIN { printf "%d", 2.2 * c * s / 1024 + 65536 }')
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  large=0
else
  make_input large.dat "$LARGE_COUNT" "$LARGE_SIZE"
fi
settle

# import PROGRAM FILE COUNT [env ...]: a fresh store, the import timed in T.
import_with() {
  local program=$1 file=$2 count=$3
  shift 3
  fresh_drive
  settle
  measure out "$@" "$program" t=c:bnch,user1 ds="$file" || die "the import of $file by $program failed (status $?)"
  expect out ' SUCCESS\.' "$count" "the import of $file by $program"
}

# The small imports first, then the large ones: what the large ones leave
# to write back would weigh on the small ones.
small_new=() small_old=() small_new_ns=() small_old_ns=() large_new=() large_old=()
for ((i = 1; i <= RUNS; i++)); do
  import_with "$drello" small.dat "$BIG"
  [ -s "$ZARN_DRIVE_C/dravik/bnch/history.zh" ] || die "this build's import wrote no history"
  small_new+=("$T")
  import_with "$old_drello" small.dat "$BIG"
  [ ! -e "$ZARN_DRIVE_C/dravik/bnch/history.zh" ] || die "the old build's import wrote a history"
  small_old+=("$T")
  import_with "$drello" small.dat "$BIG" env ZARN_SYNC=0
  small_new_ns+=("$T")
  import_with "$old_drello" small.dat "$BIG" env ZARN_SYNC=0
  small_old_ns+=("$T")
done
for ((i = 1; i <= RUNS && large == 1; i++)); do
  import_with "$drello" large.dat "$LARGE_COUNT"
  large_new+=("$T")
  import_with "$old_drello" large.dat "$LARGE_COUNT"
  large_old+=("$T")
done
fresh_drive

case_header "9. the history and hashing: drello against drello of $before_history, without them (median of $RUNS)"
runs_line "$BIG x $size_kib KiB, with history" s "${small_new[@]}"
runs_line "$BIG x $size_kib KiB, without" s "${small_old[@]}"
runs_line "$BIG x $size_kib KiB, ZARN_SYNC=0, with" s "${small_new_ns[@]}"
runs_line "$BIG x $size_kib KiB, ZARN_SYNC=0, without" s "${small_old_ns[@]}"
mn=$(median "${small_new[@]}")
mo=$(median "${small_old[@]}")
mnn=$(median "${small_new_ns[@]}")
mon=$(median "${small_old_ns[@]}")
result "9. $BIG models of $size_kib KiB, durable" "with / without history" "$(fmt 3 "$mn") s" \
  "without $(fmt 3 "$mo") s" "$(ratio "$mn" "$mo")" "<=" 1.05
result "9. $BIG models of $size_kib KiB, ZARN_SYNC=0" "with / without history" "$(fmt 3 "$mnn") s" \
  "without $(fmt 3 "$mon") s" "$(ratio "$mnn" "$mon")" "<=" 1.05
if [ "$large" = 1 ]; then
  runs_line "$LARGE_COUNT x $mib MiB, with history" s "${large_new[@]}"
  runs_line "$LARGE_COUNT x $mib MiB, without" s "${large_old[@]}"
  ml=$(median "${large_new[@]}")
  mlo=$(median "${large_old[@]}")
  result "9. $LARGE_COUNT models of $mib MiB, durable" "with / without history" "$(fmt 3 "$ml") s" \
    "without $(fmt 3 "$mlo") s" "$(ratio "$ml" "$mlo")" "<=" 1.2
else
  skip "$((need_kib / 1024)) MiB of free space needed in $work for the large models"
  result_skipped "9. $LARGE_COUNT models of $mib MiB" "no space"
fi
