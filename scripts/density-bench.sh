#!/usr/bin/env bash
# The density benchmark (bench/README.md, "Sessions against real desktops"):
# for each N given (default 1 4 8) it starts the harness's xrdp with N extra
# desktop users, one server built without sanitizers, and N scripted
# browsers (bench/session/density_client.cpp) that log on, stay idle, then
# type lines into their terminals, acknowledging every frame; it prints
# the server's CPU per idle and active session, its resident size, the bytes
# per session and the key -> echo latency split into the server's input
# side, the host and the server's output side. Needs root (the peer makes
# users). Not part of the test command.
#
#   bash scripts/density-bench.sh [N...]
#
# PORTAVO_DENSITY_BUILD names the build folder [build/rel];
# PORTAVO_DENSITY_IDLE, _ACTIVE and _SETTLE the spans in seconds [10 20 15];
# PORTAVO_DENSITY_PIN a CPU list the server runs on (taskset), e.g. 0-1;
# PORTAVO_DENSITY_WAIT how long to wait for another tree's peer [900 s];
# PORTAVO_DENSITY_KEYS=unicode types Unicode key events instead of scan
# codes; PORTAVO_DENSITY_SERVER another server program to measure (an older build).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${PORTAVO_DENSITY_BUILD:-$root/build/rel}
idle=${PORTAVO_DENSITY_IDLE:-10}
active=${PORTAVO_DENSITY_ACTIVE:-20}
settle=${PORTAVO_DENSITY_SETTLE:-15}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 4 8)
[ "$(id -u)" = 0 ] || { echo "density-bench: must run as root (the peer makes desktop users)" >&2; exit 1; }

bash "$root/scripts/install-deps.sh"
jobs=$(bash "$root/scripts/jobs.sh")
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTAVO_SANITIZE=OFF \
        -DPORTAVO_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$jobs" --target corvan-portavo density_client >/dev/null

work=$(mktemp -d /tmp/portavo-density.XXXXXX)
peer="$work/peer"
server_pid=""
stop_all() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    server_pid=""
    bash "$root/tests/harness/xrdp-peer.sh" stop --dir "$peer" >/dev/null 2>&1 || true
}
trap 'stop_all; rm -rf "$work"' EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

for n in "${counts[@]}"; do
    echo "== $n session(s)"
    bash "$root/tests/harness/xrdp-peer.sh" start --dir "$peer" --create-user --extra-users "$n" \
        --wait "${PORTAVO_DENSITY_WAIT:-900}" >/dev/null
    host_port=$(sed -n 's/^port=//p' "$peer/run/peer.env")
    password=$(sed -n 's/^password=//p' "$peer/run/peer.env")
    : >"$work/users"
    for u in $(sed -n 's/^extra_users=//p' "$peer/run/peer.env"); do echo "$u $password" >>"$work/users"; done

    mkdir -p "$work/server"
    cp "${PORTAVO_DENSITY_SERVER:-$build/bin/corvan-portavo}" "$work/server/corvan-portavo"
    port=$(free_port)
    printf '[General]\nManagedModeOnly=false\n\n[Logging]\nlogFilename=%s\nLogLevel=1\n\n[Communication]\nPort=%s\n' \
        "$work/server/server.log" "$port" >"$work/server/corvan-portavo.ini"
    pin=()
    [ -z "${PORTAVO_DENSITY_PIN:-}" ] || pin=(taskset -c "$PORTAVO_DENSITY_PIN")
    (cd "$work/server" && exec "${pin[@]}" ./corvan-portavo -exec >"$work/server/stdout.log" 2>&1) &
    server_pid=$!
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
    "$build/bench/density_client" --server-port "$port" --host-port "$host_port" --server-pid "$server_pid" \
        --users "$work/users" --idle "$idle" --active "$active" --settle "$settle" \
        --keys "${PORTAVO_DENSITY_KEYS:-scancode}" \
        || { echo "(some sessions failed; the server's log:)"; grep -v 'Configuration: ' "$work/server/server.log" | tail -n 30; }
    stop_all
done
