#!/usr/bin/env bash
# Builds the recorded-session replay benchmark without sanitizers and runs
# it (bench/README.md, "Recorded-session replay"). PORTAVO_REPLAY_BUILD
# names the build folder [build/replay], reused across runs;
# PORTAVO_REPLAY_CAPTURE names a capture file of surface commands to play
# instead of the scripted office session. Arguments go to the benchmark.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${PORTAVO_REPLAY_BUILD:-$root/build/replay}
jobs=$(bash "$root/scripts/jobs.sh")
# The replay runs on the display tests' doubles, so the tests stay
# configured (the default).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTAVO_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target bench_display_replay
QT_QPA_PLATFORM=offscreen exec "$build/bench/bench_display_replay" "$@"
