#!/usr/bin/env bash
# Builds the multipart benchmark optimised and without sanitizers, then uploads a file of the given
# size (MiB, default 1024) to a local server that discards it, beside curl sending the same parts.
#
#   bench/multipart_bench.sh [SIZE_MIB] [SCRATCH_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEZO_BUILD_BENCH=ON \
    -DVEZO_BUILD_TESTS=OFF -DVEZO_BUILD_DESKTOP=OFF -DVEZO_BUILD_DRIVE=OFF >/dev/null
cmake --build "$build" -j 2 --target multipart_bench >/dev/null
"$build/bench/multipart_bench" "$@"
