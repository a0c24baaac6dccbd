#!/usr/bin/env bash
# Sets up and builds the project, starts the stand-in identity service in the background and runs
# the Halvane app with its sample script bundle against it.
#
# The demo ends by itself: the app gets SIGINT after HALVANE_DEMO_SECONDS (default 5) and stops
# cleanly, as it does on Ctrl-C. The stand-in service is stopped whenever this script exits.
# Usage: scripts/run-demo.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
seconds=${HALVANE_DEMO_SECONDS:-5}

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build"

work=$(mktemp -d)
stub_pid=""
cleanup() {
  if [ -n "$stub_pid" ]; then
    kill "$stub_pid" 2>/dev/null || true
    wait "$stub_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/testing/identity_stub/identity-stub" --env-file "$work/identity.env" >/dev/null &
stub_pid=$!
for _ in $(seq 100); do
  [ -s "$work/identity.env" ] && break
  if ! kill -0 "$stub_pid" 2>/dev/null; then
    echo "run-demo: the stand-in identity service did not start" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$work/identity.env" ]; then
  echo "run-demo: the stand-in identity service did not start" >&2
  exit 1
fi
set -a
# shellcheck disable=SC1091
. "$work/identity.env"
set +a
echo "Stand-in identity service: $ORVOID_HOSTS"

# timeout hands a Ctrl-C on to the app; its status 124 means the time limit stopped the app,
# which is how the demo is meant to end.
status=0
timeout --signal=INT --kill-after=10 "$seconds" \
  "$build/app/halvane" --data-dir "$work/data" || status=$?
if [ "$status" -eq 124 ]; then status=0; fi
exit "$status"
