#!/usr/bin/env bash
# The program as a process: started on the virtual instrument it connects on
# its first tick; one copy per user: a second copy says so and ends with 1
# while the first runs; a copy killed outright leaves no lock behind;
# SIGTERM ends a copy the way Exit does, with 0.
set -u
[ -n "${TRACE_TEST:-}" ] && set -x
exe=$(realpath "$1")
export QT_QPA_PLATFORM=offscreen
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
lock="$XDG_RUNTIME_DIR/com_korvelix_apps_QS4410-QT.lock"
cd "$XDG_RUNTIME_DIR" || exit 1
fail() { echo "FAIL: $*"; kill -9 "${first:-0}" "${third:-0}" 2>/dev/null; exit 1; }

# Waits until the copy with the given pid holds the lock (up to 60 s); fails
# at once, with what it printed, if that copy ends first.
wait_held() {
  for _ in $(seq 600); do
    [ -e "$lock" ] && ! flock -n "$lock" true && return 0
    kill -0 "$1" 2>/dev/null || { cat "$2"; return 1; }
    sleep 0.1
  done
  return 1
}

# The first tick runs before the event loop: the open and the drain come
# before the trace's first 0.5 s tick, and every driver line has a status.
"$exe" --virtual --trace trace.txt --screenshot shots >shot.out 2>&1 || fail "screenshot run failed"
grep -q ' FT_Open index=0 st=0 h=00000001$' trace.txt || fail "no open in the trace"
grep -q ' FT_SetBaudRate h=00000001 baud=921600 st=0$' trace.txt || fail "no baud rate in the trace"
grep -q ' Delay s=0.003$' trace.txt || fail "no drain wait in the trace"
! grep -E ' FT_[A-Za-z]+ ' trace.txt | grep -qv ' st=' || fail "a driver line without st="
[ -s shots/main.png ] || fail "no screenshot of the main panel"
[ -s shots/temperature_history.png ] && [ -s shots/virtual_instrument.png ] ||
  fail "no screenshots of the View menu's windows"

"$exe" --virtual >first.out 2>&1 &
first=$!
wait_held "$first" first.out || fail "the first copy never took the lock"

start=$(date +%s%N)
out=$("$exe" --virtual 2>/dev/null)
rc=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
[ "$rc" -eq 1 ] || fail "second copy returned $rc, not 1"
[ "$out" = $'Program Already Running...\nMultiple Executions are Disallowed.' ] ||
  fail "second copy said: $out"
[ "$elapsed_ms" -ge 2000 ] || fail "second copy ended after ${elapsed_ms} ms, before 2 s"
kill -0 "$first" 2>/dev/null || fail "the first copy was disturbed"

kill -9 "$first"
wait "$first" 2>/dev/null
"$exe" --virtual >third.out 2>&1 &
third=$!
wait_held "$third" third.out || fail "a new copy could not start after the first was killed"
kill -0 "$third" 2>/dev/null || fail "the new copy ended by itself"
kill -TERM "$third"
wait "$third"
rc=$?
[ "$rc" -eq 0 ] || fail "SIGTERM ended the copy with $rc, not 0"
rm -rf "$XDG_RUNTIME_DIR"
echo "1 passed, 0 failed"
