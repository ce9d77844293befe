#!/usr/bin/env bash
# Case 8: zarnstore verify of a group of BIG (9999) models of MODEL_SIZE
# (2 KiB) and of one of LARGE_COUNT (4) models of LARGE_SIZE (256 MiB),
# each against cat of the same model files to /dev/null, in turns in the
# same run. Both read the files from the page cache (they were just
# written), where reading costs least and the hashing's share is largest.
# The groups are made by drello without durability (ZARN_SYNC=0): only the
# reads are timed.
#   bench/verify.sh [build folder]
source "$(dirname "$0")/lib.sh"
bench_setup "${1:-}"

groups=$ZARN_DRIVE_C/dravik
size_kib=$(fmt 0 "$(awk -v s="$MODEL_SIZE" 'BEGIN { print s / 1024 }')")
mib=$(awk -v s="$LARGE_SIZE" 'BEGIN { printf "%g", s / 1048576 }')

# A group GROUP made by drello from COUNT models of SIZE bytes.
make_group() {
  local group=$1 count=$2 size=$3
  make_input "$group.dat" "$count" "$size"
  env ZARN_SYNC=0 "$drello" t=c:"$group",user1 ds="$group.dat" >out 2>out.err || die "the import into $group failed"
  expect out ' SUCCESS\.' "$count" "the import into $group"
  rm -f "$group.dat"
}

# cat of the group's model and revision files, the files verify reads.
cat_group() { cat "${files[@]}" >/dev/null; }

# verify and cat of GROUP in turns: sets verifies and cats.
time_group() {
  local group=$1 count=$2
  files=("$groups/$group"/qv*)
  verifies=() cats=()
  cat_group
  for ((i = 1; i <= RUNS; i++)); do
    measure out "$zarnstore" verify c:"$group" || die "zarnstore verify of $group failed (status $?)"
    expect out "^verify C:${group^^}: $count models: $count ok, " 1 "the verify of $group"
    verifies+=("$T")
    measure out cat_group || die "cat failed"
    cats+=("$T")
  done
}

fresh_drive
make_group sml "$BIG" "$MODEL_SIZE"
case_header "8. zarnstore verify of $BIG models of $size_kib KiB against cat of their files (median of $RUNS)"
time_group sml "$BIG"
runs_line "zarnstore verify" s "${verifies[@]}"
runs_line "cat of the model files" s "${cats[@]}"
mv=$(median "${verifies[@]}")
mc=$(median "${cats[@]}")
result "8. verify of $BIG models vs cat" "verify / cat" "$(fmt 3 "$mv") s" "cat $(fmt 3 "$mc") s" "$(ratio "$mv" "$mc")" "<=" 1.3
rm -rf "$groups/sml"

title="8. verify of $LARGE_COUNT models of $mib MiB vs cat"
need_kib=$(awk -v c="$LARGE_COUNT" -v s="$LARGE_SIZE" 'BEGIN { printf "%d", 2.2 * c * s / 1024 + 65536 }')
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  skip "$((need_kib / 1024)) MiB of free space needed in $work, $((free_kib / 1024)) MiB free"
  result_skipped "$title" "no space"
  exit 0
fi
make_group lrg "$LARGE_COUNT" "$LARGE_SIZE"
case_header "8. zarnstore verify of $LARGE_COUNT models of $mib MiB against cat of their files (median of $RUNS)"
time_group lrg "$LARGE_COUNT"
runs_line "zarnstore verify" s "${verifies[@]}"
runs_line "cat of the model files" s "${cats[@]}"
mv=$(median "${verifies[@]}")
mc=$(median "${cats[@]}")
result "$title" "verify / cat" "$(fmt 3 "$mv") s" "cat $(fmt 3 "$mc") s" "$(ratio "$mv" "$mc")" "<=" 1.3
