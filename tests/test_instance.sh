#!/usr/bin/env bash
# One copy per user: a second copy says so and ends with 1 while the first
# runs; a copy killed outright leaves no lock behind; SIGTERM ends a copy
# the way Exit does, with 0.
set -u
exe=$(realpath "$1")
export QT_QPA_PLATFORM=offscreen
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
lock="$XDG_RUNTIME_DIR/com_korvelix_apps_QS4410-QT.lock"
cd "$XDG_RUNTIME_DIR" || exit 1
fail() { echo "FAIL: $*"; kill -9 "${first:-0}" "${third:-0}" 2>/dev/null; exit 1; }

# Waits until some process holds the lock (up to 20 s).
wait_held() {
  for _ in $(seq 200); do
    [ -e "$lock" ] && ! flock -n "$lock" true && return 0
    sleep 0.1
  done
  return 1
}

"$exe" --virtual >first.out 2>&1 &
first=$!
wait_held || fail "the first copy never took the lock"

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
wait_held || fail "a new copy could not start after the first was killed"
kill -0 "$third" 2>/dev/null || fail "the new copy ended by itself"
kill -TERM "$third"
wait "$third"
rc=$?
[ "$rc" -eq 0 ] || fail "SIGTERM ended the copy with $rc, not 0"
rm -rf "$XDG_RUNTIME_DIR"
echo "1 passed, 0 failed"
