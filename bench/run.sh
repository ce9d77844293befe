#!/usr/bin/env bash
# The benchmark: runs every case script and ends with a table of the
# results. Benchmarks are no tests: a target that is not met is reported,
# and the exit status is 1 only when a script could not run.
#   bench/run.sh [build folder]          (default: build-tests in the source tree)
#   QUICK=1 bench/run.sh                 3 runs, smaller sizes
#   RUNS=7 bench/run.sh build-release    7 runs per figure
# The other options are listed in bench/lib.sh. Single cases:
#   bench/import.sh (1, 2)  bench/large.sh (3)  bench/maintenance.sh (4, 5)
#   bench/syscalls.sh (6)  bench/backup.sh (7)  bench/verify.sh (8)
#   bench/history.sh (9)
source "$(dirname "$0")/lib.sh"
bench_build "${1:-}"

results=$(mktemp "${BENCH_TMP:-${TMPDIR:-/tmp}}/zarn-bench-results-XXXXXX")
trap 'rm -f "$results"' EXIT
export BENCH_RESULTS=$results
export QUICK RUNS BIG SMALL MODEL_SIZE LARGE_COUNT LARGE_SIZE SYSCALL_MODELS DELETE_MODE DELETE_SAMPLE DELETE_BUDGET SYNC

tmp_parent=${BENCH_TMP:-${TMPDIR:-/tmp}}
echo "zarn benchmark: $( [ "$QUICK" = 1 ] && echo quick mode || echo full mode ), median of $RUNS runs per figure"
echo "  build: $build"
echo "  sizes: BIG=$BIG SMALL=$SMALL models of $MODEL_SIZE bytes; $LARGE_COUNT models of $LARGE_SIZE bytes; $SYSCALL_MODELS models under strace"
echo "  host: $(nproc) cores, $(uname -sr), load $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
echo "  temporary data: $tmp_parent ($(stat -f -c %T "$tmp_parent" 2>/dev/null || echo unknown) file system)"
echo "  started $(date '+%Y-%m-%d %H:%M:%S')"

failed=()
for script in import large maintenance syscalls backup verify history; do
  if ! bash "$bench_root/bench/$script.sh" "$build"; then
    failed+=("$script")
    echo "  bench/$script.sh FAILED"
  fi
done

echo
echo "== Summary (markdown), finished $(date '+%Y-%m-%d %H:%M:%S'), load $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
echo
echo "| case | zarn | peer | ratio / figure | target | result |"
echo "|---|---|---|---|---|---|"
awk -F'\t' '{ printf "| %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6 }' "$results"
if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "scripts that failed: ${failed[*]}"
  exit 1
fi
