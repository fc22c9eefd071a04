#!/usr/bin/env bash
# Checks xrdp-peer.sh where a fault would break later runs: a peer whose
# daemons died (with a desktop session still running) must not block the
# next start, a stop must leave nothing behind, peers of two build trees
# must take turns, and a sesman port held by a process the harness did not
# start must be reported, never ended. The peers' folders lie under a folder
# only root may enter, as a build tree in /root does: the desktop must come
# up all the same, and an X server that cannot must fail the start with its
# own words. Peers of one name in two build trees get session folders of
# their own, and a start removes only its own folder's leftovers. The prefix
# of the peer cases starts the peer a case needs when it does not run.
#
# Usage: xrdp-peer-selftest.sh WORKDIR     (run as root, one peer per machine)
set -uo pipefail

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PEER="$SCRIPT_DIR/xrdp-peer.sh"
ROOT="$(realpath -m "${1:?usage: xrdp-peer-selftest.sh WORKDIR}")"
LOCKED="$ROOT/root-only"
A="$LOCKED/build/peers/xrdp/a"
B="$LOCKED/build/peers/xrdp/b"
# a peer of the same name as A in another build tree
A2="$LOCKED/other/build/peers/xrdp/a"
SESSIONS=/run/portavo-peer-sessions
CLAIM=/run/portavo-peer/xrdp.claim
pass=0 fail=0
HOLDER=""
FAKE_X=""
STRAY=""

ok() { pass=$((pass + 1)); echo "ok   $*"; }
bad() { fail=$((fail + 1)); echo "FAIL $*"; }
check() { # description command...
    local what="$1"; shift
    if "$@"; then ok "$what"; else bad "$what"; fi
}
finish() {
    [ -z "$HOLDER" ] || kill "$HOLDER" 2>/dev/null
    bash "$PEER" stop --dir "$A" >/dev/null 2>&1
    bash "$PEER" stop --dir "$B" >/dev/null 2>&1
    bash "$PEER" stop --dir "$A2" >/dev/null 2>&1
    [ -z "$FAKE_X" ] || rm -f "$FAKE_X"
    # the folder step 4b planted, should the harness not have removed it
    [ -z "$STRAY" ] || rmdir "$STRAY" 2>/dev/null
    echo "$pass passed, $fail failed"
    # (a bare exit here would give the status from before this trap)
    [ "$fail" = 0 ] && exit 0
    exit 1
}
trap finish EXIT

listening() {
    local hex
    hex="$(printf ':%04X' "$1")"
    awk -v p="$hex" 'FNR > 1 && substr($2, length($2) - 4) == p && $4 == "0A" { f = 1 } END { exit !f }' \
        /proc/net/tcp /proc/net/tcp6
}
not_listening() { ! listening "$1"; }
not() { ! "$@"; }
value() { sed -n "s/^$2=//p" "$1" 2>/dev/null | tail -n 1; }
leader() { value "$A/run/peer.pids" "$1" | cut -d' ' -f1; }
session_members() { # sid -> live pids in that session
    local f st rest state sid
    for f in /proc/[0-9]*; do
        { read -r st <"$f/stat"; } 2>/dev/null || continue
        rest="${st##*) }"
        read -r state _ _ sid _ <<<"$rest"
        [ "$state" != Z ] && [ "$sid" = "$1" ] && echo "${f#/proc/}"
    done
}
none_alive() { # pids... -> 0 if none runs any more
    local p st
    for p in "$@"; do
        { read -r st <"/proc/$p/stat"; } 2>/dev/null || continue
        st="${st##*) }"
        [ "${st%% *}" = Z ] || return 1
    done
    return 0
}

owner_mode() { stat -c '%U %a' "$1" 2>/dev/null; }
as_user() { runuser -u "$user" -- "$@"; }
not_as_user() { ! as_user "$@"; }

rm -rf "$ROOT"
mkdir -p "$ROOT"
mkdir -m 700 "$LOCKED"

# 1. start with a desktop user; the start itself checks that the desktop
#    comes up; then open a desktop session through sesman
out="$(bash "$PEER" start --dir "$A" --create-user 2>&1)"
check "start" test $? = 0
check "the start saw the desktop come up" grep -q "a desktop of .* came up" <<<"$out"
port="$(value "$A/run/peer.env" port)"
check "peer listens on its recorded port $port" listening "$port"
check "peer.env is private" test "$(stat -c %a "$A/run/peer.env")" = 600
user="$(value "$A/run/peer.env" user)"
sdir="$(value "$A/run/peer.env" session_dir)"
check "the desktop user cannot enter the build tree" not_as_user test -e "$A"
check "session folder $sdir is the desktop user's alone" test "$(owner_mode "$sdir")" = "$user 700"
check "the desktop user may write in it" as_user test -w "$sdir" -a -x "$sdir/startwm.sh"
out="$(value "$A/run/peer.env" password | xrdp-sesrun -s 127.0.0.1 -c "$A/etc/sesman.ini" \
        -t Xorg -g 800x600 -b 24 -F 0 "$user" 2>&1)"
