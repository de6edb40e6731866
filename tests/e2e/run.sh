#!/usr/bin/env bash
# Runs the Playwright end-to-end tests (frontend/e2e) against the demo build
# ($TALDROVE_DEMO_BIN, default build/demo/bin) and a fresh demo realm, and
# makes sure nothing it started outlives it, also when a test fails or the
# run is interrupted. Extra arguments go to `playwright test`.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export TALDROVE_DEMO_BIN=${TALDROVE_DEMO_BIN:-$root/build/demo/bin}
export TALDROVE_E2E_ROOT
TALDROVE_E2E_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/taldrove-e2e-XXXXXX")

demo_dir=${TALDROVE_DEMO_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/taldrove-demo}

cleanup() {
  local status=$?
  # The realm's processes, by their pid files.
  if [ -d "$TALDROVE_E2E_ROOT/realm" ]; then
    "$root/demo/realm.sh" stop --dir "$demo_dir" --realm "$TALDROVE_E2E_ROOT/realm" >/dev/null 2>&1 || true
  fi
  # Launchers (and anything they started) that a crashed worker left behind:
  # the harness marks their environment with this run's folder.
  local env_file pid
  for env_file in /proc/[0-9]*/environ; do
    pid=${env_file#/proc/}
    pid=${pid%/environ}
    if { tr '\0' '\n' <"$env_file"; } 2>/dev/null | grep -qxF "TALDROVE_E2E_CHILD=$TALDROVE_E2E_ROOT"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$TALDROVE_E2E_ROOT"
  exit "$status"
}
trap cleanup EXIT

[ -x "$TALDROVE_DEMO_BIN/taldrove-web" ] || {
  echo "e2e: no taldrove-web in $TALDROVE_DEMO_BIN (run scripts/demo-build.sh)" >&2
  exit 1
}
[ -d "$root/frontend/node_modules/@playwright/test" ] || {
  echo "e2e: Playwright is not installed (run scripts/setup.sh)" >&2
  exit 1
}

cd "$root/frontend"
# Playwright runs in a process group of its own (its workers, the browsers and
# the launchers they start), so an interrupted run can stop all of it at once.
# The run also stops itself (timeout signals the whole group) before CTest's time
# limit would kill this script without letting it clean up.
limit=${TALDROVE_E2E_TIME_LIMIT:-1200}
setsid timeout --kill-after=15 "$limit" node_modules/.bin/playwright test "$@" &
pw=$!
interrupted=""
trap 'interrupted=130; kill -INT -- "-$pw" 2>/dev/null || true' INT
trap 'interrupted=143; kill -TERM -- "-$pw" 2>/dev/null || true' TERM
status=0
wait "$pw" || status=$?
if [ -n "$interrupted" ]; then
  # Give Playwright's teardown (which stops the realm) up to 15 s.
  for _ in $(seq 150); do
    kill -0 "$pw" 2>/dev/null || break
    sleep 0.1
  done
  status=$interrupted
fi
kill -KILL -- "-$pw" 2>/dev/null || true
exit "$status"
