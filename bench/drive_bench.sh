#!/usr/bin/env bash
# Builds vezo-drive and its benchmark optimised and without sanitizers, then measures the drive's
# throughput beside a server that discards bodies, its memory during large multipart uploads, and
# how it holds against a flood of body bytes and hundreds of slow clients.
#
#   bench/drive_bench.sh [SCRATCH_DIR]    (where the drive keeps its data; default the temp dir)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench-drive
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVEZO_BUILD_BENCH=ON -DVEZO_BUILD_TESTS=OFF -DVEZO_BUILD_DESKTOP=OFF >/dev/null
cmake --build "$build" -j 2 --target drive_bench vezo-drive >/dev/null
"$build/bench/drive_bench" throughput "$@"
"$build/bench/drive_bench" memory "$build/drive/vezo-drive" "$@"
"$build/bench/drive_bench" hostile "$build/drive/vezo-drive" "$@"
