#!/usr/bin/env bash
# scripts/test.sh and scripts/run.sh build and test with PORTAVO_JOBS jobs
# when it is set and with every core otherwise, and refuse a value that is
# not a positive whole number before anything is built. The scripts run from
# a copy of the scripts folder whose package step does nothing, with cmake,
# ctest and nproc replaced by stand-ins that record their arguments.
set -euo pipefail
source_root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

root=$tmp/root
mkdir -p "$root/scripts" "$tmp/bin" "$tmp/release/bin"
cp "$source_root/scripts/test.sh" "$source_root/scripts/run.sh" "$root/scripts/"
[ -f "$source_root/scripts/jobs.sh" ] && cp "$source_root/scripts/jobs.sh" "$root/scripts/"
printf '#!/usr/bin/env bash\nexit 0\n' >"$root/scripts/install-deps.sh"
for tool in cmake ctest; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"%s/calls"\n' "$tool" "$tmp" >"$tmp/bin/$tool"
done
# A core count no real machine here has, so a default is told from a limit.
printf '#!/usr/bin/env bash\necho 37\n' >"$tmp/bin/nproc"
printf '#!/usr/bin/env bash\nexit 0\n' >"$tmp/release/bin/corvan-portavo"
chmod +x "$tmp"/bin/* "$tmp/release/bin/corvan-portavo"
export PATH="$tmp/bin:$PATH" PORTAVO_TEST_BUILD="$tmp/test-build" PORTAVO_RUN_BUILD="$tmp/release"

failures=0
check() { # name, expected calls (grep -E on the recorded lines), script, jobs value or "unset"
  local name=$1 pattern=$2 script=$3 jobs=$4 rc=0
  : >"$tmp/calls"
  if [ "$jobs" = unset ]; then
    env -u PORTAVO_JOBS bash "$root/scripts/$script" >"$tmp/out" 2>&1 || rc=$?
  else
    PORTAVO_JOBS=$jobs bash "$root/scripts/$script" >"$tmp/out" 2>&1 || rc=$?
  fi
  local calls
  calls=$(cat "$tmp/calls")
  case "$pattern" in
    refused)
      if [ "$rc" -eq 0 ] || grep -q -- '--build' "$tmp/calls"; then
        echo "FAIL $name: rc=$rc, calls: $calls"; failures=$((failures + 1))
      fi ;;
    *)
      local want
      for want in $pattern; do
        if ! grep -qE -- "$(printf '%s' "$want" | tr '_' ' ')" "$tmp/calls"; then
          echo "FAIL $name: no '$want' among: $calls (rc=$rc)"; cat "$tmp/out"; failures=$((failures + 1))
        fi
      done
      if [ "$rc" -ne 0 ]; then
        echo "FAIL $name: rc=$rc"; cat "$tmp/out"; failures=$((failures + 1))
      fi ;;
  esac
}

check "test.sh limited"   '^cmake_--build_.*_-j_3$ ^ctest_.*_-j_3_'  test.sh 3
check "test.sh default"   '^cmake_--build_.*_-j_37$ ^ctest_.*_-j_37_' test.sh unset
check "run.sh limited"    '^cmake_--build_.*_-j_3_'                  run.sh 3
check "run.sh default"    '^cmake_--build_.*_-j_37_'                 run.sh unset
for bad in 0 -2 abc 2x; do
  check "test.sh refuses '$bad'" refused test.sh "$bad"
  check "run.sh refuses '$bad'" refused run.sh "$bad"
done
[ "$failures" -eq 0 ] && echo "all cases passed"
[ "$failures" -eq 0 ]
