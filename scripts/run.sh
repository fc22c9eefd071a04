#!/usr/bin/env bash
# Builds the server and runs it in the foreground on its defaults
# (port 8080, configuration file beside the executable). Once it listens,
# says where: its addresses and port, whether TLS is served, and the
# configuration and log files it uses.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build=${PORTAVO_RUN_BUILD:-$root/build/release}
# PORTAVO_JOBS limits the parallel build jobs on a shared machine.
jobs=$(bash "$root/scripts/jobs.sh")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTAVO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target corvan-portavo corvan-remote-session-agent

exe=$build/bin/corvan-portavo
ini=$exe.ini

# The value of one key of the configuration file, read as the server reads
# it: "#" in the first column starts a comment, "[name]" names the section,
# "key = value" splits at the first "=", a later line wins, and one bad line
# makes the server ignore the whole file. Prints nothing for a missing key.
ini_value() { # section, key
  [ -r "$ini" ] || return 0
  awk -v want_section="$1" -v want_key="$2" '
    { sub(/\r$/, "") }
    /^[ \t]*$/ || /^#/ { next }
    /^\[/ { if (index($0, "]") == 0) { bad = 1; exit } section = $0; gsub(/[][]/, "", section); next }
    section == "" || index($0, "=") == 0 { bad = 1; exit }
    {
      key = substr($0, 1, index($0, "=") - 1); value = substr($0, index($0, "=") + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", key); gsub(/^[ \t]+|[ \t]+$/, "", value)
      if (section == want_section && key == want_key) { found = 1; result = value }
    }
    END { if (!bad && found) print result }
  ' "$ini"
}

# Runs beside the server (which takes this shell's process id) and reports
# once the server's listening sockets are there, or that it ended first.
report_when_listening() {
  local pid=$1 listening="" tries=0
  local log_file
  log_file=$(ini_value Logging logFilename)
  [ -n "$log_file" ] || log_file=/var/log/corvan/$(basename "$exe").log
  while kill -0 "$pid" 2>/dev/null; do
    listening=$(ss -Hltnp 2>/dev/null | awk -v p="pid=$pid," 'index($0, p) { print $4 }' | sort -u | paste -sd ' ' -) || true
    [ -n "$listening" ] && break
    tries=$((tries + 1))
    [ "$tries" -lt 600 ] || return 0
    sleep 0.1
  done
  if [ -z "$listening" ]; then
    kill -0 "$pid" 2>/dev/null || echo "corvan-portavo ended before it listened (see above, and its log: $log_file)" >&2
    return 0
  fi
  local port=${listening##*:}
  local tls
  local dir
  dir=$(dirname "$exe")
  if [ -e "$dir/Portavo.key" ] && [ -e "$dir/Portavo.crt" ]; then
    if timeout 10 openssl s_client -connect "127.0.0.1:$port" -brief </dev/null >/dev/null 2>&1; then
      tls="on: wss:// and https:// on the same port ($dir/Portavo.key, $dir/Portavo.crt)"
    else
      tls="off: $dir/Portavo.key and Portavo.crt are there but a TLS handshake fails (the log says why)"
    fi
  elif [ -e "$dir/Portavo.key" ] || [ -e "$dir/Portavo.crt" ]; then
    tls="off: only one of Portavo.key and Portavo.crt is in $dir (the log says which is missing)"
  else
    tls="off: no Portavo.key and Portavo.crt in $dir"
  fi
  local config="$ini"
  [ -e "$ini" ] || config="$ini (not there: every key has its default)"
  cat <<EOF
corvan-portavo listens on $listening (every address; ws:// and http:// on port $port)
  status page:   http://127.0.0.1:$port/astatus
  TLS:           $tls
  configuration: $config
  log:           $log_file
  stop it with:  $exe -terminate
EOF
}

report_when_listening $$ &
exec "$exe" -exec "$@"