display="$(printf '%s\n' "$out" | sed -n 's/.*display=:\([0-9]*\).*/\1/p' | tail -n 1)"
for _ in $(seq 1 100); do
    [ -n "$display" ] && [ -S "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
check "desktop session for $user on :${display:-?}" test -n "$display" -a -S "/tmp/.X11-unix/X$display"
check "its X server answers $user" as_user env XAUTHORITY="$(getent passwd "$user" | cut -d: -f6)/.Xauthority" \
    xset -display ":$display" q >/dev/null
check "its X server logs to the session folder" test -s "$sdir/xorgxrdp.$display.log"
sesman="$(leader sesman)"
mapfile -t old_session < <(session_members "$sesman")

# 2. the daemons die; the session lives on, reparented
kill -KILL "$sesman" "$(leader xrdp)" 2>/dev/null
check "session outlives its sesman (${#old_session[@]} processes)" test "${#old_session[@]}" -ge 3

# 3. the next start ends what was left and comes up
check "start after a crash" bash "$PEER" start --dir "$A" --crypt-level low
check "left-over session processes ended" none_alive "${old_session[@]}"
check "our display's lock file removed" test ! -e "/tmp/.X$display-lock"
check "new port listens" listening "$(value "$A/run/peer.env" port)"
check "the crashed peer's session folder removed" test ! -e "$sdir"
check "its X server's log kept in the build tree" test -s "$A/logs/session/xorgxrdp.$display.log"

# 4. stop leaves nothing behind
port="$(value "$A/run/peer.env" port)"
sesman="$(leader sesman)"
sdir="$(value "$A/run/peer.env" session_dir)"
check "stop" bash "$PEER" stop --dir "$A"
check "port $port closed" not_listening "$port"
check "no process left in the peer's session" test -z "$(session_members "$sesman")"
check "records removed" test ! -e "$A/run/peer.pids" -a ! -e "$A/run/peer.env" -a ! -e "$CLAIM"
check "session folder removed" test -n "$sdir" -a ! -e "$sdir"
check "second stop is harmless" bash "$PEER" stop --dir "$A"
a_prefix="${sdir%.*}"

# 4b. session folders are named after the whole peer folder: a peer of the
#     same name in another build tree gets folders of its own, and what a
#     start of A left unrecorded (killed before it wrote its record) is A's
#     to remove, never the other tree's
stray=""
case "$a_prefix" in ("$SESSIONS"/?*) stray="$(mktemp -d "$a_prefix.XXXXXX")" ;; esac
STRAY="$stray"
check "a peer named as A in another build tree starts" bash "$PEER" start --dir "$A2"
sdir2="$(value "$A2/run/peer.env" session_dir)"
check "its session folder $sdir2 bears the peer's name" test "${sdir2#"$SESSIONS"/a-}" != "$sdir2"
check "but no prefix of A's" test -d "$sdir2" -a "${sdir2%.*}" != "$a_prefix"
bash "$PEER" stop --dir "$A2" >/dev/null
check "its start and stop leave A's stray folder alone" test -n "$stray" -a -d "$stray"

# 5. another peer of the same group still up is a leftover: stopped; one of
#    another group (build tree) is waited for, never ended
bash "$PEER" start --dir "$A" >/dev/null
check "A's start removes A's stray folder" test -n "$stray" -a ! -e "$stray"
sesman="$(leader sesman)"
check "start stops a leftover peer of its own group" bash "$PEER" start --dir "$B"
check "the leftover's processes ended" test -z "$(session_members "$sesman")"
msg="$(bash "$PEER" start --dir "$ROOT/c" --group "other-tree-$$" --wait 1 2>&1)"
check "a peer of another group is waited for, then refused" test $? -ne 0
check "the refusal names the running peer" grep -q "peer of $B still holds" <<<"$msg"
check "that peer was left running" bash "$PEER" status --dir "$B"
bash "$PEER" stop --dir "$B" >/dev/null

# 6. a foreign process on sesman's port is reported and left alone
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_INET6)
s.bind(("::1", int(sys.argv[1]))); s.listen(1)
print("bound", flush=True); time.sleep(60)' 3350 >"$ROOT/holder.out" 2>&1 &
HOLDER=$!
for _ in $(seq 1 50); do grep -q bound "$ROOT/holder.out" 2>/dev/null && break; sleep 0.1; done
if grep -q bound "$ROOT/holder.out"; then
    msg="$(bash "$PEER" start --dir "$A" 2>&1)"
    check "start refuses while a foreign process holds 3350" test $? -ne 0
    check "refusal names the holder" grep -q "did not start: pid $HOLDER" <<<"$msg"
    check "holder left running" kill -0 "$HOLDER"
    check "nothing recorded after the refusal" test ! -e "$A/run/peer.pids"
    kill "$HOLDER"; wait "$HOLDER" 2>/dev/null
