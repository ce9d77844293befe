#!/usr/bin/env bash
# Case 4: how the work on a store of BIG (9999) models compares with the
# same work on SMALL (1000) models: a drello rerun with op=2 (every model
# replaced), a rerun with op=1 (every model skipped), zarnstore export of
# the user, rebuild and check of the group, zarnstore delete of every model
# with one command, and zarnstore delete of every model one by one (one
# process each), or of a fixed sample of models when that would take too
# long: the cost of deleting one model. Case 5: the export of BIG models
# against tar -c of the group folder, timed in the same turns.
# Each size has a store made once and copied back before every run of a
# command that changes it; the runs of the two sizes take turns.
#   bench/maintenance.sh [build folder]
source "$(dirname "$0")/lib.sh"
bench_setup "${1:-}"

size_kib=$(fmt 0 "$(awk -v s="$MODEL_SIZE" 'BEGIN { print s / 1024 }')")
target=$(scale_target)
sizes=("$BIG" "$SMALL")

use() { export ZARN_DRIVE_C="$work/drive.$1"; }
restore() {
  rm -rf "$work/drive.$1"
  cp -a "$work/pristine.$1" "$work/drive.$1"
}

for n in "${sizes[@]}"; do
  make_input "in.$n.dat" "$n" "$MODEL_SIZE"
  fresh_drive "$work/pristine.$n"
  ZARN_DRIVE_C="$work/pristine.$n" "$drello" t=c:bnch,user1 ds="in.$n.dat" >out 2>out.err || die "the import of $n models failed"
  expect out ' SUCCESS\.' "$n" "the import of $n models"
  ZARN_DRIVE_C="$work/pristine.$n" "$zarnstore" models c:bnch,user1 | awk '{ print $5 $6 }' >"names.$n"
  expect "names.$n" ',' "$n" "the model names of the store of $n models"
  restore "$n"
done
settle

case_header "4. Scaling: $BIG against $SMALL models of $size_kib KiB in one user (median of $RUNS)"

# One command on the store of N models; sets T.
op_replace() {
  restore "$1"; use "$1"; settle
  measure out "$drello" t=c:bnch,user1 ds="in.$1.dat" op=2 || die "the op=2 rerun of $1 models failed (status $?)"
  expect out ' SUCCESS\.' "$1" "the op=2 rerun of $1 models"
}
op_skip() {
  use "$1"; settle
  measure out "$drello" t=c:bnch,user1 ds="in.$1.dat" op=1 || die "the op=1 rerun of $1 models failed (status $?)"
  expect out 'ALREADY EXISTS' "$1" "the op=1 rerun of $1 models"
}
op_export() {
  use "$1"; rm -f "export.$1.dat"; settle
  measure out "$zarnstore" export c:bnch,user1 "export.$1.dat" || die "the export of $1 models failed (status $?)"
  expect out 'SUCCESS\.' "$1" "the export of $1 models"
}
op_rebuild() {
  restore "$1"; use "$1"; settle
  measure out "$zarnstore" rebuild c:bnch || die "the rebuild of $1 models failed (status $?)"
  expect out "CONTAINS $1 MODELS" 1 "the rebuild of $1 models"
}
op_check() {
  use "$1"; settle
  measure out "$zarnstore" check c:bnch || die "the check of $1 models failed (status $?)"
  expect out '^OK' 1 "the check of $1 models"
}
op_delete_all() {
  restore "$1"; use "$1"; settle
  measure out "$zarnstore" delete c:bnch,user1 '*' || die "the delete of every one of $1 models failed (status $?)"
  expect out 'DELETE SUCCESSFUL' "$1" "the delete of every one of $1 models"
}
delete_names() {
  local name
  while IFS= read -r name; do
    "$zarnstore" delete c:bnch,user1 "$name" || return 1
  done <"$1"
}
# delete_list N LIST: deletes the models of LIST from a fresh copy of the
# store of N models; sets T.
delete_list() {
  restore "$1"; use "$1"; settle
  measure out delete_names "$2" || die "a delete from the store of $1 models failed"
  expect out 'DELETE SUCCESSFUL' "$(wc -l <"$2")" "the deletes from the store of $1 models"
}
# sample N COUNT: COUNT names spread evenly over the models of N.
sample() { awk -v k=$(($1 / $2)) -v c="$2" '(NR - 1) % k == 0 && m < c { print; m++ }' "names.$1" >"sample.$1"; }

# scaling LABEL FUNCTION: RUNS turns of FUNCTION on both sizes.
scaling() {
  local label=$1 fn=$2 big=() small=() mb ms
  for ((i = 1; i <= RUNS; i++)); do
    "$fn" "$BIG"; big+=("$T")
    "$fn" "$SMALL"; small+=("$T")
  done
  mb=$(median "${big[@]}")
  ms=$(median "${small[@]}")
  echo "  -- $label"
  runs_line "$BIG models" s "${big[@]}"
  runs_line "$SMALL models" s "${small[@]}"
  result "4. $label, $BIG vs $SMALL" "$BIG / $SMALL models" "$(fmt 3 "$mb") s" "$(fmt 3 "$ms") s" "$(ratio "$mb" "$ms")" "<=" "$target"
}

scaling "drello op=2 rerun (every model replaced)" op_replace
scaling "drello op=1 rerun (every model skipped)" op_skip

