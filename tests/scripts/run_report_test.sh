#!/usr/bin/env bash
# scripts/run.sh says where the server listens once it does: the addresses
# and port of its listening sockets, whether TLS is served, and the
# configuration and log files, the log file read from the configuration as
# the server reads it. A server that ends before it listens is reported as
# such. The script runs from a copy of the scripts folder whose package step
# does nothing, with cmake replaced by a stand-in and the server by a small
# program that listens on a port of the system's choosing (or ends at once).
set -euo pipefail
source_root=$1
tmp=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

root=$tmp/root
mkdir -p "$root/scripts" "$tmp/bin" "$tmp/release/bin"
cp "$source_root/scripts/run.sh" "$source_root/scripts/jobs.sh" "$root/scripts/"
printf '#!/usr/bin/env bash\nexit 0\n' >"$root/scripts/install-deps.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$tmp/bin/cmake"
chmod +x "$tmp/bin/cmake"
export PATH="$tmp/bin:$PATH" PORTAVO_RUN_BUILD="$tmp/release"
exe=$tmp/release/bin/corvan-portavo

# The stand-in server: listens on 127.0.0.1 (the port written to a file) in
# the process run.sh handed over to, or ends at once with status 1.
write_server() { # listen | end
  if [ "$1" = listen ]; then
    cat >"$exe" <<EOF
#!/usr/bin/env bash
exec python3 -c '
import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
open("$tmp/port", "w").write(str(s.getsockname()[1]))
time.sleep(120)'
EOF
  else
    printf '#!/usr/bin/env bash\nexit 1\n' >"$exe"
  fi
  chmod +x "$exe"
}

failures=0
fail() { echo "FAIL $1"; sed 's/^/    /' "$tmp/out"; failures=$((failures + 1)); }

# Starts run.sh, waits for its report (or for the stand-in's end), stops the
# stand-in. Leaves the output in $tmp/out.
run() {
  rm -f "$tmp/port"
  : >"$tmp/out"
  bash "$root/scripts/run.sh" >"$tmp/out" 2>&1 &
  server_pid=$!
  for _ in $(seq 600); do
    grep -q -e 'stop it with' -e 'ended before it listened' "$tmp/out" && break
    sleep 0.1
  done
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  # The report may still be on its way when the stand-in ended first.
  for _ in $(seq 50); do
    grep -q -e 'stop it with' -e 'ended before it listened' "$tmp/out" && break
    sleep 0.1
  done
}

# name | configuration text ("-" for no file) | log file the report names | configuration line
cases=(
  "no configuration file|-|/var/log/corvan/corvan-portavo.log|$exe.ini (not there: every key has its default)"
  "log file from the configuration, the last line winning|[Logging]
logFilename = /srv/first.log
# logFilename=/srv/comment.log
[Other]
logFilename=/srv/other.log
[Logging]
logFilename= /srv/portavo.log |/srv/portavo.log|$exe.ini"
  "a bad line makes the server ignore the file|[Logging]
logFilename=/srv/portavo.log
this line has no equals sign|/var/log/corvan/corvan-portavo.log|$exe.ini"
  "sections are case-sensitive|[logging]
logFilename=/srv/portavo.log|/var/log/corvan/corvan-portavo.log|$exe.ini"
)

write_server listen
for entry in "${cases[@]}"; do
  IFS='|' read -r -d '' name config log_file config_line <<<"$entry" || true
  config_line=${config_line%$'\n'}
  rm -f "$exe.ini"
  [ "$config" = "-" ] || printf '%s\n' "$config" >"$exe.ini"
  run
  port=$(cat "$tmp/port" 2>/dev/null || echo none)
  grep -qxF "corvan-portavo listens on 127.0.0.1:$port (every address; ws:// and http:// on port $port)" "$tmp/out" \
    || fail "$name: the address and port"
  grep -qxF "  log:           $log_file" "$tmp/out" || fail "$name: the log file"
  grep -qxF "  configuration: $config_line" "$tmp/out" || fail "$name: the configuration file"
  grep -qxF "  TLS:           off: no Portavo.key and Portavo.crt in $tmp/release/bin" "$tmp/out" \
    || fail "$name: TLS"
done

# Only one of the two TLS files: TLS is not served, and the report says so.
rm -f "$exe.ini"
: >"$tmp/release/bin/Portavo.key"
run
grep -qF "TLS:           off: only one of Portavo.key and Portavo.crt is in $tmp/release/bin" "$tmp/out" \
  || fail "one TLS file: TLS"
rm -f "$tmp/release/bin/Portavo.key"

# A server that ends before it listens.
write_server end
run
grep -qF "corvan-portavo ended before it listened" "$tmp/out" || fail "a server that ends at once"
if grep -q "listens on" "$tmp/out"; then fail "a server that ends at once: no address"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "run.sh reports where the server listens"
