#!/usr/bin/env bash
# Termination signals that arrive while the program is already ending: a
# copy on the virtual instrument, once connected, gets a burst of SIGTERM,
# SIGINT and SIGHUP 0 to 2 ms apart, which spans its exit and the settings
# save in it. Every round must end with 0, leave settings.cfg whole (as a
# single SIGTERM leaves it) and no temporary of the save behind. Both hosts:
# the console host (--headless) and the Qt host.
#
# Only the copies this script started are ever signalled, by their own pid.
set -u
[ -n "${TRACE_TEST:-}" ] && set -x
exe=$(realpath "$1")
rounds=${2:-3}
export QT_QPA_PLATFORM=offscreen
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
cd "$XDG_RUNTIME_DIR" || exit 1
pid=""
fail() {
  echo "FAIL: $*"
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  exit 1
}

# Starts a copy and waits (up to 120 s) until its trace shows it connected.
start_connected() { # start_connected ARGS...
  rm -f run.trace
  "$exe" --virtual --trace run.trace "$@" >run.out 2>&1 &
  pid=$!
  for _ in $(seq 1200); do
    grep -q ' FT_Open ' run.trace 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat run.out
  fail "the copy ($*) never connected"
}

finish() { # finish WHAT: waits for the copy; it must have ended with 0
  wait "$pid"
  local rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "$1 ended the copy with $rc, not 0"
}

# The settings a plain exit saves. The first copy finds no settings file,
# says so and goes on; the second restores what the first saved.
for _ in 1 2; do
  start_connected --headless
  kill -TERM "$pid"
  finish "one SIGTERM"
done
[ -s settings.cfg ] || fail "a single SIGTERM saved no settings"
cp settings.cfg reference.cfg

gaps=(0 0.001 0 0.002 0.001 0 0.002 0.001)
signals=(TERM TERM INT HUP TERM INT TERM HUP)
for host in --headless ""; do
  for round in $(seq "$rounds"); do
    # shellcheck disable=SC2086
    start_connected $host
    kill -TERM "$pid"
    for i in "${!signals[@]}"; do
      [ "${gaps[$i]}" = 0 ] || sleep "${gaps[$i]}"
      kill -"${signals[$i]}" "$pid" 2>/dev/null
    done
    finish "a burst of signals (${host:-Qt host}, round $round)"
    cmp -s settings.cfg reference.cfg ||
      fail "settings.cfg not whole after a burst (${host:-Qt host}, round $round)"
    ! compgen -G ".qt4410-save-*" >/dev/null ||
      fail "a temporary of the save was left (${host:-Qt host}, round $round)"
  done
done
cd / && rm -rf "$XDG_RUNTIME_DIR"
echo "1 passed, 0 failed"
