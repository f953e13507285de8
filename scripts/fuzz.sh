#!/usr/bin/env bash
# Builds the settings reader's fuzz target with clang (libFuzzer, address
# and undefined-behaviour sanitizers) and runs it from the seed corpus for
# a bounded number of inputs: the first argument, 200000 when absent.
# Inputs that find new paths go to build-fuzz/corpus, never into fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200000}
jobs=${JOBS:-$(nproc)}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DQT4410_SANITIZE=ON -DQT4410_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target settings_fuzz

mkdir -p build-fuzz/corpus
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# close_fd_mask=1: the obsolete-version line the reader prints would flood
# the log; libFuzzer itself reports on standard error.
build-fuzz/tests/settings_fuzz -runs="$runs" -max_len=4096 -close_fd_mask=1 \
  -dict=fuzz/settings.dict -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus
