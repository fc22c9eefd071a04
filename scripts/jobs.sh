#!/usr/bin/env bash
# Prints the number of parallel jobs the build and test scripts use:
# PORTAVO_JOBS when it is set (a positive whole number), otherwise every core.
set -euo pipefail
if [ -n "${PORTAVO_JOBS:-}" ]; then
  if ! [[ "$PORTAVO_JOBS" =~ ^[1-9][0-9]*$ ]]; then
    echo "PORTAVO_JOBS must be a positive whole number, not '$PORTAVO_JOBS'" >&2
    exit 1
  fi
  echo "$PORTAVO_JOBS"
else
  nproc
fi
