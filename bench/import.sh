#!/usr/bin/env bash
# Cases 1 and 2: BIG (9999) models of 2 KiB imported into a fresh store,
# durably (the default) against tar extracting the same BIG files followed by
# sync -f of their folder (the peer doing the same job durably), and with
# durability off (ZARN_SYNC=0) against tar -x alone; and the import of BIG
# against that of SMALL (1000) models. The runs take turns.
#   bench/import.sh [build folder]
source "$(dirname "$0")/lib.sh"
bench_setup "${1:-}"

size_kib=$(fmt 0 "$(awk -v s="$MODEL_SIZE" 'BEGIN { print s / 1024 }')")
make_input big.dat "$BIG" "$MODEL_SIZE" files
make_input small.dat "$SMALL" "$MODEL_SIZE"
use_tar=1
if have tar; then
  tar -C files -cf big.tar .
else
  use_tar=0
fi
rm -rf files
settle

import_fresh() {
  fresh_drive
  settle
  measure out "${@:3}" "$drello" t=c:bnch,user1 ds="$1" || die "the import of $1 failed (status $?)"
  expect out ' SUCCESS\.' "$2" "the import of $1"
}

# tar -x, then (durable) sync -f of what it made, timed as one.
untar_durably() { tar -C untarred -xf big.tar && sync -f untarred; }

big=() big_nosync=() small=() untar=() untar_sync=()
for ((i = 1; i <= RUNS; i++)); do
  import_fresh big.dat "$BIG"
  big+=("$T")
  import_fresh big.dat "$BIG" env ZARN_SYNC=0
  big_nosync+=("$T")
  if [ "$use_tar" = 1 ]; then
    fresh_drive untarred
    settle
    measure out tar -C untarred -xf big.tar || die "tar -x failed"
    untar+=("$T")
    rm -rf untarred
    fresh_drive untarred
    settle
    measure out untar_durably || die "tar -x and sync -f failed"
    untar_sync+=("$T")
    rm -rf untarred
  fi
  import_fresh small.dat "$SMALL"
  small+=("$T")
done
fresh_drive

mb=$(median "${big[@]}")
mbn=$(median "${big_nosync[@]}")
ms=$(median "${small[@]}")
case_header "1. $BIG models of $size_kib KiB into a fresh store, against tar -x of the same $BIG files (median of $RUNS)"
runs_line "drello import (durable)" s "${big[@]}"
runs_line "drello import, ZARN_SYNC=0" s "${big_nosync[@]}"
if [ "$use_tar" = 1 ]; then
  mt=$(median "${untar[@]}")
  mts=$(median "${untar_sync[@]}")
  runs_line "tar -x" s "${untar[@]}"
  runs_line "tar -x and sync -f" s "${untar_sync[@]}"
  result "1. $BIG models of $size_kib KiB, fresh store, durable" "drello / (tar -x; sync -f)" "$(fmt 3 "$mb") s" \
    "tar -x; sync -f $(fmt 3 "$mts") s" "$(ratio "$mb" "$mts")" "<=" 1.15
  result "1. $BIG models of $size_kib KiB, fresh store, ZARN_SYNC=0" "drello / tar -x" "$(fmt 3 "$mbn") s" \
    "tar -x $(fmt 3 "$mt") s" "$(ratio "$mbn" "$mt")" "<=" 1.0
else
  skip "tar not found: no peer figure"
  result_skipped "1. $BIG models of $size_kib KiB, fresh store" "$(fmt 3 "$mb") s"
fi

case_header "2. $BIG against $SMALL models of $size_kib KiB, each into a fresh store (median of $RUNS)"
runs_line "drello import, $BIG models" s "${big[@]}"
runs_line "drello import, $SMALL models" s "${small[@]}"
result "2. import, $BIG vs $SMALL models" "$BIG / $SMALL models" "$(fmt 3 "$mb") s" "$(fmt 3 "$ms") s" "$(ratio "$mb" "$ms")" "<=" "$(scale_target)"
