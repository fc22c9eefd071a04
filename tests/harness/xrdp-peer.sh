#!/usr/bin/env bash
# xrdp-peer.sh - a private xrdp + xrdp-sesman pair on loopback, used as the
# real RDP host of the peer tests. No systemd: both daemons run in the
# foreground under their own session, with configs, logs and pid records in
# one folder of the build tree. Desktop sessions run as the desktop user, who
# may not be able to enter the build tree (/root is 0700), so what they open
# lies in a private folder of that user's under /run, removed at stop.
#
#   xrdp-peer.sh start --dir DIR [options]    start, wait until it listens
#   xrdp-peer.sh stop  --dir DIR              end what "start" started
#   xrdp-peer.sh status --dir DIR             exit 0 while the peer runs
#   xrdp-peer.sh show --dir DIR --picture FILE [--at +X+Y]
#                                             show an XWD picture in a window
#                                             of the desktop session (xwud)
#   xrdp-peer.sh grab --dir DIR --out FILE    the desktop session's X
#                                             framebuffer as XWD (xwd -root)
#   xrdp-peer.sh move --dir DIR --at +X+Y     move the shown picture's window
#                                             (xdotool)
#   xrdp-peer.sh term --dir DIR --text T [--at +X+Y]
#                                             an xterm on the desktop that
#                                             prints 40 numbered lines of T
#   xrdp-peer.sh observe --dir DIR [--at +X+Y]
#                                             an xev window of the desktop
#                                             session; what it sees goes to
#                                             SESSION_DIR/observed.txt
#   xrdp-peer.sh logoff --dir DIR [--client-port N]
#                                             end the desktop session from
#                                             inside: its user ends its
#                                             window manager, and with it
#                                             the X session, as a log-off
#   xrdp-peer.sh desktop --dir DIR [--input FILE] [--bound SECONDS] -- CMD...
#                                             run CMD as the desktop user on
#                                             the desktop session's display
#                                             (stdin from FILE; ended after
#                                             SECONDS [30]); its output and
#                                             exit status are the step's
#
# Start options (defaults in brackets):
#   --port N|auto            TCP port on 127.0.0.1 [auto: a free port]
#   --security-layer L       rdp | negotiate | tls [rdp: standard RDP security]
#   --crypt-level L          none | low | medium | high | fips [high]
#   --max-bpp N              8 | 15 | 16 | 24 | 32 [32]
#   --use-fastpath M         both | input | output | none [both]
#   --bitmap-compression B   true | false [true]
#   --bulk-compression B     true | false [true]
#   --channels LIST          all | none | comma list of rdpdr, rdpsnd,
#                            drdynvc, cliprdr, rail, xrdpvr, tcutils [all]
#   --backend B              Xorg | Xvnc: session type tried first [Xorg]
#   --require-credentials B  true | false: no login screen [false]
#   --log-level L            ERROR | WARNING | INFO | DEBUG [INFO]
#   --user NAME              desktop user to record for the tests [portavo-rdp]
#   --password PW            its password [random per start]; also read from
#                            PORTAVO_XRDP_PASSWORD so it stays off ps output
#   --create-user            create NAME if missing (idempotent) and set the
#                            password; only accounts this script created are
#                            ever changed
#   --extra-users N          with --create-user: N more desktop users,
#                            NAME-1 ... NAME-N, same password, each with a
#                            desktop of its own; sesman allows N + 10
#                            sessions; they share the session folder through
#                            the group NAME-desktops; all removed at stop [0]
#   --wait SECONDS           how long to wait while another build tree's peer
#                            holds the machine's only sesman port [180]
#   --group KEY              peers of one group (one build tree) never run at
#                            once, so a live peer of the same group is a
#                            leftover and gets stopped [PORTAVO_XRDP_GROUP,
#                            else the parent folder of DIR]
#
# With a desktop user the start also opens one desktop session, waits until
# its X server answers and ends it again; a failure stops the peer and shows
# what the X server said.
#
# DIR/run/peer.env (mode 600) tells the tests what runs: port, settings,
# user and password, where the logs and the server's RSA keys are.
# Everything xrdp reads from outside DIR is listed in tests/harness/README.md.
#
# show, grab and observe run as the desktop user on the display of the
# desktop session a client opened (they wait for it a bounded while); the
# picture's and the observer's windows live until the next show or observe,
# the stop, or their X server's end.
#
# Every step that works on a desktop (show, grab, move, term, observe,
# logoff, desktop) also takes --client-port N: the desktop session xrdp
# joined the client connection from local port N to (an Xorg session), and
# the step waits (the same bounded while) until xrdp has joined it and holds
# its picture. Without it, the newest desktop, which a connection that is
# still logging in is not on yet.
#
# PORTAVO_XRDP_XORG replaces the X server of Xorg sessions
# [/usr/lib/xorg/Xorg]; the self-test gives one that fails.

set -Eeuo pipefail
trap 'echo "xrdp-peer: failed at line $LINENO: $BASH_COMMAND" >&2' ERR

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
INSTALL_DEPS="$SCRIPT_DIR/../../scripts/install-deps.sh"

# xrdp reads these from its compiled-in /etc/xrdp whatever -c says.
SYSTEM_SESMAN_INI=/etc/xrdp/sesman.ini
SYSTEM_RSAKEYS=/etc/xrdp/rsakeys.ini
# Machine-wide: which of our peers (if any) owns the sesman port right now.
STATE_ROOT=/run/portavo-peer
LOCK_FILE="$STATE_ROOT/xrdp.lock"
CLAIM_FILE="$STATE_ROOT/xrdp.claim"
# Per-peer folders of the desktop user (Xorg's log, the channel server's
# logs, the window manager script): a root-owned parent anyone may traverse.
SESSION_ROOT=/run/portavo-peer-sessions
X_SERVER="${PORTAVO_XRDP_XORG:-/usr/lib/xorg/Xorg}"
# How long the start waits for the check session's X server to answer.
# sesman itself gives it 10 s and then ends the session, so a slower X server
# never gives a test a desktop; the rest is for the client's handshake.
X_ANSWER_MS=15000
# Ports the kernel never hands out on its own (below ip_local_port_range), so
# only an explicit bind elsewhere can collide with the one we pick.
AUTO_PORT_MIN=20000
AUTO_PORT_SPAN=12000

LAST_ERROR=""
die() { LAST_ERROR="$*"; echo "xrdp-peer: $*" >&2; exit 1; }
note() { echo "xrdp-peer: $*"; }

