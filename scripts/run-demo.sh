#!/usr/bin/env bash
# Sets up and builds the project, starts the stand-in identity service in the background and runs
# the Halvane app with its sample script bundle against it. The sample bundle walks the whole
# sign-in road and prints each outcome ("Halvane sample: ..."); this script plays the person in
# front of the phone: it signs the member "somchai" in on the web sign-in page and sends a deep
# link, both through `halvane-event`, and stops the app with SIGINT (as Ctrl-C does) once the road
# is done. The stand-in service is stopped whenever this script exits.
# Usage: scripts/run-demo.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build"

work=$(mktemp -d)
stub_pid=""
app_pid=""
tail_pid=""
cleanup() {
  for pid in "$app_pid" "$tail_pid" "$stub_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "run-demo: $*" >&2
  exit 1
}

"$build/testing/identity_stub/identity-stub" --env-file "$work/identity.env" >/dev/null &
stub_pid=$!
for _ in $(seq 100); do
  [ -s "$work/identity.env" ] && break
  kill -0 "$stub_pid" 2>/dev/null || fail "the stand-in identity service did not start"
  sleep 0.1
done
[ -s "$work/identity.env" ] || fail "the stand-in identity service did not start"
set -a
# shellcheck disable=SC1091
. "$work/identity.env"
set +a
echo "Stand-in identity service: $ORVOID_HOSTS"

data="$work/data"
log="$work/app.log"
# The log is there before either process starts: `tail` may well run before the shell that starts
# the app has opened it, and `tail -f` gives up on a file that does not exist.
: >"$log"
"$build/app/halvane" --data-dir "$data" >"$log" 2>&1 &
app_pid=$!
tail -n +1 -f --pid="$app_pid" "$log" &
tail_pid=$!

# Waits (up to 30 s) for a console line of the app that starts with the given text.
wait_for_line() {
  for _ in $(seq 300); do
    grep -q "^$1" "$log" && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the app ended before \"$1\""
    sleep 0.1
  done
  fail "the app did not print \"$1\" in time"
}

# Hands the app an event, again and again for up to 30 s while the app refuses it (a page still
# loading, the progress overlay up).
event() {
  local answer
  for _ in $(seq 300); do
    if answer=$("$build/app/halvane-event" --data-dir "$data" "$@" 2>&1); then
      echo "run-demo: halvane-event $* -> $answer"
      return 0
    fi
    sleep 0.1
  done
  fail "halvane-event $* was refused: $answer"
}

wait_for_line "Halvane sample: login: waiting"
echo "run-demo: signing in as \"somchai\" on the web sign-in page"
event fill login username=somchai password=Passw0rd!

# The script says it waits as it adds its listener, and the app starts listening a moment later; a
# link that comes in between is lost, as is every link that comes while nobody listens. So, like a
# person who sees nothing happen, this sends the link again until the script has one (up to 30 s).
send_link() {
  for _ in $(seq 30); do
    event link "$1"
    for _ in $(seq 10); do
      grep -q "^Halvane sample: deep link received" "$log" && return 0
      sleep 0.1
    done
    echo "run-demo: the script has not received the deep link; sending it again"
  done
  fail "the script did not receive the deep link"
}

wait_for_line "Halvane sample: waiting for a deep link"
send_link "https://links.halvane.example/?link=https%3A%2F%2Fwww.halvane.example%2Foffers%2F42"

wait_for_line "Halvane sample: the road is done"
kill -INT "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=""
# `tail` ends once it has shown what the app wrote last.
wait "$tail_pid" || true
tail_pid=""
exit "$status"
