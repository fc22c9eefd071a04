#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang), runs every CTest test, then gives each fuzz target a short
# bounded run on its seed corpus. Any sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"

build=${PORTAVO_TEST_BUILD:-$root/build/test}
# PORTAVO_JOBS limits the parallel build and test jobs on a shared machine.
jobs=$(bash "$root/scripts/jobs.sh")
fuzz_seconds=${PORTAVO_FUZZ_SECONDS:-8}

export CC=clang CXX=clang++
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPORTAVO_SANITIZE=ON -DPORTAVO_FUZZ=ON -DPORTAVO_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export QT_QPA_PLATFORM=offscreen

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

# Fuzz smoke runs (scripts/fuzz-one.sh): fast stack unwinding while fuzzing,
# full stacks only to replay a leak; new inputs go to a scratch folder.
passed=0 failed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -f "$build/fuzz/fuzzers.txt" ]; then
  while IFS='=' read -r name corpus; do
    [ -n "$name" ] || continue
    if bash "$root/scripts/fuzz-one.sh" "$build" "$name" "$corpus" "$fuzz_seconds" "$scratch"; then
      passed=$((passed + 1))
      echo "fuzz $name: ok"
    else
      failed=$((failed + 1))
      echo "fuzz $name: FAILED"
      tail -n 60 "$scratch/$name.log"
    fi
  done <"$build/fuzz/fuzzers.txt"
fi
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