usage() {
    sed -n '2,/^$/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

# ------------------------------------------------------------- /proc tools --

# Reads /proc/PID/stat into PS_STATE, PS_PPID and PS_START (start time in
# clock ticks); fails when the process is gone. No subshell: the stop
# polls this in loops, and forks are what is slow on a loaded CI machine.
read_stat() { # pid
    local st rest
    PS_STATE="" PS_PPID="" PS_START=""
    { read -r st <"/proc/$1/stat"; } 2>/dev/null || return 1
    rest="${st##*) }"
    # shellcheck disable=SC2086
    set -- $rest
    # a process that is being reaped may show a short line
    [ $# -ge 20 ] || return 1
    PS_STATE="$1" PS_PPID="$2" PS_START="${20}"
}

alive() { # pid [starttime] -> 0 while that very process runs (zombies are gone)
    read_stat "$1" || return 1
    [ "$PS_STATE" != Z ] || return 1
    [ -z "${2:-}" ] || [ "$2" = "$PS_START" ]
}

port_in_use() { # port -> 0 if any TCP socket (v4 or v6, any state) has it locally
    local hex
    printf -v hex ':%04X' "$1"
    awk -v p="$hex" 'FNR > 1 && substr($2, length($2) - 4) == p { f = 1 } END { exit !f }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

listening() { # port -> 0 if a socket listens on it
    local hex
    printf -v hex ':%04X' "$1"
    awk -v p="$hex" 'FNR > 1 && substr($2, length($2) - 4) == p && $4 == "0A" { f = 1 }
        END { exit !f }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

port_owners() { # port -> "pid cmdline" of processes listening on it
    local hex inode fd p
    printf -v hex ':%04X' "$1"
    awk -v p="$hex" 'FNR > 1 && substr($2, length($2) - 4) == p && $4 == "0A" { print $10 }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null | sort -u |
    while read -r inode; do
        { find /proc/[0-9]*/fd -maxdepth 1 -lname "socket:\[$inode\]" 2>/dev/null || true; } |
            while read -r fd; do
                p="${fd#/proc/}"; p="${p%%/*}"
                printf 'pid %s (%s) ' "$p" "$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | cut -c1-100)"
            done
    done
    return 0
}

# Every live process that belongs to the given leaders: the leaders, every
# member of the sessions they lead (each daemon was started with setsid) and
# every descendant of those. Found from /proc only, never by name.
collect() { # leader pids... -> pids, one a line
    local -A ppid_of sid_of sel
    local f p st rest state ppid sid changed l
    for f in /proc/[0-9]*; do
        p="${f#/proc/}"
        { read -r st <"$f/stat"; } 2>/dev/null || continue
        rest="${st##*) }"
        read -r state ppid _ sid _ <<<"$rest"
        [ "$state" = Z ] && continue
        ppid_of[$p]=$ppid
        sid_of[$p]=$sid
    done
    for p in "${!ppid_of[@]}"; do
        for l in "$@"; do
            if [ "$p" = "$l" ] || [ "${sid_of[$p]}" = "$l" ]; then sel[$p]=1; fi
        done
    done
    changed=1
    while [ "$changed" = 1 ]; do
        changed=0
        for p in "${!ppid_of[@]}"; do
            if [ -z "${sel[$p]:-}" ] && [ -n "${sel[${ppid_of[$p]}]:-}" ]; then
                sel[$p]=1; changed=1
            fi
        done
    done
    for p in "${!sel[@]}"; do [ "$p" != "$$" ] && echo "$p"; done | sort -n
}

# ---------------------------------------------------------------- records --

record_value() { # file key -> value of "key=value" (empty if none)
    [ -f "$1" ] || return 0
    sed -n "s/^$2=//p" "$1" | tail -n 1
}

# Leaders named in a pid record ("sesman=PID START" / "xrdp=PID START" /
# "show=PID START", the picture window of the last show; "observe=PID
# START", the observer window of the last observe),
# minus any pid that now names a different process.
record_leaders() { # file -> pids
    local key val pid start
    for key in sesman xrdp show observe term; do
        val="$(record_value "$1" "$key")"
        [ -n "$val" ] || continue
        pid="${val%% *}"; start="${val#* }"
        case "$pid" in (''|*[!0-9]*) continue ;; esac
        # a dead leader still names its session, whose members may live on;
        # only a pid now held by a newer process is someone else's
        if read_stat "$pid" && [ "$PS_START" != "$start" ]; then
            echo "xrdp-peer: pid $pid was reused by another process; leaving it alone" >&2
            continue
        fi
        echo "$pid"
    done
}

record_alive() { # file -> 0 if one of its leaders still runs
    local val key
    for key in sesman xrdp; do
        val="$(record_value "$1" "$key")"
        [ -n "$val" ] || continue
        alive "${val%% *}" "${val#* }" && return 0
    done
    return 1
}

# ------------------------------------------------------------------ stop ---

x_displays_of() { # pids... -> X displays whose lock file names one of them
    local lock lp n p
    for lock in /tmp/.X[0-9]*-lock; do
        [ -f "$lock" ] || continue
        # the X server may remove it meanwhile
        lp="$(tr -dc 0-9 <"$lock" 2>/dev/null)" || continue
        for p in "$@"; do
            if [ "$p" = "$lp" ]; then n="${lock#/tmp/.X}"; echo "${n%-lock}"; fi
        done
    done
    return 0
}

tidy_displays() { # displays...: what an ended X server or chansrv leaves behind
    local n lock s
    for n in "$@"; do
        lock="/tmp/.X$n-lock"
        if [ -f "$lock" ] && ! alive "$(tr -dc 0-9 <"$lock")"; then
            rm -f "$lock" "/tmp/.X11-unix/X$n"
        fi
        for s in xrdp_display_ xrdp_chansrv_socket_ xrdp_chansrv_audio_out_socket_ \
                 xrdp_chansrv_audio_in_socket_ xrdpapi_; do
            rm -f "/run/xrdp/sockdir/$s$n"
        done
    done
}

end_pids() { # pids...: SIGTERM, and SIGKILL to those still running after 5 s
    local -a alive_pids rest
    local p i
    kill -TERM "$@" 2>/dev/null || true
    alive_pids=("$@")
    for ((i = 0; i < 50 && ${#alive_pids[@]} > 0; i++)); do
        sleep 0.1
        rest=()
        for p in "${alive_pids[@]}"; do alive "$p" && rest+=("$p"); done
        alive_pids=("${rest[@]}")
    done
    if [ ${#alive_pids[@]} -gt 0 ]; then
        note "SIGKILL to ${alive_pids[*]}"
        kill -KILL "${alive_pids[@]}" 2>/dev/null || true
    fi
}

# The desktop user's folder of a peer: the session logs go to the build tree
# beside the others (regular files only: the user may have put links there),
# then the folder goes. Only a folder directly under SESSION_ROOT is touched.
release_session_dir() { # folder logs-folder
    local d="$1" dest="$2"
    case "$d" in ("$SESSION_ROOT"/*) ;; (*) return 0 ;; esac
    case "${d#"$SESSION_ROOT"/}" in (''|.|..|*/*) return 0 ;; esac
    [ -d "$d" ] && [ ! -L "$d" ] || return 0
    mkdir -p "$dest"
    find "$d" -maxdepth 1 -type f -name '*.log*' \
        -exec cp -P --remove-destination -t "$dest" {} + 2>/dev/null || true
    rm -rf --one-file-system "$d"
}

# The session folders of a peer folder are named after it: its own name, for
# whoever lists SESSION_ROOT, and a digest of its whole path, so that peers
# of one name in two build trees never share a folder, and the folders of
# one peer folder are known without its record.
session_prefix() { # dir -> "<name>-<digest>"
    local name digest
    name="$(basename "$1")"
    name="${name//[^A-Za-z0-9_-]/_}"
    digest="$(printf '%s' "$1" | sha256sum)"
    echo "${name:0:40}-${digest:0:16}"
}

# Session folders of this peer folder that no record names: left by a start
# killed before it recorded its folder, or by a peer whose build tree was
# removed while it ran. Only one peer of a folder runs at a time, and this
# runs only while that one is being stopped, so none of them is in use.
release_stray_session_dirs() { # dir
    local d
    [ -d "$1" ] || return 0
    for d in "$SESSION_ROOT/$(session_prefix "$1")".*; do
        [ -e "$d" ] || continue
        note "removing the session folder $d, which no record of $1 names"
        release_session_dir "$d" "$1/logs/session"
    done
}

stop_dir() { # dir: end everything its record names, tidy our X displays
    local dir="$1" pidfile="$1/run/peer.pids"
    local -a leaders pids rest displays
    local p i
    [ -f "$pidfile" ] || { rm -f "$dir/run/peer.env"; release_stray_session_dirs "$dir"; return 0; }
    mapfile -t leaders < <(record_leaders "$pidfile")
    pids=()
    [ ${#leaders[@]} -eq 0 ] || mapfile -t pids < <(collect "${leaders[@]}")
    if [ ${#pids[@]} -gt 0 ]; then
        # X displays whose servers we are about to end (their lock files)
        mapfile -t displays < <(x_displays_of "${pids[@]}")
        end_pids "${pids[@]}"
        # children forked while we were stopping are still in our sessions
        mapfile -t rest < <(collect "${leaders[@]}")
        if [ ${#rest[@]} -gt 0 ]; then
            kill -KILL "${rest[@]}" 2>/dev/null || true
        fi
        for ((i = 0; i < 30; i++)); do
            rest=()
            for p in "${pids[@]}"; do alive "$p" && rest+=("$p"); done
            [ ${#rest[@]} -eq 0 ] && break
            sleep 0.1
        done
        tidy_displays "${displays[@]}"
    fi
    release_session_dir "$(record_value "$pidfile" session_dir)" "$dir/logs/session"
    release_stray_session_dirs "$dir"
    remove_extra_users "$pidfile"
    rm -f "$pidfile" "$dir/run/peer.env"
    # hand the sesman port back if the claim is ours
    if [ -f "$CLAIM_FILE" ] && [ "$(record_value "$CLAIM_FILE" dir)" = "$dir" ]; then
        rm -f "$CLAIM_FILE"
    fi
}

# ----------------------------------------------------------------- start ---

pick_port() { # -> a port no socket uses, below the kernel's ephemeral range
    local i p
    for ((i = 0; i < 200; i++)); do
        p=$((AUTO_PORT_MIN + (RANDOM * 32768 + RANDOM) % AUTO_PORT_SPAN))
        port_in_use "$p" || { echo "$p"; return 0; }
    done
    return 1
}

wait_listen() { # port pid tenths -> 0 listening, 1 timed out, 2 process ended
    local i
    for ((i = 0; i < $3; i++)); do
        listening "$1" && return 0
        alive "$2" || return 2
        sleep 0.1
    done
    return 1
}

ensure_packages() {
    local pkgs=(xrdp xorgxrdp tigervnc-standalone-server xterm x11-xserver-utils twm
                xfonts-base openssl ssl-cert x11-apps x11-utils xdotool)
    local missing p
    # one dpkg-query for all: packages it does not know are missing too
    missing="$({ dpkg-query -W -f='${Package} ${Status}\n' "${pkgs[@]}" 2>/dev/null || true; } \
        | awk '$NF == "installed" { print $1 }' | sort -u)"
    missing="$(printf '%s\n' "${pkgs[@]}" | sort -u | comm -23 - <(printf '%s\n' "$missing") | tr '\n' ' ')"
    if [ -n "$missing" ]; then
        [ -f "$INSTALL_DEPS" ] || die "missing packages: $missing and no $INSTALL_DEPS"
        note "installing missing packages: $missing"
        bash "$INSTALL_DEPS" || die "scripts/install-deps.sh failed"
    fi
    for p in /usr/sbin/xrdp /usr/sbin/xrdp-sesman; do
        [ -x "$p" ] || die "$p not found after installing packages"
    done
}

check_enum() { # name value allowed...
    local name="$1" value="$2" a
    shift 2
    for a in "$@"; do [ "$value" = "$a" ] && return 0; done
    die "$name must be one of: $* (got '$value')"
}

write_configs() {
    local etc="$DIR/etc" logs="$DIR/logs"
    local cert="$etc/cert.pem" key="$etc/key.pem"
    local allow_channels=true ch
    local -A enabled=()
    case "$CHANNELS" in
        all) for ch in $KNOWN_CHANNELS; do enabled[$ch]=true; done ;;
        none) allow_channels=false ;;
        *) for ch in ${CHANNELS//,/ }; do enabled[$ch]=true; done ;;
    esac
    if [ "$SECURITY_LAYER" != rdp ] && { [ ! -s "$cert" ] || [ ! -s "$key" ]; }; then
        openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
            -subj "/CN=portavo-test-peer" -keyout "$key" -out "$cert" >/dev/null 2>&1 \
            || die "openssl could not make the peer's TLS certificate"
        chmod 600 "$key"
    fi
    {
        echo "; written by xrdp-peer.sh for a loopback test peer"
        echo "[Globals]"
        echo "ini_version=1"
        echo "fork=true"
        echo "port=tcp://127.0.0.1:$PORT"
        echo "use_vsock=false"
        echo "tcp_nodelay=true"
        echo "tcp_keepalive=true"
        echo "security_layer=$SECURITY_LAYER"
        echo "crypt_level=$CRYPT_LEVEL"
        echo "certificate=$cert"
        echo "key_file=$key"
        echo "ssl_protocols=TLSv1.2, TLSv1.3"
        echo "autorun="
        echo "allow_channels=$allow_channels"
        echo "allow_multimon=true"
        echo "bitmap_cache=true"
        echo "bitmap_compression=$BITMAP_COMPRESSION"
        echo "bulk_compression=$BULK_COMPRESSION"
        echo "max_bpp=$MAX_BPP"
        echo "new_cursors=true"
        echo "use_fastpath=$USE_FASTPATH"
        echo "require_credentials=$REQUIRE_CREDENTIALS"
        echo "ls_title=portavo test peer"
        echo
        echo "[Logging]"
        echo "LogFile=$logs/xrdp.log"
        echo "LogLevel=$LOG_LEVEL"
        echo "EnableSyslog=false"
        echo
        echo "[Channels]"
        for ch in $KNOWN_CHANNELS; do echo "$ch=${enabled[$ch]:-false}"; done
        echo
        local xorg="[Xorg]
name=Xorg
lib=libxup.so
username=ask
password=ask
ip=127.0.0.1
port=-1
code=20
"
        local xvnc="[Xvnc]
name=Xvnc
lib=libvnc.so
username=ask
password=ask
ip=127.0.0.1
port=-1
"
        if [ "$BACKEND" = Xvnc ]; then printf '%s\n%s' "$xvnc" "$xorg"; else printf '%s\n%s' "$xorg" "$xvnc"; fi
    } >"$etc/xrdp.ini"

    cat >"$etc/sesman.ini" <<EOF
; written by xrdp-peer.sh for a loopback test peer
; ListenPort must equal the one in $SYSTEM_SESMAN_INI: xrdp dials that one.
[Globals]
ListenAddress=127.0.0.1
ListenPort=$SESMAN_PORT
EnableUserWindowManager=false
UserWindowManager=startwm.sh
DefaultWindowManager=$SESSION_DIR/startwm.sh
ReconnectScript=/etc/xrdp/reconnectwm.sh

[Security]
AllowRootLogin=false
MaxLoginRetry=4
TerminalServerUsers=tsusers
TerminalServerAdmins=tsadmins
AlwaysGroupCheck=false
RestrictOutboundClipboard=none
RestrictInboundClipboard=none

[Sessions]
X11DisplayOffset=10
MaxSessions=$((10 + EXTRA_USERS))
KillDisconnected=false
DisconnectedTimeLimit=0
IdleTimeLimit=0
Policy=Default

[Logging]
LogFile=$logs/xrdp-sesman.log
LogLevel=$LOG_LEVEL
EnableSyslog=false

[Xorg]
param=$X_SERVER
param=-config
param=xrdp/xorg.conf
param=-noreset
param=-nolisten
param=tcp
param=-logfile
param=$SESSION_DIR/xorgxrdp.%s.log

[Xvnc]
param=Xvnc
param=-bs
param=-nolisten
param=tcp
param=-localhost
param=-dpi
param=96

[Chansrv]
FuseMountName=thinclient_drives
FileUmask=077
EnableFuseMount=false

[ChansrvLogging]
LogLevel=$LOG_LEVEL
EnableSyslog=false

[SessionVariables]
CHANSRV_LOG_PATH=$SESSION_DIR
EOF

    cat >"$SESSION_DIR/startwm.sh" <<'EOF'
#!/bin/sh
# The peer's desktop: a solid background, one xterm, twm. The terminal's
# instance name is how the harness tells that the desktop is complete.
xsetroot -solid '#336699' 2>/dev/null
xterm -name portavo-desktop -geometry 80x24+20+20 -title 'portavo test peer' &
# The window manager keeps this process's id: "logoff" ends it by that id.
d="${DISPLAY#:}"
[ -z "${CHANSRV_LOG_PATH:-}" ] || echo $$ >"$CHANSRV_LOG_PATH/wm-${d%%.*}.pid"
exec twm
EOF
    chmod 644 "$etc/xrdp.ini" "$etc/sesman.ini"
    chmod 755 "$SESSION_DIR/startwm.sh"
}

# A fresh folder of the desktop user's for this start, named in the pid
# record before any daemon runs, so that a stop after a crash removes it too.
make_session_dir() {
    mkdir -p "$SESSION_ROOT"
    if [ -L "$SESSION_ROOT" ] || [ ! -d "$SESSION_ROOT" ] || [ "$(stat -c %u "$SESSION_ROOT")" != 0 ]; then
        die "$SESSION_ROOT must be a folder owned by root"
    fi
    chmod 755 "$SESSION_ROOT"
    SESSION_DIR="$(mktemp -d "$SESSION_ROOT/$(session_prefix "$DIR").XXXXXX")" \
        || die "could not make a session folder under $SESSION_ROOT"
    printf 'session_dir=%s\n' "$SESSION_DIR" >"$PIDFILE"
    if [ "$USER_READY" = 1 ]; then chown "$TEST_USER": "$SESSION_DIR"; fi
    chmod 700 "$SESSION_DIR"
}

# A desktop user that sesman can log in through PAM. Only an account this
# script created (marked in its GECOS field) ever gets its password set, so a
# real account named by mistake is left alone.
USER_MARK="portavo xrdp test peer"
ensure_user() {
    local entry uid gecos
    if ! entry="$(getent passwd "$TEST_USER")"; then
        [ "$CREATE_USER" = 1 ] || return 0
        useradd -m -s /bin/bash -c "$USER_MARK" "$TEST_USER" \
            || die "could not create user $TEST_USER"
        note "created user $TEST_USER"
        entry="$(getent passwd "$TEST_USER")"
    fi
    uid="$(echo "$entry" | cut -d: -f3)"
    gecos="$(echo "$entry" | cut -d: -f5)"
    [ "$uid" -ge 1000 ] || die "user $TEST_USER is a system account (uid $uid); pick another --user"
    if [ "$CREATE_USER" = 1 ]; then
        [ "$gecos" = "$USER_MARK" ] \
            || die "user $TEST_USER exists and was not made by this harness; not changing its password"
        printf '%s:%s\n' "$TEST_USER" "$PASSWORD" | chpasswd || die "chpasswd failed for $TEST_USER"
        USER_READY=1
    elif [ "$PASSWORD_GIVEN" = 1 ]; then
        USER_READY=1
    fi
}

# The extra desktop users of --extra-users, made like the main one and
# recorded in the pid record before any daemon runs, so that every stop
# removes them (and their group) again.
ensure_extra_users() {
    local i name entry
    EXTRA_NAMES=""
    [ "$EXTRA_USERS" -gt 0 ] || return 0
    [ "$USER_READY" = 1 ] && [ "$CREATE_USER" = 1 ] || die "--extra-users needs --create-user"
    EXTRA_GROUP="$TEST_USER-desktops"
    getent group "$EXTRA_GROUP" >/dev/null || groupadd "$EXTRA_GROUP" || die "could not create group $EXTRA_GROUP"
    printf 'extra_group=%s\n' "$EXTRA_GROUP" >>"$PIDFILE"
    for ((i = 1; i <= EXTRA_USERS; i++)); do
        name="$TEST_USER-$i"
        if entry="$(getent passwd "$name")"; then
            [ "$(echo "$entry" | cut -d: -f5)" = "$USER_MARK" ] \
                || die "user $name exists and was not made by this harness"
        else
            useradd -m -s /bin/bash -c "$USER_MARK" "$name" || die "could not create user $name"
        fi
        printf '%s:%s\n' "$name" "$PASSWORD" | chpasswd || die "chpasswd failed for $name"
        usermod -a -G "$EXTRA_GROUP" "$name"
        printf 'extra_user=%s\n' "$name" >>"$PIDFILE"
        EXTRA_NAMES="$EXTRA_NAMES $name"
    done
    usermod -a -G "$EXTRA_GROUP" "$TEST_USER"
    EXTRA_NAMES="${EXTRA_NAMES# }"
    # their X servers and channel servers write into the session folder too
    chgrp "$EXTRA_GROUP" "$SESSION_DIR"
    chmod 2770 "$SESSION_DIR"
}

# The extra users and their group a record names; only accounts of the
# harness's mark are removed.
remove_extra_users() { # pidfile
    local name group
    while read -r name; do
        [ -n "$name" ] || continue
        [ "$(getent passwd "$name" | cut -d: -f5)" = "$USER_MARK" ] || continue
        userdel -r "$name" 2>/dev/null || userdel "$name" 2>/dev/null || true
    done < <(sed -n 's/^extra_user=//p' "$1")
    group="$(record_value "$1" extra_group)"
    if [ -n "$group" ] && getent group "$group" >/dev/null; then
        gpasswd -d "$TEST_USER" "$group" >/dev/null 2>&1 || true
        groupdel "$group" 2>/dev/null || true
    fi
}

# Published as soon as a daemon runs, so that a start killed half-way still
# tells the next one whose processes hold the sesman port.
publish_claim() {
    { printf 'dir=%s\ngroup=%s\n' "$DIR" "$GROUP"; grep -E '^(sesman|xrdp)=' "$PIDFILE"; } >"$CLAIM_FILE.tmp"
    mv -f "$CLAIM_FILE.tmp" "$CLAIM_FILE"
}

start_daemons() { # -> 0 started, 3 xrdp could not take the port (retry)
    local etc="$DIR/etc" logs="$DIR/logs" rc t0
    t0="${EPOCHREALTIME/./}"
    setsid /usr/sbin/xrdp-sesman -n -c "$etc/sesman.ini" \
        >>"$logs/sesman.console.log" 2>&1 </dev/null 9>&- &
    SESMAN_PID=$!
    read_stat "$SESMAN_PID" || true
    printf 'sesman=%s %s\n' "$SESMAN_PID" "$PS_START" >>"$PIDFILE"
    publish_claim
    rc=0; wait_listen "$SESMAN_PORT" "$SESMAN_PID" 100 || rc=$?
    if [ "$rc" != 0 ]; then
        tail -n 20 "$logs/xrdp-sesman.log" "$logs/sesman.console.log" >&2 2>/dev/null || true
        stop_dir "$DIR"
        die "xrdp-sesman did not listen on port $SESMAN_PORT"
    fi
    setsid /usr/sbin/xrdp -n -c "$etc/xrdp.ini" \
        >>"$logs/xrdp.console.log" 2>&1 </dev/null 9>&- &
    XRDP_PID=$!
    read_stat "$XRDP_PID" || true
    printf 'xrdp=%s %s\n' "$XRDP_PID" "$PS_START" >>"$PIDFILE"
    publish_claim
    rc=0; wait_listen "$PORT" "$XRDP_PID" 100 || rc=$?
    if [ "$rc" != 0 ]; then
        tail -n 20 "$logs/xrdp.log" "$logs/xrdp.console.log" >&2 2>/dev/null || true
        stop_dir "$DIR"
        # someone else took an auto-picked port between our check and xrdp's bind
        if [ "$rc" = 2 ] && [ "$PORT_AUTO" = 1 ] && port_in_use "$PORT"; then return 3; fi
        die "xrdp did not listen on 127.0.0.1:$PORT"
    fi
    READY_MS=$(( (${EPOCHREALTIME/./} - t0) / 1000 ))
}

now_ms() { echo $(( ${EPOCHREALTIME/./} / 1000 )); }

x_server_pid() { # display -> pid of the process sesman runs with ":display"
    local p
    local -a args
    while read -r p; do
        { mapfile -d '' -t args <"/proc/$p/cmdline"; } 2>/dev/null || continue
        case " ${args[*]:1} " in (*" :$1 "*) echo "$p"; return 0 ;; esac
    done < <(collect "$SESMAN_PID")
    return 0
}

x_answers() { # display home -> 0 if the X server there answers the desktop user
    timeout 5 runuser -u "$TEST_USER" -- env XAUTHORITY="$2/.Xauthority" \
        xset -display ":$1" q >/dev/null 2>&1 9>&-
}

# What went wrong, in the X server's own words: its error lines from its
# stderr (sesman's console log, where it goes when the X server cannot even
# open its log file) and from its log; failing those, the new console output.
# Then sesman's errors, for a session that did not get as far as an X server.
explain_desktop_failure() { # console-offset sesman-log-offset display
    local logs="$DIR/logs" said
    said="$({ tail -c +"$1" "$logs/sesman.console.log" 2>/dev/null
              [ -z "$3" ] || cat "$SESSION_DIR/xorgxrdp.$3.log" 2>/dev/null
            } | grep -E '\(EE\) +[^ ]' | grep -Ev 'Please (consult|also check)' | awk '!seen[$0]++' \
              | head -n 20 || true)"
    [ -n "$said" ] || said="$(tail -c +"$1" "$logs/sesman.console.log" 2>/dev/null | tail -n 20 || true)"
    [ -z "$said" ] || printf 'X server: %s\n' "${said//$'\n'/$'\n'X server: }"
    tail -c +"$2" "$logs/xrdp-sesman.log" 2>/dev/null | grep -F '[ERROR]' | tail -n 5 \
        | sed 's/^/xrdp-sesman: /' || true
}

# A test that logs in gets xrdp's own screen instead of a desktop when the
# session's X server cannot come up, and then waits in vain for updates. So
# with a desktop user the start opens one session through sesman, as a client
# would, waits until its X server answers that user, and ends the session
# again, so that the tests start from a sesman without sessions as before.
check_desktop() {
    local console="$DIR/logs/sesman.console.log" log="$DIR/logs/xrdp-sesman.log"
    local c_off l_off out display="" xpid="" home t0 deadline up=0 why="" p c i left
    local -a pids displays children
    home="$(getent passwd "$TEST_USER" | cut -d: -f6)"
    c_off=$(( $(stat -c %s "$console" 2>/dev/null || echo 0) + 1 ))
    l_off=$(( $(stat -c %s "$log" 2>/dev/null || echo 0) + 1 ))
    t0="$(now_ms)"
    deadline=$(( t0 + X_ANSWER_MS ))
    out="$(printf '%s\n' "$PASSWORD" | timeout 30 xrdp-sesrun -s 127.0.0.1 -c "$DIR/etc/sesman.ini" \
        -t "$BACKEND" -g 1024x768 -b 24 -F 0 "$TEST_USER" 2>&1 9>&-)" || true
    display="$(sed -n 's/.*display=:\([0-9][0-9]*\).*/\1/p' <<<"$out" | tail -n 1)"
    if [ -z "$display" ]; then
        why="sesman opened no session for $TEST_USER ($(grep -v deprecated <<<"$out" | tr '\n' ' ' || true))"
    fi
    while [ -n "$display" ]; do
        if [ -S "/tmp/.X11-unix/X$display" ] && x_answers "$display" "$home"; then up=1; break; fi
        [ -n "$xpid" ] || xpid="$(x_server_pid "$display")"
        if [ -n "$xpid" ] && ! alive "$xpid"; then
            why="the X server on :$display (pid $xpid) exited"; break
        fi
        # Xorg's last words, for one that ended before we saw its pid
        if tail -c +"$c_off" "$console" 2>/dev/null | grep -q 'Fatal server error'; then
            why="the X server on :$display failed"; break
        fi
        if [ "$(now_ms)" -ge "$deadline" ]; then
            why="the X server on :$display did not answer within $((X_ANSWER_MS / 1000)) s"; break
        fi
        sleep 0.1
    done
    # End the check's session, keeping sesman. Its session process catches
    # SIGTERM and ends with its window manager, so a TERM to all suffices for
    # a desktop that came up; one whose X server failed has no window manager
    # yet and gets SIGKILL. sesman forgets a session once it has reaped its
    # process, and only then may a client have the display again: wait until
    # its children are gone, not merely ended.
    mapfile -t pids < <(collect "$SESMAN_PID")
    for p in "${!pids[@]}"; do [ "${pids[$p]}" != "$SESMAN_PID" ] || unset 'pids[p]'; done
    if [ ${#pids[@]} -gt 0 ]; then
        children=()
        mapfile -t displays < <(x_displays_of "${pids[@]}")
        for p in "${pids[@]}"; do
            if read_stat "$p" && [ "$PS_PPID" = "$SESMAN_PID" ]; then children+=("$p $PS_START"); fi
        done
        if [ "$up" = 1 ]; then
            end_pids "${pids[@]}"
        else
            kill -KILL "${pids[@]}" 2>/dev/null || true
        fi
        for ((i = 0; i < 50; i++)); do
            left=0
            for c in "${children[@]}"; do
                if read_stat "${c%% *}" && [ "$PS_START" = "${c#* }" ]; then left=1; fi
            done
            [ "$left" = 0 ] && break
            sleep 0.1
        done
        tidy_displays "${displays[@]}"
    fi
    if [ "$up" != 1 ]; then
        LAST_ERROR="the desktop session of $TEST_USER did not come up: $why"
        echo "xrdp-peer: $LAST_ERROR" >&2
        explain_desktop_failure "$c_off" "$l_off" "$display" >&2
        stop_dir "$DIR"
        exit 1
    fi
    DESKTOP_MS=$(( $(now_ms) - t0 ))
}

# The claim says which peer holds the sesman port: ours from an earlier run
# (stale: stop it), another build tree's (wait for it), or nobody.
take_claim() {
    local deadline owner
    deadline=$(( EPOCHSECONDS + WAIT_SECONDS ))
    mkdir -p "$STATE_ROOT"
    chmod 700 "$STATE_ROOT"
    exec 9>"$LOCK_FILE"
    while :; do
        flock -w 30 9 || die "could not lock $LOCK_FILE"
        if [ ! -f "$CLAIM_FILE" ] || ! record_alive "$CLAIM_FILE"; then
            rm -f "$CLAIM_FILE"
            return 0
        fi
        owner="$(record_value "$CLAIM_FILE" dir)"
        if [ "$owner" = "$DIR" ]; then
            return 0            # our own record; stop_dir below ends it
        fi
        # A peer of our own group (build tree): CTest starts a peer only after
        # the previous one stopped, so this one was left by an interrupted
        # earlier run.
        if [ "$(record_value "$CLAIM_FILE" group)" = "$GROUP" ]; then
            note "stopping the peer left running in $owner"
            stop_dir "$owner"
            continue
        fi
        flock -u 9
        [ "$EPOCHSECONDS" -lt "$deadline" ] || die "the peer of $owner still holds sesman port $SESMAN_PORT after ${WAIT_SECONDS}s (only one xrdp peer can run per machine)"
        [ -n "${WAITED:-}" ] || { note "waiting for the peer of $owner to stop (one xrdp peer per machine)"; WAITED=1; }
        sleep 0.2
    done
}

check_system_xrdp() {
    local f opid owners
    for f in /run/xrdp/xrdp.pid /run/xrdp/xrdp-sesman.pid; do
        [ -f "$f" ] || continue
        opid="$(tr -dc 0-9 <"$f")"
        if [ -n "$opid" ] && alive "$opid"; then
            die "$f names running pid $opid: a system xrdp is running; this harness never stops it, run 'systemctl stop xrdp xrdp-sesman' (or end pid $opid) first"
        fi
        # xrdp and sesman refuse to start while this file exists, even with -n
        rm -f "$f"
    done
    if listening "$SESMAN_PORT"; then
        owners="$(port_owners "$SESMAN_PORT")"
        die "sesman port $SESMAN_PORT (from $SYSTEM_SESMAN_INI) is held by a process this harness did not start: ${owners:-unknown}; a system xrdp-sesman? run 'systemctl stop xrdp xrdp-sesman'"
    fi
}

note_failed_start() { # status
    [ "$1" != 0 ] && mkdir -p "$DIR/run" && read_stat "$PPID" || return 0
    printf '%s %s\n%s\n' "$PPID" "$PS_START" "${LAST_ERROR:-the start ended with status $1}" >"$DIR/run/start-failed"
}

cmd_start() {
    local rc pw_file
    [ "$(id -u)" = 0 ] || die "must run as root (sesman authenticates users via PAM and starts sessions as them)"
    check_enum --security-layer "$SECURITY_LAYER" rdp negotiate tls
    check_enum --crypt-level "$CRYPT_LEVEL" none low medium high fips
    check_enum --max-bpp "$MAX_BPP" 8 15 16 24 32
    check_enum --use-fastpath "$USE_FASTPATH" both input output none
    check_enum --bitmap-compression "$BITMAP_COMPRESSION" true false
    check_enum --bulk-compression "$BULK_COMPRESSION" true false
    check_enum --require-credentials "$REQUIRE_CREDENTIALS" true false
    check_enum --backend "$BACKEND" Xorg Xvnc
    check_enum --log-level "$LOG_LEVEL" ERROR WARNING INFO DEBUG
    case "$CHANNELS" in
        all|none) ;;
        *) local ch
           for ch in ${CHANNELS//,/ }; do
               case " $KNOWN_CHANNELS " in (*" $ch "*) ;; (*) die "unknown channel '$ch' (known: $KNOWN_CHANNELS)" ;; esac
           done ;;
    esac
    [[ "$TEST_USER" =~ ^[a-z_][a-z0-9_-]{0,30}$ ]] || die "bad --user '$TEST_USER'"
    [[ "$WAIT_SECONDS" =~ ^[0-9]+$ ]] || die "bad --wait '$WAIT_SECONDS'"
    [[ "$EXTRA_USERS" =~ ^[0-9]{1,2}$ ]] && [ "$EXTRA_USERS" -le 64 ] || die "bad --extra-users '$EXTRA_USERS' (0 to 64)"
    case "$PORT" in
        auto) PORT_AUTO=1 ;;
        *) if ! [[ "$PORT" =~ ^[1-9][0-9]{0,4}$ ]] || [ "$PORT" -gt 65535 ]; then
               die "bad --port '$PORT'"
           fi
           PORT_AUTO=0 ;;
    esac
    case "$PASSWORD" in (*:*|*$'\n'*) die "the password must not hold ':' or a line break (chpasswd)" ;; esac
    # one line of sesman.ini
    if ! [[ "$X_SERVER" =~ ^/[^[:space:]]+$ ]] || [ ! -x "$X_SERVER" ]; then
        die "PORTAVO_XRDP_XORG must name an executable by its absolute path (got '$X_SERVER')"
    fi
    if [ -z "$PASSWORD" ]; then
        PASSWORD="$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
    fi

    ensure_packages
    [ -f "$SYSTEM_SESMAN_INI" ] || die "$SYSTEM_SESMAN_INI missing (xrdp reads sesman's port from it)"
    [ -f "$SYSTEM_RSAKEYS" ] || xrdp-keygen xrdp auto >/dev/null || die "xrdp-keygen failed"
    SESMAN_PORT="$(awk -F= '/^\[/ { g = ($0 ~ /^\[Globals\]/) }
        g && $1 ~ /^[ \t]*ListenPort[ \t]*$/ { gsub(/[ \t\r]/, "", $2); print $2 }' "$SYSTEM_SESMAN_INI" | tail -1)"
    SESMAN_PORT="${SESMAN_PORT:-3350}"

    mkdir -p "$DIR"
    DIR="$(cd "$DIR" && pwd)"
    PIDFILE="$DIR/run/peer.pids"
    [ -n "$GROUP" ] || GROUP="$(dirname "$DIR")"
    # A failed start is noted with the process that ran it (CTest), so that
    # the cases after it in the same run report it instead of trying again.
    rm -f "$DIR/run/start-failed"
    trap 'note_failed_start $?' EXIT

    take_claim                      # holds $LOCK_FILE (fd 9) until we exit
    stop_dir "$DIR"                 # whatever an earlier run in DIR left
    check_system_xrdp

    mkdir -p "$DIR/etc" "$DIR/logs/session" "$DIR/run"
    chmod 755 "$DIR" "$DIR/etc" "$DIR/logs"
    chmod 700 "$DIR/run"
    # the session logs are copied here at stop; the desktop user writes
    # them to its own folder
    chown root:root "$DIR/logs/session"
    chmod 755 "$DIR/logs/session"
    USER_READY=0
    ensure_user
    # xrdp's socket folder (the packaged unit makes it through socksetup)
    mkdir -p /run/xrdp/sockdir
    chown root:xrdp /run/xrdp /run/xrdp/sockdir 2>/dev/null || true
    chmod 2775 /run/xrdp
    chmod 3777 /run/xrdp/sockdir

    for _ in 1 2 3; do
        if [ "$PORT_AUTO" = 1 ]; then PORT="$(pick_port)" || die "found no free port"; fi
        port_in_use "$PORT" && die "port $PORT is already in use"
        make_session_dir
        ensure_extra_users
        write_configs
        rc=0; start_daemons || rc=$?
        [ "$rc" = 3 ] || break
        note "port $PORT was taken meanwhile; trying another"
    done
    [ "$rc" = 0 ] || die "could not start xrdp"
    DESKTOP_MS=""
    if [ "$USER_READY" = 1 ]; then check_desktop; fi

    pw_file="$DIR/run/peer.env.tmp"
    (
        umask 077
        {
            echo "host=127.0.0.1"
            echo "port=$PORT"
            echo "security_layer=$SECURITY_LAYER"
            echo "crypt_level=$CRYPT_LEVEL"
            echo "max_bpp=$MAX_BPP"
            echo "use_fastpath=$USE_FASTPATH"
            echo "bitmap_compression=$BITMAP_COMPRESSION"
            echo "bulk_compression=$BULK_COMPRESSION"
            echo "channels=$CHANNELS"
            echo "backend=$BACKEND"
            echo "require_credentials=$REQUIRE_CREDENTIALS"
            if [ "$USER_READY" = 1 ]; then
                echo "user=$TEST_USER"
                echo "password=$PASSWORD"
            fi
            if [ -n "$EXTRA_NAMES" ]; then echo "extra_users=$EXTRA_NAMES"; fi
            echo "rsakeys=$SYSTEM_RSAKEYS"
            echo "etc=$DIR/etc"
            echo "logs=$DIR/logs"
            echo "session_dir=$SESSION_DIR"
            echo "sesman_port=$SESMAN_PORT"
        } >"$pw_file"
    )
    mv -f "$pw_file" "$DIR/run/peer.env"
    # what a peer test's `run` compares with the options it needs
    printf '%s\n' "${START_ARGS[*]}" >"$DIR/run/start-args"
    note "listening on 127.0.0.1:$PORT (security_layer=$SECURITY_LAYER crypt_level=$CRYPT_LEVEL max_bpp=$MAX_BPP backend=$BACKEND), ready ${READY_MS} ms after launch; state in $DIR"
    if [ -n "$DESKTOP_MS" ]; then
        note "a desktop of $TEST_USER came up in ${DESKTOP_MS} ms; its files lie in $SESSION_DIR"
    fi
}

cmd_stop() {
    [ "$(id -u)" = 0 ] || die "must run as root"
    [ -d "$DIR" ] || { note "no $DIR, nothing to stop"; return 0; }
    DIR="$(cd "$DIR" && pwd)"
    stop_dir "$DIR"
    note "stopped the peer of $DIR"
}

cmd_status() {
    [ -d "$DIR" ] && record_alive "$DIR/run/peer.pids"
}

# ------------------------------------------------------ desktop content ---

# How long show and grab wait for the desktop session a client opens: its
# login, sesman's start of the X server (which sesman gives 10 s) and the
# X server's answer.
DESKTOP_WAIT_MS=20000

# 0 once the session's own terminal is mapped inside twm's frame: the
# desktop's start script has run, so no window of its own maps later, over
# one a step shows. Noted in the session folder, per X server, so that a test
# that closes that terminal does not make later steps wait.
desktop_complete() { # display
    local marker="$SESSION_DIR/desktop-complete.$1" xpid wid
    xpid="$(x_server_pid "$1")"
    [ -n "$xpid" ] && read_stat "$xpid" || return 1
    [ "$(cat "$marker" 2>/dev/null)" != "$xpid $PS_START" ] || return 0
    wid="$(as_desktop_user xdotool search --onlyvisible --classname '^portavo-desktop$' 2>/dev/null | head -n 1 || true)"
    [ -n "$wid" ] || return 1
    as_desktop_user xwininfo -id "$wid" -tree 2>/dev/null | grep -q '^ *Parent window id: .*(the root window)' \
        && return 1
    printf '%s %s\n' "$xpid" "$PS_START" >"$marker"
}

one_of() { # word words... -> 0 if the word is among the words
    local w="$1" x
    shift
    for x; do [ "$x" != "$w" ] || return 0; done
    return 1
}

# The last join of the client connection from local port N to a desktop's
# X server that xrdp logged ("lib_mod_log_peer: xrdp_pid=R connected to
# X11rdp_pid=P ... client_port=N"): "R P", or nothing before there is one.
logged_join() { # client-port
    grep -E "lib_mod_log_peer: xrdp_pid=[0-9]+ connected to X11rdp_pid=[0-9]+ .*client_port=$1[[:space:]]*\$" \
        "$DIR/logs/xrdp.log" 2>/dev/null | tail -n 1 \
        | sed -n 's/.*xrdp_pid=\([0-9][0-9]*\) connected to X11rdp_pid=\([0-9][0-9]*\) .*/\1 \2/p' || true
}

# 0 once the xrdp process of a join holds the desktop's picture: the X
# server hands it over in System V shared memory, which xrdp maps at the
# first paint after the join.
holds_picture() { # xrdp-pid
    grep -q ' /SYSV[0-9a-f]* ' "/proc/$1/maps" 2>/dev/null
}

# The desktop session of the running peer: DISPLAY_N, the display of the
# newest X server among sesman's processes that answers the desktop user and
# whose desktop is complete (with --client-port, of the X server xrdp joined
# that client to, once xrdp holds its picture), with TEST_USER, USER_HOME
# and SESSION_DIR; waits a bounded while for it.
desktop_display() {
    local pidfile="$DIR/run/peer.pids" val deadline n answered="" said join="" why level
    local -a pids displays
    val="$(record_value "$pidfile" sesman)"
    if [ -z "$val" ] || ! alive "${val%% *}" "${val#* }"; then die "the peer of $DIR is not running"; fi
    SESMAN_PID="${val%% *}"
    TEST_USER="$(record_value "$DIR/run/peer.env" user)"
    [ -n "$TEST_USER" ] || die "the peer of $DIR has no desktop user (start it with --create-user)"
    USER_HOME="$(getent passwd "$TEST_USER" | cut -d: -f6)"
    SESSION_DIR="$(record_value "$pidfile" session_dir)"
    [ -d "$SESSION_DIR" ] || die "the peer of $DIR has no session folder"
    if [ -n "$CLIENT_PORT" ]; then
        level="$(awk -F= '/^\[/ { g = ($0 == "[Logging]") } g && $1 == "LogLevel" { print $2 }' "$DIR/etc/xrdp.ini")"
        case "$level" in
            (INFO|DEBUG) ;;
            (*) die "--client-port reads xrdp's INFO lines, and the peer of $DIR logs at ${level:-an unknown level}" ;;
        esac
    fi
    deadline=$(( $(now_ms) + DESKTOP_WAIT_MS ))
    while :; do
        mapfile -t pids < <(collect "$SESMAN_PID")
        displays=()
        if [ -n "$CLIENT_PORT" ]; then
            join="$(logged_join "$CLIENT_PORT")" why=""
            # Only a join to a running X server of sesman's counts (one to a
            # server that has ended was an earlier connection's from the
            # same port), once xrdp holds that desktop's picture: until
            # then what the client sends goes to xrdp's own screen, and a
            # resize makes the X server replace the picture xrdp is about
            # to take.
            if [ -z "$join" ]; then
                why="xrdp logged no join of that client to a desktop"
            elif ! one_of "${join#* }" "${pids[@]}"; then
                why="xrdp joined it to the X server ${join#* }, which is not running"
            elif ! holds_picture "${join%% *}"; then
                why="its xrdp process ${join%% *} has not taken the picture of the X server ${join#* }"
            else
                mapfile -t displays < <(x_displays_of "${join#* }")
            fi
        elif [ ${#pids[@]} -gt 0 ]; then
            mapfile -t displays < <(x_displays_of "${pids[@]}" | sort -rn)
        fi
        for n in "${displays[@]}"; do
            if [ -S "/tmp/.X11-unix/X$n" ] && x_answers "$n" "$USER_HOME"; then
                DISPLAY_N="$n"
                desktop_complete "$n" && return 0
                answered="$n"
            fi
        done
        if [ "$(now_ms)" -ge "$deadline" ]; then
            if [ -n "$CLIENT_PORT" ] && [ ${#displays[@]} -eq 0 ]; then
                die "the client of port $CLIENT_PORT is on no desktop after $((DESKTOP_WAIT_MS / 1000)) s: ${why:-its X server has no display}"
            fi
            [ -n "$answered" ] || die "no desktop session of $TEST_USER answered within $((DESKTOP_WAIT_MS / 1000)) s"
            # what the session's programs said (their stderr goes to sesman's console log)
            said="$(grep -E '^(xterm|twm|xsetroot)[: ]' "$DIR/logs/sesman.console.log" 2>/dev/null | tail -n 5 || true)"
            die "the desktop of :$answered did not complete within $((DESKTOP_WAIT_MS / 1000)) s: its terminal (xterm -name portavo-desktop) is not mapped in twm's frame${said:+$'\n'$said}"
        fi
        sleep 0.2
    done
}

as_desktop_user() { # command... : run on the desktop session's display
    runuser -u "$TEST_USER" -- env DISPLAY=":$DISPLAY_N" XAUTHORITY="$USER_HOME/.Xauthority" "$@"
}

xwd_window_name() { # file -> the window name an XWD file carries
    local -a h
    read -r -a h < <(od -An -N4 -tu1 "$1")
    [ ${#h[@]} -eq 4 ] || return 0
    local size=$(( h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3] ))
    [ "$size" -gt 101 ] && [ "$size" -lt 4096 ] || return 0
    dd if="$1" bs=1 skip=100 count=$(( size - 101 )) 2>/dev/null | tr -d '\0'
}

cmd_show() {
    local pidfile copy val pid name i
    local -a pids
    [ "$(id -u)" = 0 ] || die "must run as root"
    [ -f "$PICTURE" ] || die "--picture must name an XWD file"
    [[ "$AT" =~ ^\+[0-9]{1,4}\+[0-9]{1,4}$ ]] || die "bad --at '$AT' (give +X+Y)"
    [ -d "$DIR" ] || die "no $DIR"
    DIR="$(cd "$DIR" && pwd)"
    pidfile="$DIR/run/peer.pids"
    desktop_display
    # one picture at a time: the last show's window goes first
    val="$(record_value "$pidfile" show)"
    if [ -n "$val" ]; then
        if read_stat "${val%% *}" && [ "$PS_START" = "${val#* }" ]; then
            mapfile -t pids < <(collect "${val%% *}")
            [ ${#pids[@]} -eq 0 ] || end_pids "${pids[@]}"
        fi
        sed -i '/^show=/d' "$pidfile"
    fi
    # the desktop user may not reach the caller's folder
    copy="$SESSION_DIR/picture.xwd"
    install -m 600 -o "$TEST_USER" "$PICTURE" "$copy"
    name="$(xwd_window_name "$copy")"
    [ -n "$name" ] || die "$PICTURE is no XWD file with a window name"
    # xwud's title for it
    name="xwud: $name"
    # its own session, so that a stop finds it and everything it forks
    setsid runuser -u "$TEST_USER" -- env DISPLAY=":$DISPLAY_N" XAUTHORITY="$USER_HOME/.Xauthority" \
        xwud -in "$copy" -noclick -geometry "$AT" </dev/null >>"$DIR/logs/show.log" 2>&1 9>&- &
    pid=$!
    read_stat "$pid" || die "xwud did not start: $(tail -n 5 "$DIR/logs/show.log")"
    printf 'show=%s %s\n' "$pid" "$PS_START" >>"$pidfile"
    for ((i = 0; i < 100; i++)); do
        if as_desktop_user xwininfo -name "$name" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            note "showing $PICTURE ('$name') at $AT on :$DISPLAY_N"
            return 0
        fi
        alive "$pid" || die "xwud ended: $(tail -n 5 "$DIR/logs/show.log")"
        sleep 0.1
    done
    die "the window of $PICTURE did not appear on :$DISPLAY_N within 10 s"
}

end_recorded() { # pidfile key : end the recorded window process and its children
    local val
    local -a pids
    val="$(record_value "$1" "$2")"
    if [ -n "$val" ]; then
        if read_stat "${val%% *}" && [ "$PS_START" = "${val#* }" ]; then
            mapfile -t pids < <(collect "${val%% *}")
            [ ${#pids[@]} -eq 0 ] || end_pids "${pids[@]}"
        fi
        sed -i "/^$2=/d" "$1"
    fi
}

# An xev window (keyboard, pointer, button and focus events) at --at,
# 400x200, that holds the keyboard focus; its output, line-buffered, goes to
# observed.txt in the session folder, which root reads (its path is
# peer.env's session_dir).
cmd_observe() {
    local pidfile out pid i name
    [ "$(id -u)" = 0 ] || die "must run as root"
    [[ "$AT" =~ ^\+[0-9]{1,4}\+[0-9]{1,4}$ ]] || die "bad --at '$AT' (give +X+Y)"
    [ -d "$DIR" ] || die "no $DIR"
    DIR="$(cd "$DIR" && pwd)"
    pidfile="$DIR/run/peer.pids"
    desktop_display
    end_recorded "$pidfile" observe
    out="$SESSION_DIR/observed.txt"
    rm -f "$out"
    # a name of its own, so that the last observer's window, which may
    # linger a moment, is never taken for it
    name="portavo-observer-$$"
    setsid runuser -u "$TEST_USER" -- env DISPLAY=":$DISPLAY_N" XAUTHORITY="$USER_HOME/.Xauthority" \
        stdbuf -oL xev -name "$name" -geometry "400x200$AT" -event keyboard -event mouse -event button -event focus \
        </dev/null >"$out" 2>>"$DIR/logs/observe.log" 9>&- &
    pid=$!
    read_stat "$pid" || die "xev did not start: $(tail -n 5 "$DIR/logs/observe.log")"
    printf 'observe=%s %s\n' "$pid" "$PS_START" >>"$pidfile"
    for ((i = 0; i < 100; i++)); do
        if as_desktop_user xwininfo -name "$name" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            # Keys typed from now on go to it. Left to the pointer, the
            # focus moves only once twm has read the pointer's crossing,
            # which is after the window has seen the pointer arrive; and
            # twm gives the terminal the focus when the pointer crosses it,
            # so a key sent on the window's sight of the pointer could go to
            # the terminal.
            timeout 10 runuser -u "$TEST_USER" -- env DISPLAY=":$DISPLAY_N" XAUTHORITY="$USER_HOME/.Xauthority" \
                xdotool search --name "^${name}\$" windowfocus --sync 9>&- \
                || die "could not give the observer window the focus on :$DISPLAY_N"
            note "observing at $AT on :$DISPLAY_N into $out"
            return 0
        fi
        alive "$pid" || die "xev ended: $(tail -n 5 "$DIR/logs/observe.log")"
        sleep 0.1
    done
    die "the observer window did not appear on :$DISPLAY_N within 10 s"
}

window_place() { # window id -> "X Y" of its upper-left corner on the screen
    as_desktop_user xwininfo -id "$1" 2>/dev/null \
        | awk '/Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF } END { if (x != "") print x, y }'
}

cmd_move() {
    local pidfile copy name wid x y i before now
    [ "$(id -u)" = 0 ] || die "must run as root"
    [[ "$AT" =~ ^\+([0-9]{1,4})\+([0-9]{1,4})$ ]] || die "bad --at '$AT' (give +X+Y)"
    x="${BASH_REMATCH[1]}"; y="${BASH_REMATCH[2]}"
    [ -d "$DIR" ] || die "no $DIR"
    DIR="$(cd "$DIR" && pwd)"
    pidfile="$DIR/run/peer.pids"
    desktop_display
    [ -n "$(record_value "$pidfile" show)" ] || die "no picture is shown (show first)"
    copy="$SESSION_DIR/picture.xwd"
    name="xwud: $(xwd_window_name "$copy")"
    wid="$(as_desktop_user xdotool search --name "^${name}\$" 2>/dev/null | head -n 1)"
    [ -n "$wid" ] || die "no window '$name' on :$DISPLAY_N"
    # the window manager's frame may offset the window from the place asked
    # for, so the move is seen as a change of its place
    before="$(window_place "$wid")"
    as_desktop_user xdotool windowmove "$wid" "$x" "$y" || die "xdotool could not move '$name'"
    for ((i = 0; i < 100; i++)); do
        now="$(window_place "$wid")"
        if [ -n "$now" ] && [ "$now" != "$before" ]; then
            note "moved '$name' from $before to $now on :$DISPLAY_N"
            return 0
        fi
        sleep 0.1
    done
    die "the window '$name' did not move from $before on :$DISPLAY_N within 10 s"
}

cmd_term() {
    local pidfile pid i title
    [ "$(id -u)" = 0 ] || die "must run as root"
    [[ "$AT" =~ ^\+[0-9]{1,4}\+[0-9]{1,4}$ ]] || die "bad --at '$AT' (give +X+Y)"
    [[ "$TEXT" =~ ^[A-Za-z0-9\ ._-]{1,60}$ ]] || die "--text takes 1 to 60 letters, digits, spaces, . _ -"
    [ -d "$DIR" ] || die "no $DIR"
    DIR="$(cd "$DIR" && pwd)"
    pidfile="$DIR/run/peer.pids"
    desktop_display
    # one terminal at a time
    end_recorded "$pidfile" term
    title="portavo-term-$$"
    # The text reaches the shell as an argument, never as code.
    setsid runuser -u "$TEST_USER" -- env DISPLAY=":$DISPLAY_N" XAUTHORITY="$USER_HOME/.Xauthority" \
        xterm -hold -T "$title" -geometry "60x16$AT" -e sh -c 'i=1; while [ $i -le 40 ]; do echo "$1 $i"; i=$((i + 1)); done' \
        term "$TEXT" </dev/null >>"$DIR/logs/term.log" 2>&1 9>&- &
    pid=$!
    read_stat "$pid" || die "xterm did not start: $(tail -n 5 "$DIR/logs/term.log")"
    printf 'term=%s %s\n' "$pid" "$PS_START" >>"$pidfile"
    for ((i = 0; i < 100; i++)); do
        if as_desktop_user xwininfo -name "$title" 2>/dev/null | grep -q 'Map State: IsViewable'; then
            note "an xterm printing '$TEXT' at $AT on :$DISPLAY_N"
            return 0
        fi
        alive "$pid" || die "xterm ended: $(tail -n 5 "$DIR/logs/term.log")"
        sleep 0.1
    done
    die "the xterm did not appear on :$DISPLAY_N within 10 s"
}

cmd_grab() {
    local tmp
    [ "$(id -u)" = 0 ] || die "must run as root"
    [ -n "$OUT" ] || die "--out is required"
    [ -d "$DIR" ] || die "no $DIR"
    DIR="$(cd "$DIR" && pwd)"
    desktop_display
    tmp="$SESSION_DIR/grab.xwd"
    rm -f "$tmp"
    timeout 20 runuser -u "$TEST_USER" -- env DISPLAY=":$DISPLAY_N" XAUTHORITY="$USER_HOME/.Xauthority" \
        xwd -root -silent -out "$tmp" 9>&- || die "xwd -root failed on :$DISPLAY_N"
    cp -- "$tmp" "$OUT"
    rm -f "$tmp"
    note "grabbed the framebuffer of :$DISPLAY_N into $OUT"
}

cmd_logoff() {
    local pidfile pid
    [ "$(id -u)" = 0 ] || die "must run as root"
    [ -d "$DIR" ] || die "no $DIR"
    DIR="$(cd "$DIR" && pwd)"
    desktop_display
    pidfile="$SESSION_DIR/wm-$DISPLAY_N.pid"
    [ -s "$pidfile" ] || die "no window manager recorded for :$DISPLAY_N"
    read -r pid <"$pidfile"
    [[ "$pid" =~ ^[0-9]+$ ]] && alive "$pid" || die "the window manager of :$DISPLAY_N ($pid) is not running"
    # The desktop's own user ends it, by its id; sesman then ends the X
    # session as after a log-off.
    runuser -u "$TEST_USER" -- kill -TERM "$pid" 9>&- || die "the window manager $pid of :$DISPLAY_N was not ended"
    note "ended the window manager $pid of :$DISPLAY_N"
}

cmd_desktop() {
    [ "$(id -u)" = 0 ] || die "must run as root"
    [ ${#COMMAND[@]} -gt 0 ] || die "desktop needs a command after --"
    [[ "$BOUND" =~ ^[0-9]{1,4}$ ]] || die "bad --bound '$BOUND'"
    [ -d "$DIR" ] || die "no $DIR"
    DIR="$(cd "$DIR" && pwd)"
    desktop_display
    local input=/dev/null
    if [ -n "$INPUT" ]; then
        [ -f "$INPUT" ] || die "--input must name a file"
        input="$INPUT"
    fi
    # timeout runs the command in a process group of its own, so that the
    # bound ends all of it
    timeout --kill-after=2 "$BOUND" runuser -u "$TEST_USER" -- \
        env DISPLAY=":$DISPLAY_N" XAUTHORITY="$USER_HOME/.Xauthority" "${COMMAND[@]}" <"$input" 9>&-
}

# ---------------------------------------------------------------- options --

KNOWN_CHANNELS="rdpdr rdpsnd drdynvc cliprdr rail xrdpvr tcutils"
ACTION="${1:-}"

# `run -- CMD...`: a peer test's command. With PORTAVO_XRDP_START_ARGS set
# (the test's environment, see PortavoPeer.cmake), the peer of
# PORTAVO_XRDP_DIR is started with those options first unless it runs with
# them already, so that a case run on its own finds its peer; then CMD runs
# in this process's place.
if [ "$ACTION" = run ]; then
    shift
    [ "${1:-}" != -- ] || shift
    [ $# -gt 0 ] || die "run needs a command after --"
    if [ -n "${PORTAVO_XRDP_START_ARGS+set}" ] && [ -n "${PORTAVO_XRDP_DIR:-}" ] && [ -z "${PORTAVO_XRDP_PORT:-}" ]; then
        failed="$PORTAVO_XRDP_DIR/run/start-failed"
        if [ -f "$failed" ] && read_stat "$PPID" && [ "$(head -n 1 "$failed")" = "$PPID $PS_START" ]; then
            die "the start of the peer of $PORTAVO_XRDP_DIR failed earlier in this run: $(tail -n +2 "$failed")"
        fi
        if ! { record_alive "$PORTAVO_XRDP_DIR/run/peer.pids" 2>/dev/null \
               && [ "$(cat "$PORTAVO_XRDP_DIR/run/start-args" 2>/dev/null)" = "$PORTAVO_XRDP_START_ARGS" ]; }; then
            # shellcheck disable=SC2086 # the options are words without spaces
            bash "${BASH_SOURCE[0]}" start --dir "$PORTAVO_XRDP_DIR" $PORTAVO_XRDP_START_ARGS 9>&- \
                || die "the peer of $PORTAVO_XRDP_DIR, which this test needs, did not start (its error is above)"
        fi
    fi
    exec "$@"
fi

case "$ACTION" in (start|stop|status|show|grab|observe|desktop|move|term|logoff) shift ;; (*) usage ;; esac
START_ARGS=()
for ((i = 1; i <= $#; i++)); do
    if [ "${!i}" = --dir ]; then i=$((i + 1)); else START_ARGS+=("${!i}"); fi
done
DIR=""
PORT=auto
SECURITY_LAYER=rdp
CRYPT_LEVEL=high
MAX_BPP=32
USE_FASTPATH=both
BITMAP_COMPRESSION=true
BULK_COMPRESSION=true
CHANNELS=all
BACKEND=Xorg
REQUIRE_CREDENTIALS=false
LOG_LEVEL=INFO
TEST_USER=portavo-rdp
PASSWORD="${PORTAVO_XRDP_PASSWORD:-}"
PASSWORD_GIVEN=0
[ -n "$PASSWORD" ] && PASSWORD_GIVEN=1
CREATE_USER=0
WAIT_SECONDS=180
EXTRA_USERS=0
EXTRA_NAMES=""
EXTRA_GROUP=""
GROUP="${PORTAVO_XRDP_GROUP:-}"
PICTURE=""
AT=+40+40
OUT=""
INPUT=""
BOUND=30
COMMAND=()
TEXT=""
CLIENT_PORT=""

while [ $# -gt 0 ]; do
    opt="$1"
    case "$opt" in
        --create-user) CREATE_USER=1; shift; continue ;;
        --) shift; COMMAND=("$@"); break ;;
        -h|--help) usage ;;
        --*) [ $# -ge 2 ] || die "$opt needs a value" ;;
        *) die "unknown argument '$opt'" ;;
    esac
    val="$2"
    shift 2
    case "$opt" in
        --dir) DIR="$val" ;;
        --port) PORT="$val" ;;
        --security-layer) SECURITY_LAYER="$val" ;;
        --crypt-level) CRYPT_LEVEL="$val" ;;
        --max-bpp) MAX_BPP="$val" ;;
        --use-fastpath) USE_FASTPATH="$val" ;;
        --bitmap-compression) BITMAP_COMPRESSION="$val" ;;
        --bulk-compression) BULK_COMPRESSION="$val" ;;
        --channels) CHANNELS="$val" ;;
        --backend) BACKEND="$val" ;;
        --require-credentials) REQUIRE_CREDENTIALS="$val" ;;
        --log-level) LOG_LEVEL="$val" ;;
        --user) TEST_USER="$val" ;;
        --password) PASSWORD="$val"; PASSWORD_GIVEN=1 ;;
        --wait) WAIT_SECONDS="$val" ;;
        --extra-users) EXTRA_USERS="$val" ;;
        --group) GROUP="$val" ;;
        --picture) PICTURE="$val" ;;
        --at) AT="$val" ;;
        --out) OUT="$val" ;;
        --input) INPUT="$val" ;;
        --bound) BOUND="$val" ;;
        --text) TEXT="$val" ;;
        --client-port) CLIENT_PORT="$val" ;;
        *) die "unknown option '$opt'" ;;
    esac
done
[ -n "$DIR" ] || die "--dir is required"
if [ -n "$CLIENT_PORT" ] && { ! [[ "$CLIENT_PORT" =~ ^[1-9][0-9]{0,4}$ ]] || [ "$CLIENT_PORT" -gt 65535 ]; }; then
    die "bad --client-port '$CLIENT_PORT'"
fi

case "$ACTION" in
    start) cmd_start ;;
    stop) cmd_stop ;;
    status) cmd_status || exit 1 ;;
    show) cmd_show ;;
    grab) cmd_grab ;;
    observe) cmd_observe ;;
    desktop) cmd_desktop ;;
    logoff) cmd_logoff ;;
    move) cmd_move ;;
    term) cmd_term ;;
esac
