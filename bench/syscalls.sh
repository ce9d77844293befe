#!/usr/bin/env bash
# Case 6: system calls of drello per model, from strace -f -c of an import
# of SYSCALL_MODELS (2000) models of 2 KiB into a fresh user of a fresh
# store; and, with a message file (m=run.msg), the write calls made on the
# message file's descriptor (strace -y names the file of every descriptor)
# against the lines of the message file.
#   bench/syscalls.sh [build folder]
source "$(dirname "$0")/lib.sh"
bench_setup "${1:-}"

m=$SYSCALL_MODELS
size_kib=$(fmt 0 "$(awk -v s="$MODEL_SIZE" 'BEGIN { print s / 1024 }')")
title="6. system calls per model, import of $m models of $size_kib KiB"
case_header "$title into a fresh user (strace -f -c, median of $RUNS)"
if ! have strace; then
  skip "strace not found"
  result_skipped "$title" "no strace"
  result_skipped "6. writes to the message file per line" "no strace"
  exit 0
fi
make_input in.dat "$m" "$MODEL_SIZE"

# The total of an strace -c summary and its rows as "calls name".
total_calls() { awk '$NF == "total" { print $4 }' "$1"; }
rows() { awk '$1 ~ /^[0-9.]+$/ && $NF != "total" && $4 ~ /^[0-9]+$/ { print $4, $NF }' "$1"; }

totals=()
for ((i = 1; i <= RUNS; i++)); do
  fresh_drive
  strace -f -c -o "calls.$i" "$drello" t=c:bnch,user1 ds=in.dat >out 2>out.err || die "the import under strace failed"
  expect out ' SUCCESS\.' "$m" "the import under strace"
  totals+=("$(total_calls "calls.$i")")
done
mt=$(median "${totals[@]}")
# The rows of the run whose total is nearest the median.
pick=$(for ((i = 1; i <= RUNS; i++)); do echo "$i ${totals[i - 1]}"; done |
  awk -v m="$mt" '{ d = $2 - m; if (d < 0) d = -d; if (NR == 1 || d < best) { best = d; run = $1 } } END { print run }')
runs_line "calls in all" calls "${totals[@]}"
per=$(awk -v t="$mt" -v m="$m" 'BEGIN { printf "%.2f", t / m }')
printf '  %-34s %9s   %9s\n' "top system calls (run $pick)" calls "per model"
rows "calls.$pick" | sort -k1,1nr | head -10 | awk -v m="$m" '{ printf "    %-32s %9d   %9.2f\n", $2, $1, $1 / m }'
result "$title" "calls per model" "$per" "" "$per" "<=" 10

# The message file: every write-like call on its descriptor, traced in a
# separate run so that the summary above is not slowed by the trace.
echo "  -- with m=run.msg: write calls on the message file"
writes=() lines=() perline=()
for ((i = 1; i <= RUNS; i++)); do
  fresh_drive
  rm -f run.msg
  strace -f -y -e trace=write,writev,pwrite64,pwritev,pwritev2 -o "writes.$i" \
    "$drello" t=c:bnch,user1 ds=in.dat m=run.msg >out 2>out.err || die "the import with a message file failed"
  expect out ' SUCCESS\.' "$m" "the import with a message file"
  [ -f run.msg ] || die "no message file run.msg was written"
  expect run.msg ' SUCCESS\.' "$m" "the message file"
  w=$(grep -Ec '^([0-9]+ +)?(write|writev|pwrite64|pwritev|pwritev2)\([0-9]+<[^>]*/run\.msg>' "writes.$i" || true)
  l=$(wc -l <run.msg)
  writes+=("$w")
  lines+=("$l")
  perline+=("$(awk -v w="$w" -v l="$l" 'BEGIN { printf "%.4f", w / l }')")
done
mw=$(median "${writes[@]}")
runs_line "writes on run.msg" writes "${writes[@]}"
runs_line "lines of run.msg ($m model lines)" lines "${lines[@]}"
mp=$(fmt 2 "$(median "${perline[@]}")")
result "6. writes to the message file per line" "writes per line" "$(fmt 0 "$mw") writes, $(fmt 0 "$(median "${lines[@]}")") lines" "" "$mp" "<=" 1