# The export, with tar -c of the group folder of BIG models in the same turns.
exp_big=() exp_small=() tars=()
use_tar=1
have tar || use_tar=0
for ((i = 1; i <= RUNS; i++)); do
  op_export "$BIG"; exp_big+=("$T")
  if [ "$use_tar" = 1 ]; then
    rm -f group.tar; settle
    measure out tar -cf group.tar -C "$work/drive.$BIG/dravik" bnch || die "tar -c failed"
    tars+=("$T")
  fi
  op_export "$SMALL"; exp_small+=("$T")
done
rm -f group.tar export.*.dat
me=$(median "${exp_big[@]}")
ms=$(median "${exp_small[@]}")
echo "  -- zarnstore export of the user"
runs_line "$BIG models" s "${exp_big[@]}"
runs_line "$SMALL models" s "${exp_small[@]}"
result "4. zarnstore export, $BIG vs $SMALL" "$BIG / $SMALL models" "$(fmt 3 "$me") s" "$(fmt 3 "$ms") s" "$(ratio "$me" "$ms")" "<=" "$target"

scaling "zarnstore rebuild of the group" op_rebuild
scaling "zarnstore check of the group" op_check
scaling "zarnstore delete of every model with one command" op_delete_all

# Deleting every model, one zarnstore process each: in full when a probe
# says that all runs of it take at most DELETE_BUDGET seconds, else a
# sample of the same number of models from each size.
echo "  -- zarnstore delete of every model, one by one (the cost of one delete)"
mode=$DELETE_MODE
count=$DELETE_SAMPLE
[ "$count" -le "$SMALL" ] || count=$SMALL
[ "$count" -ge 1 ] || count=1
if [ "$mode" = auto ]; then
  probe=$count
  [ "$probe" -le 50 ] || probe=50
  sample "$BIG" "$probe"
  delete_list "$BIG" "sample.$BIG"
  estimate=$(awk -v t="$T" -v p="$probe" -v n="$BIG" -v r="$RUNS" 'BEGIN { printf "%.0f", t / p * n * r }')
  per=$(awk -v t="$T" -v p="$probe" 'BEGIN { printf "%.2f", t / p * 1000 }')
  if [ "$estimate" -le "$DELETE_BUDGET" ]; then mode=full; else mode=sample; fi
  echo "  probe: $probe deletes from $BIG models took $(fmt 3 "$T") s ($per ms each); $RUNS full runs estimated at ${estimate} s, budget ${DELETE_BUDGET} s: $mode mode"
fi
big=() small=()
case $mode in
  full)
    echo "  full mode: all $BIG and all $SMALL models deleted in each run, total wall time"
    for ((i = 1; i <= RUNS; i++)); do
      delete_list "$BIG" "names.$BIG"; big+=("$T")
      delete_list "$SMALL" "names.$SMALL"; small+=("$T")
    done
    mb=$(median "${big[@]}")
    ms=$(median "${small[@]}")
    runs_line "$BIG models" s "${big[@]}"
    runs_line "$SMALL models" s "${small[@]}"
    result "4. delete every model, $BIG vs $SMALL" "$BIG / $SMALL models" "$(fmt 3 "$mb") s" "$(fmt 3 "$ms") s" "$(ratio "$mb" "$ms")" "<=" "$target"
    ;;
  sample)
    echo "  sample mode: the same $count models (spread evenly) deleted from each size in each run; time per delete"
    sample "$BIG" "$count"
    sample "$SMALL" "$count"
    for ((i = 1; i <= RUNS; i++)); do
      delete_list "$BIG" "sample.$BIG"; big+=("$(awk -v t="$T" -v c="$count" 'BEGIN { printf "%.6f", t / c * 1000 }')")
      delete_list "$SMALL" "sample.$SMALL"; small+=("$(awk -v t="$T" -v c="$count" 'BEGIN { printf "%.6f", t / c * 1000 }')")
    done
    mb=$(median "${big[@]}")
    ms=$(median "${small[@]}")
    runs_line "per delete, $BIG models" ms "${big[@]}"
    runs_line "per delete, $SMALL models" ms "${small[@]}"
    per_target=$(awk -v t="$target" -v b="$BIG" -v s="$SMALL" 'BEGIN { printf "%.2f", t * s / b }')
    r=$(ratio "$mb" "$ms")
    result "4. delete, per delete of $count sampled, $BIG vs $SMALL" "per delete, $BIG / $SMALL" "$(fmt 2 "$mb") ms" "$(fmt 2 "$ms") ms" "$r" "<=" "$per_target"
    echo "  (that is $(awk -v r="$r" -v b="$BIG" -v s="$SMALL" 'BEGIN { printf "%.1f", r * b / s }') for the whole of $BIG against $SMALL models, against $target)"
    ;;
  *) die "DELETE_MODE must be auto, full or sample" ;;
esac

case_header "5. zarnstore export of $BIG models against tar -c of the group folder (median of $RUNS, timed in the turns of case 4)"
if [ "$use_tar" = 1 ]; then
  mt=$(median "${tars[@]}")
  runs_line "zarnstore export" s "${exp_big[@]}"
  runs_line "tar -c of the group folder" s "${tars[@]}"
  result "5. export of $BIG models vs tar -c" "export / tar -c" "$(fmt 3 "$me") s" "tar -c $(fmt 3 "$mt") s" "$(ratio "$me" "$mt")" "<=" 2
else
  skip "tar not found"
  result_skipped "5. export of $BIG models vs tar -c" "$(fmt 3 "$me") s"
fi
