#!/usr/bin/env bash
# Uploads 1000 files of 4 KiB, then 8 files of 64 MiB, with `vezo upload` to a local drive that
# discards what it receives, and the same files with `curl --parallel --parallel-max 4` (one PUT
# each) to the same server; prints wall time and peak memory of each, and their ratios.
#
#   bench/upload_bench.sh [SCRATCH_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/upload-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEZO_BUILD_BENCH=ON \
    -DVEZO_BUILD_TESTS=OFF -DVEZO_BUILD_DESKTOP=OFF -DVEZO_BUILD_DRIVE=OFF >/dev/null
cmake --build "$build" -j 2 --target vezo discard_drive >/dev/null
vezo="$PWD/$build/cli/vezo"

scratch=$(mktemp -d "${1:-${TMPDIR:-/tmp}}/vezo-upload-bench-XXXXXX")
drive_pid=""
cleanup() {
    [ -n "$drive_pid" ] && kill "$drive_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/small" "$scratch/large" "$scratch/home/data" "$scratch/home/config"
for i in $(seq -w 1 1000); do head -c 4096 /dev/urandom >"$scratch/small/f$i.bin"; done
for i in 1 2 3 4 5 6 7 8; do head -c $((64 * 1024 * 1024)) /dev/zero >"$scratch/large/f$i.bin"; done

# exec: the coprocess is the drive itself, so killing it at the end stops the drive.
coproc DRIVE { exec "$PWD/$build/bench/discard_drive" 2>"$scratch/drive.log"; }
drive_pid=$DRIVE_PID
read -r port <&"${DRIVE[0]}"
origin="http://127.0.0.1:$port"

# Prints "seconds peak-KiB" of one command.
measure() {
    /usr/bin/time -f "%e %M" -o "$scratch/time" "$@" >/dev/null
    cat "$scratch/time"
}

run_vezo() {
    DRIVE_URL="$origin/" XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config" \
        measure "$vezo" upload "$1"
}

run_curl() {
    local config="$scratch/curl.conf" n=0
    : >"$config"
    for file in "$1"/*; do
        n=$((n + 1))
        printf 'upload-file = "%s"\nurl = "%s/objects/curl-%d"\noutput = "/dev/null"\n' \
            "$file" "$origin" "$n" >>"$config"
    done
    measure curl --silent --show-error --fail --no-progress-meter --parallel --parallel-max 4 --config "$config"
}

printf '%-22s %10s %10s %12s %12s %8s %8s\n' case "vezo s" "curl s" "vezo MiB" "curl MiB" "time x" "mem x"
for set in small large; do
    cat "$scratch/$set"/* >/dev/null  # both sides read from the page cache
    read -r vs vk < <(run_vezo "$scratch/$set")
    read -r cs ck < <(run_curl "$scratch/$set")
    label=$([ "$set" = small ] && echo "1000 x 4 KiB" || echo "8 x 64 MiB")
    awk -v l="$label" -v vs="$vs" -v cs="$cs" -v vk="$vk" -v ck="$ck" 'BEGIN {
        printf "%-22s %10.2f %10.2f %12.1f %12.1f %8.2f %8.2f\n",
            l, vs, cs, vk / 1024, ck / 1024, vs / cs, vk / ck }'
done
