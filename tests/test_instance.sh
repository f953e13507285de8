#!/usr/bin/env bash
# The program as a process: started on the virtual instrument it connects on
# its first tick; one copy per user: a second copy says so and ends with 1
# while the first runs; a copy killed outright leaves no lock behind;
# SIGTERM ends a copy the way Exit does, with 0, also while the start-up's
# box waits; no display and a wrong command line end it with a clear line.
#
# Only the copies this script started are ever killed, by their own pid.
# A copy is sent a signal only once its trace shows it has started (the
# lock is taken before the toolkit, whose first start on a fresh machine can
# take seconds while it builds its font cache).
set -u
[ -n "${TRACE_TEST:-}" ] && set -x
exe=$(realpath "$1")
export QT_QPA_PLATFORM=offscreen
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
lock="$XDG_RUNTIME_DIR/com_korvelix_apps_QS4410-QT.lock"
cd "$XDG_RUNTIME_DIR" || exit 1
children=()
fail() {
  echo "FAIL: $*"
  for pid in "${children[@]}"; do
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  done
  exit 1
}
start() { # start OUT ARGS...: runs a copy in the background; its pid in $started
  local out=$1
  shift
  "$exe" "$@" >"$out" 2>&1 &
  started=$!
  children+=("$started")
}

# Waits (up to 120 s) until the copy with the given pid has written the
# pattern to its trace; fails at once, with what it printed, if it ends first.
wait_trace() { # wait_trace PID OUT TRACE PATTERN
  for _ in $(seq 1200); do
    grep -q "$4" "$3" 2>/dev/null && return 0
    kill -0 "$1" 2>/dev/null || { cat "$2"; return 1; }
    sleep 0.1
  done
  cat "$2"
  return 1
}
held() { [ -e "$lock" ] && ! flock -n "$lock" true; }

# No display, no platform: one line, -1.
out=$(env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$exe" --virtual 2>&1)
rc=$?
[ "$rc" -eq 255 ] || fail "without a display: $rc, not 255"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] && [[ "$out" == "No display found"*offscreen* ]] ||
  fail "without a display it said: $out"
# A wrong command line: what is wrong, then the usage, on stderr; 2.
for args in "--bogus" "stray" "--virtual-temperature 30" "--virtual --virtual-temperature 151"; do
  # shellcheck disable=SC2086
  err=$("$exe" $args 2>&1 >/dev/null)
  rc=$?
  [ "$rc" -eq 2 ] || fail "'$args' ended with $rc, not 2"
  [ -n "$err" ] || fail "'$args' said nothing on stderr"
done
err=$("$exe" --bogus 2>&1 >/dev/null)
[[ "$err" == *"Unknown option 'bogus'"*"Usage:"*"--virtual"* ]] || fail "no usage for --bogus: $err"
"$exe" --virtual --screenshot /proc/no-such-dir >/dev/null 2>&1 && fail "an uncreatable screenshot folder passed"

# The first tick runs before the event loop: the open and the drain come
# before the trace's first 0.5 s tick, and every driver line has a status.
# The screenshot run ends as Quit Without Saving does: the channel is
# closed last, and the user's settings file stays as it was, byte for byte,
# even one whose damaged line stops the later items from loading.
rm -f settings.cfg
"$exe" --virtual --screenshot empty-run >/dev/null 2>&1 || fail "screenshot run failed"
[ -e settings.cfg ] && fail "a screenshot run made a settings file"
printf 'KRVX_QT_ConfigData V0.1.2\nSOURCE 1\nFREQUENCY 11.3670\nLEVEL_GAIN 6\nLEVEL_INTERNAL 0.6000\nRATE_DIVISOR 2.5\nSKEW1 30.0000\nSKEW2 40.0000\nSKEW3 50.0000\n' >settings.cfg
cp settings.cfg settings.before
"$exe" --virtual --trace trace.txt --screenshot shots >shot.out 2>&1 || fail "screenshot run failed"
cmp -s settings.cfg settings.before || fail "the screenshot run changed the settings file"
[ "$(ls shots | grep -vc '\.png$')" -eq 0 ] || fail "the screenshot run wrote more than pictures"
grep -q ' FT_Open index=0 st=0 h=00000001$' trace.txt || fail "no open in the trace"
grep -q ' FT_SetBaudRate h=00000001 baud=921600 st=0$' trace.txt || fail "no baud rate in the trace"
grep -q ' Delay s=0.003$' trace.txt || fail "no drain wait in the trace"
! grep -E ' FT_[A-Za-z]+ ' trace.txt | grep -qv ' st=' || fail "a driver line without st="
[ "$(grep -E ' FT_' trace.txt | tail -1 | cut -d' ' -f2)" = FT_Close ] || fail "the channel was not closed last"
[ -s shots/main.png ] || fail "no screenshot of the main panel"
[ -s shots/temperature_history.png ] && [ -s shots/virtual_instrument.png ] ||
  fail "no screenshots of the View menu's windows"
# A whole settings file, so that no restore box waits in the copies below.
sed 's/^RATE_DIVISOR 2.5$/RATE_DIVISOR 2/' settings.before >settings.cfg

start first.out --virtual --trace first.trace
first=$started
wait_trace "$first" first.out first.trace ' FT_Open ' || fail "the first copy never connected"
held || fail "the first copy does not hold the lock"

t0=$(date +%s%N)
out=$("$exe" --virtual --trace first.trace 2>/dev/null)
rc=$?
elapsed_ms=$((($(date +%s%N) - t0) / 1000000))
[ "$rc" -eq 1 ] || fail "second copy returned $rc, not 1"
[ "$out" = $'Program Already Running...\nMultiple Executions are Disallowed.' ] ||
  fail "second copy said: $out"
[ "$elapsed_ms" -ge 2000 ] || fail "second copy ended after ${elapsed_ms} ms, before 2 s"
kill -0 "$first" 2>/dev/null || fail "the first copy was disturbed"
grep -q ' FT_Open ' first.trace || fail "the second copy wiped the first one's trace"

kill -9 "$first"
wait "$first" 2>/dev/null
start third.out --virtual --trace third.trace
third=$started
wait_trace "$third" third.out third.trace ' FT_Open ' ||
  fail "a new copy could not start after the first was killed"
kill -TERM "$third"
wait "$third"
rc=$?
[ "$rc" -eq 0 ] || fail "SIGTERM ended the copy with $rc, not 0"
[ "$(grep -E ' FT_' third.trace | tail -1 | cut -d' ' -f2)" = FT_Close ] ||
  fail "a driver call after the close: $(tail -1 third.trace)"

# No settings: the start-up's "Restore Error" box waits, and nothing is
# connected before it is dismissed. SIGTERM closes it and ends the copy.
rm -f settings.cfg
start fourth.out --virtual --trace fourth.trace
fourth=$started
wait_trace "$fourth" fourth.out fourth.trace ' FT_Rescan ' || fail "the fourth copy never started"
sleep 1
grep -q ' FT_Open ' fourth.trace && fail "connected while the restore box waited"
kill -TERM "$fourth"
wait "$fourth"
rc=$?
[ "$rc" -eq 0 ] || fail "SIGTERM during the restore box ended the copy with $rc, not 0"
rm -rf "$XDG_RUNTIME_DIR"
echo "1 passed, 0 failed"
