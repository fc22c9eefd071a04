#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the test peers
# need. Idempotent: packages already present are skipped, and the package
# lists are refreshed once, only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  qtbase5-dev libssl-dev liblz4-dev libturbojpeg0-dev libopus-dev
  libopenh264-dev
  # tests, fuzzing, benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang llvm lld libclang-rt-14-dev
  python3 openssl ca-certificates procps iproute2
  # data for generated tables
  tzdata unicode-cldr-core xkb-data x11-xkb-utils x11proto-dev
  # locale sources and character maps (a test compiles de_DE with localedef)
  locales
  # real RDP host peer
  xrdp xorgxrdp tigervnc-standalone-server xterm x11-apps x11-xserver-utils
  twm xfonts-base x11-utils xauth ssl-cert xdotool
  # an X clipboard client in the peer's session
  xclip
  # browser-side peers
  chromium chromium-driver
  # the load balancer in front of several servers
  haproxy
)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root (apt-get is needed)" >&2
  exit 1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "install-deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# tzdata comes along at its newest: the committed time-zone tables are made
# from the current Debian 12 data, and a fresh system's may be older.
apt-get install -y -qq --no-install-recommends "${missing[@]}" tzdata >/dev/null
# xrdp's and HAProxy's packages start their daemons on install where they
# can; the tests run private instances of their own, so stop any system one
# we may have started.
if command -v systemctl >/dev/null 2>&1; then
  systemctl stop xrdp xrdp-sesman haproxy >/dev/null 2>&1 || true
fi
