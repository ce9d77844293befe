#!/usr/bin/env bash
# Builds everything with the tests and runs them twice: a plain build, then
# one with AddressSanitizer and UndefinedBehaviorSanitizer. Both must pass.
# The builds live in folders of their own (build-tests, build-sanitize), so
# that the quick start's `build` is never reconfigured; a folder configured
# before keeps the generator it was made with.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

generator_of() {
  local dir=$1
  if [ -f "$dir/CMakeCache.txt" ]; then
    local made_with
    made_with=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt")
    if [ -n "$made_with" ]; then
      printf '%s\n' "$made_with"
      return
    fi
  fi
  if command -v ninja >/dev/null 2>&1; then echo Ninja; else echo "Unix Makefiles"; fi
}

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G "$(generator_of "$dir")" -DZARN_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j"$jobs")
}

echo "== plain build"
run_suite build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build (address, undefined)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON
