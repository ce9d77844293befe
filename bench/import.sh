#!/usr/bin/env bash
# Cases 1 and 2: BIG (9999) models of 2 KiB imported into a fresh store
# against tar extracting the same BIG files, and the import of BIG against
# that of SMALL (1000) models. The runs of the three take turns.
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
  measure out "$drello" t=c:bnch,user1 ds="$1" || die "the import of $1 failed (status $?)"
  expect out ' SUCCESS\.' "$2" "the import of $1"
}

big=() small=() untar=()
for ((i = 1; i <= RUNS; i++)); do
  import_fresh big.dat "$BIG"
  big+=("$T")
  if [ "$use_tar" = 1 ]; then
    fresh_drive untarred
    settle
    measure out tar -C untarred -xf big.tar || die "tar -x failed"
    untar+=("$T")
    rm -rf untarred
  fi
  import_fresh small.dat "$SMALL"
  small+=("$T")
done
fresh_drive

mb=$(median "${big[@]}")
ms=$(median "${small[@]}")
case_header "1. $BIG models of $size_kib KiB into a fresh store, against tar -x of the same $BIG files (median of $RUNS)"
runs_line "drello import" s "${big[@]}"
if [ "$use_tar" = 1 ]; then
  mt=$(median "${untar[@]}")
  runs_line "tar -x" s "${untar[@]}"
  result "1. $BIG models of $size_kib KiB, fresh store" "drello / tar -x" "$(fmt 3 "$mb") s" "tar -x $(fmt 3 "$mt") s" "$(ratio "$mb" "$mt")" "<=" 1.3
else
  skip "tar not found: no peer figure"
  result_skipped "1. $BIG models of $size_kib KiB, fresh store" "$(fmt 3 "$mb") s"
fi

case_header "2. $BIG against $SMALL models of $size_kib KiB, each into a fresh store (median of $RUNS)"
runs_line "drello import, $BIG models" s "${big[@]}"
runs_line "drello import, $SMALL models" s "${small[@]}"
result "2. import, $BIG vs $SMALL models" "$BIG / $SMALL models" "$(fmt 3 "$mb") s" "$(fmt 3 "$ms") s" "$(ratio "$mb" "$ms")" "<=" "$(scale_target)"
