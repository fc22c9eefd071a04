#!/usr/bin/env bash
# Builds the server and runs it in the foreground on its defaults
# (port 8080, configuration file beside the executable).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${PORTAVO_RUN_BUILD:-$root/build/release}
# PORTAVO_JOBS limits the parallel build jobs on a shared machine.
jobs=$(bash "$root/scripts/jobs.sh")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTAVO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target corvan-portavo corvan-remote-session-agent
exec "$build/bin/corvan-portavo" -exec "$@"
