#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang), runs every CTest test, then gives each fuzz target a short
# bounded run on its seed corpus, the targets side by side within one time
# budget. Any sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Each phase's wall time is printed as it ends.
phase_start=$SECONDS
phase_done() {
  echo "test.sh: $1 took $((SECONDS - phase_start)) s"
  phase_start=$SECONDS
}
bash "$root/scripts/install-deps.sh"
phase_done install

build=${PORTAVO_TEST_BUILD:-$root/build/test}
# PORTAVO_JOBS limits the parallel build and test jobs on a shared machine.
jobs=$(bash "$root/scripts/jobs.sh")
fuzz_seconds=${PORTAVO_FUZZ_SECONDS:-8}

export CC=clang CXX=clang++
# Line tables are all the sanitizers' reports need, and they build faster
# than full debug information.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" \
  -DPORTAVO_SANITIZE=ON -DPORTAVO_FUZZ=ON -DPORTAVO_BENCH=ON >/dev/null
phase_done configure
cmake --build "$build" -j "$jobs"
phase_done build

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export QT_QPA_PLATFORM=offscreen

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
phase_done ctest

# Fuzz smoke runs (scripts/fuzz-one.sh): fast stack unwinding while fuzzing,
# full stacks only to replay a leak; new inputs go to a scratch folder,
# never into the tree.
# The targets run side by side, one per core, and share one time budget:
# each gets PORTAVO_FUZZ_SECONDS, less when there are so many targets that
# the whole run would pass PORTAVO_FUZZ_TOTAL_SECONDS of wall time (at
# least one second each), so that adding targets does not lengthen the run.
fuzz_jobs=${PORTAVO_FUZZ_JOBS:-$jobs}
fuzz_total=${PORTAVO_FUZZ_TOTAL_SECONDS:-128}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/fuzz-artifacts"
targets=0
if [ -f "$build/fuzz/fuzzers.txt" ]; then
  targets=$(grep -c '=' "$build/fuzz/fuzzers.txt" || true)
fi
if [ "$targets" -gt 0 ]; then
  rounds=$(( (targets + fuzz_jobs - 1) / fuzz_jobs ))
  per_target=$(( fuzz_total / rounds ))
  [ "$per_target" -gt "$fuzz_seconds" ] && per_target=$fuzz_seconds
  [ "$per_target" -lt 1 ] && per_target=1
  echo "fuzz: $targets targets, $fuzz_jobs at a time, $per_target s each"
fi

fuzz_one() {
  local name=${1%%=*} corpus=${1#*=}
  [ -n "$name" ] || return 0
  if bash "$root/scripts/fuzz-one.sh" "$build" "$name" "$corpus" "$per_target" "$scratch"; then
    echo "fuzz $name: ok"
    touch "$scratch/$name.passed"
  else
    echo "fuzz $name: FAILED"
    touch "$scratch/$name.failed"
  fi
}
export -f fuzz_one
export root build scratch per_target

if [ "$targets" -gt 0 ]; then
  grep '=' "$build/fuzz/fuzzers.txt" | xargs -d '\n' -P "$fuzz_jobs" -I{} bash -c 'fuzz_one "$1"' _ {}
fi
passed=$(find "$scratch" -maxdepth 1 -name '*.passed' | wc -l)
failed=$(find "$scratch" -maxdepth 1 -name '*.failed' | wc -l)
for marker in "$scratch"/*.failed; do
  [ -e "$marker" ] || continue
  name=$(basename "$marker" .failed)
  echo "---- fuzz $name"
  tail -n 60 "$scratch/$name.log"
done
echo "fuzz: $passed passed, $failed failed"
phase_done fuzz
[ "$failed" -eq 0 ]
