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

mkdir -p build-fuzz/corpus build-fuzz/scpi_corpus build-fuzz/http_corpus build-fuzz/vxi11_corpus \
  build-fuzz/unit_files_corpus build-fuzz/hislip_corpus build-fuzz/control_corpus \
  build-fuzz/tolerance_corpus
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# close_fd_mask=1: the obsolete-version line the reader prints would flood
# the log; libFuzzer itself reports on standard error.
if [[ " $targets " == *" settings "* ]]; then
  build-fuzz/tests/settings_fuzz -runs="$runs" -max_len=4096 -close_fd_mask=1 \
    -dict=fuzz/settings.dict -artifact_prefix=build-fuzz/ build-fuzz/corpus fuzz/corpus
fi
if [[ " $targets " == *" scpi "* ]]; then
  build-fuzz/tests/scpi_fuzz -runs="$runs" -max_len=1024 -close_fd_mask=1 \
    -dict=fuzz/scpi.dict -artifact_prefix=build-fuzz/scpi- build-fuzz/scpi_corpus fuzz/scpi_corpus
fi
if [[ " $targets " == *" http "* ]]; then
  build-fuzz/tests/http_fuzz -runs="$runs" -max_len=9000 -dict=fuzz/http.dict \
    -artifact_prefix=build-fuzz/http- build-fuzz/http_corpus fuzz/http_corpus
fi
if [[ " $targets " == *" vxi11 "* ]]; then
  build-fuzz/tests/vxi11_fuzz -runs="$runs" -max_len=4096 -artifact_prefix=build-fuzz/vxi11- \
    build-fuzz/vxi11_corpus fuzz/vxi11_corpus
fi
if [[ " $targets " == *" unit_files "* ]]; then
  build-fuzz/tests/unit_files_fuzz -runs="$runs" -max_len=300 -dict=fuzz/unit_files.dict \
    -artifact_prefix=build-fuzz/unit_files- build-fuzz/unit_files_corpus fuzz/unit_files_corpus
fi
if [[ " $targets " == *" hislip "* ]]; then
  build-fuzz/tests/hislip_fuzz -runs="$runs" -max_len=4096 -artifact_prefix=build-fuzz/hislip- \
    build-fuzz/hislip_corpus fuzz/hislip_corpus
fi
if [[ " $targets " == *" control "* ]]; then
  build-fuzz/tests/control_fuzz -runs="$runs" -max_len=256 -dict=fuzz/control.dict \
    -artifact_prefix=build-fuzz/control- build-fuzz/control_corpus fuzz/control_corpus
fi
if [[ " $targets " == *" tolerance "* ]]; then
  build-fuzz/tests/tolerance_fuzz -runs="$runs" -max_len=4096 -dict=fuzz/tolerance.dict \
    -artifact_prefix=build-fuzz/tolerance- build-fuzz/tolerance_corpus fuzz/tolerance_corpus
fi
