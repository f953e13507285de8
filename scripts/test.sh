#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once as built for
# use, once with the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT4410_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
# CMake's default generator (Unix Makefiles, what Debian's packaging tools
# use) builds too: the VXI-11 core, whose rpcgen step runs in a folder of
# its own, is the part that depends on the generator.
cmake -S . -B build-make -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQT4410_TESTS=OFF >/dev/null
cmake --build build-make --target vxi11_core -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# The presence test's cost on the real USB path, so the log shows the figures.
build/bench/presence_bench
build/bench/sequence_bench
# Link faults while the user and a script act: steps that leave the chips or
# the program's claims off a fault-free twin's without a report (fails on any).
build/bench/fault_storm 2000
# What one transient fault costs a frequency or jitter-source change.
build/bench/recovery_bench
build/bench/vanish_bench
# A step list on the real clock: total against dwells and waits, step lateness.
build/bench/list_bench
# A tolerance mask test against peers on loopback: total against dwells,
# waits and peer exchanges.
build/bench/tolerance_bench
build/bench/remote_bench  # remote control of the real program over loopback
# The web page's answer times and the idle CPU with every server on; in a
# network namespace with a portmapper of its own, so VXI-11 is on too.
rc=0
bash tests/netns.sh build/bench/web_bench || rc=$?
if [ "$rc" -eq 77 ]; then build/bench/web_bench; elif [ "$rc" -ne 0 ]; then exit "$rc"; fi
# VXI-11 round trips, with a portmapper of its own in a network namespace
# (77: not root, no namespace).
bash tests/netns.sh build/bench/vxi11_bench || [ $? -eq 77 ]
# HiSLIP round trips beside VXI-11's (goal: at least twice as many).
rc=0
bash tests/netns.sh build/bench/hislip_bench || rc=$?
if [ "$rc" -eq 77 ]; then build/bench/hislip_bench; elif [ "$rc" -ne 0 ]; then exit "$rc"; fi

cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQT4410_SANITIZE=ON -DQT4410_TESTS=ON \
  >/dev/null
cmake --build build-san -j "$jobs"
# Qt and fontconfig keep some allocations until exit on purpose; the
# suppressions name only those libraries, so our own leaks still fail.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-san --output-on-failure -j "$jobs"

# The settings reader's fuzz target, briefly: a smoke run of the seed corpus
# and a few seconds of new inputs (with no argument it runs 200000).
JOBS="$jobs" bash scripts/fuzz.sh 20000

# The Debian package from an optimised, stripped build of its own, checked by
# lintian (no error, no warning), desktop-file-validate and appstreamcli.
bash scripts/package.sh
