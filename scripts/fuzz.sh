#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and
# undefined-behaviour sanitizers) and runs each from its seed corpus for a
# bounded number of inputs: the first argument, 200000 when absent. TARGETS
# picks them ("settings scpi http vxi11 unit_files hislip control tolerance"
# when unset): the settings reader, the SCPI parser with the command layer,
# the web server's gate on request heads, VXI-11's records and calls, the
# rule for the file names of remote clients, HiSLIP's messages and sessions,
# the control connection's lines, and the tolerance-test and sensitivity
# files. Inputs that find new paths go to build-fuzz/corpus and
# build-fuzz/<target>_corpus, never into fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200000}
jobs=${JOBS:-$(nproc)}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DQT4410_SANITIZE=ON -DQT4410_FUZZ=ON >/dev/null
targets=${TARGETS:-settings scpi http vxi11 unit_files hislip control tolerance}
cmake --build build-fuzz -j "$jobs" --target settings_fuzz scpi_fuzz http_fuzz vxi11_fuzz \
  unit_files_fuzz hislip_fuzz control_fuzz tolerance_fuzz

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# One target, when TARGETS names it, from fuzz/<name>_corpus with
# fuzz/<name>.dict when there is one; new inputs go to build-fuzz/<name>_corpus.
run() {
  local name=$1 max_len=$2
  shift 2
  [[ " $targets " == *" $name "* ]] || return 0
  local dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  mkdir -p "build-fuzz/${name}_corpus"
  "build-fuzz/tests/${name}_fuzz" -runs="$runs" -max_len="$max_len" "$@" "${dict[@]}" \
    -artifact_prefix="build-fuzz/$name-" "build-fuzz/${name}_corpus" "fuzz/${name}_corpus"
}
# close_fd_mask=1: the obsolete-version line the reader prints would flood
# the log; libFuzzer itself reports on standard error.
if [[ " $targets " == *" settings "* ]]; then
  mkdir -p build-fuzz/corpus
  build-fuzz/tests/settings_fuzz -runs="$runs" -max_len=4096 -close_fd_mask=1 \
    -dict=fuzz/settings.dict -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus
fi
run scpi 1024 -close_fd_mask=1
run http 9000
run vxi11 4096
run unit_files 300
run hislip 4096
run control 256
run tolerance 4096
