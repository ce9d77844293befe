#!/usr/bin/env bash
# Case 3: LARGE_COUNT (4) models of LARGE_SIZE (256 MiB) imported into a
# fresh store, durably against cp of the transfer file followed by sync -f,
# and with ZARN_SYNC=0 against cp alone; and drello's peak resident memory
# from /usr/bin/time. The runs take turns; all run under /usr/bin/time so
# that they are timed alike.
#   bench/large.sh [build folder]
source "$(dirname "$0")/lib.sh"
bench_setup "${1:-}"

mib=$(awk -v s="$LARGE_SIZE" 'BEGIN { printf "%g", s / 1048576 }')
title="3. $LARGE_COUNT models of $mib MiB into a fresh store"
case_header "$title, against cp of the transfer file (median of $RUNS)"

# The transfer file and, at one time, either the store or the copy.
need_kib=$(awk -v c="$LARGE_COUNT" -v s="$LARGE_SIZE" 'BEGIN { printf "%d", 2.2 * c * s / 1024 + 65536 }')
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  skip "$((need_kib / 1024)) MiB of free space needed in $work, $((free_kib / 1024)) MiB free"
  result_skipped "$title" "no space"
  exit 0
fi
timer=()
if [ -x /usr/bin/time ]; then
  timer=(/usr/bin/time -f %M -o rss)
else
  echo "  /usr/bin/time not found: no peak resident memory figure"
fi

make_input large.dat "$LARGE_COUNT" "$LARGE_SIZE"
settle

# cp, then (durable) sync -f of the copy's file system, timed as one.
copy_durably() { cp large.dat copy.dat && sync -f copy.dat; }

imports=() imports_nosync=() copies=() copies_sync=() peaks=()
for ((i = 1; i <= RUNS; i++)); do
  fresh_drive
  settle
  measure out "${timer[@]}" "$drello" t=c:bnch,user1 ds=large.dat || die "the import of large.dat failed (status $?)"
  expect out ' SUCCESS\.' "$LARGE_COUNT" "the import of large.dat"
  imports+=("$T")
  if [ ${#timer[@]} -gt 0 ]; then peaks+=("$(tail -1 rss)"); fi
  fresh_drive
  settle
  measure out "${timer[@]}" env ZARN_SYNC=0 "$drello" t=c:bnch,user1 ds=large.dat || die "the import of large.dat failed (status $?)"
  imports_nosync+=("$T")
  fresh_drive
  rm -f copy.dat
  settle
  measure out "${timer[@]}" cp large.dat copy.dat || die "cp failed"
  copies+=("$T")
  rm -f copy.dat
  settle
  measure out copy_durably || die "cp and sync -f failed"
  copies_sync+=("$T")
  rm -f copy.dat
done

mi=$(median "${imports[@]}")
min=$(median "${imports_nosync[@]}")
mc=$(median "${copies[@]}")
mcs=$(median "${copies_sync[@]}")
runs_line "drello import (durable)" s "${imports[@]}"
runs_line "drello import, ZARN_SYNC=0" s "${imports_nosync[@]}"
runs_line "cp of the transfer file" s "${copies[@]}"
runs_line "cp and sync -f" s "${copies_sync[@]}"
result "$title, durable" "drello / (cp; sync -f)" "$(fmt 3 "$mi") s" "cp; sync -f $(fmt 3 "$mcs") s" "$(ratio "$mi" "$mcs")" "<=" 1.1
result "$title, ZARN_SYNC=0" "drello / cp" "$(fmt 3 "$min") s" "cp $(fmt 3 "$mc") s" "$(ratio "$min" "$mc")" "<=" 1.05
if [ ${#peaks[@]} -gt 0 ]; then
  mp=$(median "${peaks[@]}")
  mp_mib=$(awk -v k="$mp" 'BEGIN { printf "%.1f", k / 1024 }')
  runs_line "drello peak resident memory" KiB "${peaks[@]}"
  result "3. drello peak resident memory" "peak resident MiB" "$mp_mib MiB" "" "$mp_mib" "<" 16
else
  result_skipped "3. drello peak resident memory" "no /usr/bin/time"
fi
