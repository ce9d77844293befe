#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and replays each target's seed corpus once.
#   scripts/fuzz-replay.sh            build in build-fuzz, replay
#   scripts/fuzz-replay.sh SECONDS    also fuzz each target for that long
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz-replay: clang++ is missing; bash scripts/install-prerequisites.sh installs it" >&2
  exit 1
fi

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S . -B build-fuzz "${generator[@]}" -DZARN_FUZZ=ON -DZARN_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

seconds=${1:-0}
# target name -> its corpus folder
declare -A corpora=([fuzz_transfer_format]=tests/transfer/corpus)
cmake --build build-fuzz -j"$(nproc 2>/dev/null || echo 2)" --target "${!corpora[@]}"
for target in "${!corpora[@]}"; do
  corpus=${corpora[$target]}
  echo "== $target: replaying $corpus"
  "./build-fuzz/$target" -runs=0 "$corpus"
  if [ "$seconds" -gt 0 ]; then
    work=$(mktemp -d)
    cp "$corpus"/* "$work"/
    echo "== $target: fuzzing for $seconds s"
    "./build-fuzz/$target" -max_total_time="$seconds" -max_len=20000 "$work"
    rm -rf "$work"
  fi
done
echo "fuzz replay: all corpora passed"