else
    echo "skip foreign-holder check: port 3350 busy ($(cat "$ROOT/holder.out"))"
fi
HOLDER=""

# 7. a stale pid file of a system daemon that no longer runs is removed
if [ ! -e /run/xrdp/xrdp-sesman.pid ]; then
    mkdir -p /run/xrdp
    cat /proc/sys/kernel/pid_max >/run/xrdp/xrdp-sesman.pid    # never a live pid
    check "start despite a stale /run/xrdp/xrdp-sesman.pid" bash "$PEER" start --dir "$A"
    check "stale pid file removed" test ! -e /run/xrdp/xrdp-sesman.pid
    bash "$PEER" stop --dir "$A" >/dev/null
fi

# 8. an X server that cannot come up fails the start, in its own words, and
#    leaves nothing running; here one that fails as Xorg did when it could not
#    open a log file in a build tree out of the desktop user's reach
FAKE_X="$(mktemp /tmp/portavo-selftest-xserver.XXXXXX)"
cat >"$FAKE_X" <<'EOF'
#!/bin/sh
printf '(EE) \nFatal server error:\n(EE) Cannot open log file "/nowhere/xorgxrdp.%s.log"\n(EE) \n' "${1#:}" >&2
exit 1
EOF
chmod 755 "$FAKE_X"
msg="$(PORTAVO_XRDP_XORG="$FAKE_X" bash "$PEER" start --dir "$A" --create-user 2>&1)"
check "start fails when the X server does not come up" test $? -ne 0
check "the failure says so" grep -q "desktop session of $user did not come up" <<<"$msg"
check "and gives the X server's own error line" grep -qF 'X server: (EE) Cannot open log file "/nowhere/xorgxrdp.' <<<"$msg"
check "nothing left running or recorded" test ! -e "$A/run/peer.pids" -a ! -e "$CLAIM"
check "no session folder left" test -n "$a_prefix" -a -z "$(find "$SESSIONS" -maxdepth 1 -path "$a_prefix.*" 2>/dev/null)"
rm -f "$FAKE_X"; FAKE_X=""

# 9. `run`, the command prefix of every peer case: it only runs the command
#    without PORTAVO_XRDP_START_ARGS (the listing of a program's cases);
#    with them it starts the peer unless it runs with those options already,
#    and restarts it for other options; after a failed start under the same
#    parent process (one CTest run) it fails at once with that start's error
out="$(env -u PORTAVO_XRDP_START_ARGS PORTAVO_XRDP_DIR="$A" bash "$PEER" run -- echo ran 2>&1)"
check "run without start options only runs the command" test "$out" = ran
check "and starts no peer" not bash "$PEER" status --dir "$A"
out="$(PORTAVO_XRDP_DIR="$A" PORTAVO_XRDP_START_ARGS="--crypt-level low" bash "$PEER" run -- echo ran 2>&1)"
check "run starts the peer it needs, then runs the command" test "$(tail -n 1 <<<"$out")" = ran
check "the peer runs with those options" test "$(value "$A/run/peer.env" crypt_level)" = low
sesman="$(leader sesman)"
PORTAVO_XRDP_DIR="$A" PORTAVO_XRDP_START_ARGS="--crypt-level low" bash "$PEER" run -- true
check "run leaves a peer with its options as it is" test "$(leader sesman)" = "$sesman"
PORTAVO_XRDP_DIR="$A" PORTAVO_XRDP_START_ARGS="--crypt-level high" bash "$PEER" run -- true >/dev/null
check "run restarts a peer started with other options" test "$(value "$A/run/peer.env" crypt_level)" = high
check "as a new peer" test "$(leader sesman)" != "$sesman"
bash "$PEER" stop --dir "$A" >/dev/null
# a start that fails after it has taken the claim: a system account as user
msg="$(bash -c 'bash "$1" start --dir "$2" --user daemon --create-user
                PORTAVO_XRDP_DIR="$2" PORTAVO_XRDP_START_ARGS="--user daemon --create-user" bash "$1" run -- echo ran
                true' _ "$PEER" "$A" 2>&1)"
check "after a failed start in the same run, run fails at once" grep -q "failed earlier in this run: user daemon is a system account" <<<"$msg"
check "without running the command" not grep -qx ran <<<"$msg"
msg="$(PORTAVO_XRDP_DIR="$A" PORTAVO_XRDP_START_ARGS="--user daemon --create-user" bash "$PEER" run -- echo ran 2>&1)"
check "in another run it starts again" grep -q "which this test needs, did not start" <<<"$msg"
