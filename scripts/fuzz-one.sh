#!/usr/bin/env bash
# One bounded fuzz run of one target: fuzz-one.sh BUILD NAME CORPUS SECONDS SCRATCH
# New inputs go to SCRATCH/NAME, never into the tree; a failing input is
# kept in BUILD/fuzz-artifacts. The target's own options (its largest input,
# its dictionary) come from BUILD/fuzz/NAME.options. Exit status 0 when
# nothing was found.
#
# The run unwinds stacks fast (frame pointers), which keeps the targets at
# full speed. A leak report is then replayed with full allocation stacks:
# only they let a suppression of a system library's leak (tests/lsan.supp)
# match through frames built without frame pointers. A leak the replay does
# not confirm is such a suppressed one; the run then goes on without stopping
# at leaks, and every input it kept is replayed with full stacks at the end.
set -uo pipefail
build=$1 name=$2 corpus=$3 seconds=$4 scratch=$5
target=$build/fuzz/$name
log=$scratch/$name.log
mkdir -p "$scratch/$name" "$build/fuzz-artifacts"
seeds=()
[ -d "$corpus" ] && seeds=("$corpus")
options=()
if [ -f "$build/fuzz/$name.options" ]; then
  read -r -a options <"$build/fuzz/$name.options"
fi
slow_unwind="${ASAN_OPTIONS:-}:fast_unwind_on_malloc=0"
# libFuzzer ends a timed run at the first whole second past its limit: a
# limit of SECONDS - 1 gives a run of SECONDS (at least one second over 1).
limit=$((seconds > 1 ? seconds - 1 : 1))

run() { # extra libFuzzer arguments
  "$target" "${options[@]}" -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/fuzz-artifacts/$name-" \
    -print_final_stats=0 "$@"
}

run -max_total_time="$limit" "$scratch/$name" "${seeds[@]}" >"$log" 2>&1 && exit 0
grep -q "ERROR: LeakSanitizer" "$log" || exit 1
leak=$(ls -t "$build/fuzz-artifacts/$name-leak-"* 2>/dev/null | head -n 1)
[ -n "$leak" ] || exit 1
if ! ASAN_OPTIONS=$slow_unwind "$target" "${options[@]}" "$leak" >>"$log" 2>&1; then
  echo "the leak is confirmed with full allocation stacks: $leak" >>"$log"
  exit 1
fi
echo "the leak of $leak is a suppressed one; fuzzing on without leak checks" >>"$log"
rm -f "$leak"
ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" run -detect_leaks=0 -max_total_time="$limit" "$scratch/$name" \
  "${seeds[@]}" >>"$log" 2>&1 || exit 1
ASAN_OPTIONS=$slow_unwind run -runs=0 "$scratch/$name" "${seeds[@]}" >>"$log" 2>&1
