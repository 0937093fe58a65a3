#!/usr/bin/env bash
# Uploads three sets of files with `vezo upload` to a local drive that signs everything and
# discards what it receives (bench/discard_drive.cpp), and sends the same requests with curl to
# the same server, side by side, three runs each:
#
#   1000 x 4 KiB   one PUT per file; curl with 4 transfers at once, as vezo runs 4 files
#   8 x 64 MiB     one PUT per 8 MiB part; curl with 24 at once (4 files of 6 parts)
#   1 x 1 GiB      one PUT per 8 MiB part; curl with 6 at once
#
# After its PUTs curl asks for one link per file, one after another, as vezo does; the few
# signing, start and complete requests vezo makes besides are left out.
#
# vezo sends each body with the digest the server asks for, as a store verifies it: "vezo" with
# CRC-32C (what the drive's own store asks for), "vezo-md5" with Content-MD5 (what S3 stores get),
# "vezo-no-digest" with none, which shows what the digests cost. curl sends none.
#
# Prints, per set and tool, wall time, CPU time (user + system) and peak memory, and the ratios
# of wall and CPU time to curl's in the same run.
#
#   bench/upload_bench.sh [SCRATCH_DIR]
#
# Environment: BUILD_DIR (default build/release), where vezo and discard_drive are built
# optimised; RUNS (default 3); VEZO_BEFORE, the path of another vezo (an older build) to run
# beside the others as "vezo-before". The scratch folder needs about 3.2 GiB.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/measure.sh
. bench/measure.sh

build=${BUILD_DIR:-build/release}
runs=${RUNS:-3}
bench_discarding_drive "$build" "${1:-${TMPDIR:-/tmp}}" vezo-upload-bench
vezo="$PWD/$build/cli/vezo"
scratch=$BENCH_WORK
origin=$BENCH_ORIGIN

part=$((8 * 1024 * 1024))
mkdir -p "$scratch/home/data" "$scratch/home/config"
make_set() {  # make_set NAME COUNT BYTES SOURCE
    mkdir -p "$scratch/$1"
    for i in $(seq -w 1 "$2"); do head -c "$3" "$4" >"$scratch/$1/f$i.bin"; done
}
echo "making the files…" >&2
make_set small 1000 4096 /dev/urandom
make_set large 8 $((64 * 1024 * 1024)) /dev/urandom
make_set huge 1 $((1024 * 1024 * 1024)) /dev/urandom
# curl sends the parts of a multipart file as files of their own, cut as vezo cuts them.
for set in large huge; do
    mkdir -p "$scratch/$set-parts"
    for file in "$scratch/$set"/*; do
        split --bytes="$part" --suffix-length=4 --numeric-suffixes=1 "$file" "$scratch/$set-parts/$(basename "$file")."
    done
done

# Two more discarding servers, asking for MD5 and for no digest.
origin_md5=$(bench_another_discarding_drive "$build" md5)
origin_none=$(bench_another_discarding_drive "$build" none)

# A curl config with one PUT per file of the folder.
curl_config() {
    local n=0
    for file in "$1"/*; do
        n=$((n + 1))
        printf 'upload-file = "%s"\nurl = "%s/parts/curl/%d"\noutput = "/dev/null"\n' \
            "$file" "$origin" "$n"
    done
}
# And one with a link request per file.
links_config() {
    for file in "$1"/*; do
        printf 'url = "%s/api/link?key=%s"\noutput = "/dev/null"\n' "$origin" "$(basename "$file")"
    done
}
curl_config "$scratch/small" >"$scratch/small.curl"
curl_config "$scratch/large-parts" >"$scratch/large.curl"
curl_config "$scratch/huge-parts" >"$scratch/huge.curl"
for set in small large huge; do links_config "$scratch/$set" >"$scratch/$set.links"; done

run_vezo() {  # run_vezo LABEL RUN TOOL BINARY FOLDER [ORIGIN]
    DRIVE_URL="${6:-$origin}/" XDG_DATA_HOME="$scratch/home/data" XDG_CONFIG_HOME="$scratch/home/config" \
        XDG_STATE_HOME="$scratch/home/state" \
        bench_measure "$1" "$2" "$3" "$4" upload "$5"
}

for run in $(seq 1 "$runs"); do
    for set in small large huge; do
        case $set in
        small) label="1000 x 4 KiB" parallel=4 ;;
        large) label="8 x 64 MiB" parallel=24 ;;
        huge) label="1 x 1 GiB" parallel=6 ;;
        esac
        cat "$scratch/$set"/* >/dev/null  # every tool reads from the page cache
        run_vezo "$label" "$run" vezo "$vezo" "$scratch/$set"
        run_vezo "$label" "$run" vezo-md5 "$vezo" "$scratch/$set" "$origin_md5"
        run_vezo "$label" "$run" vezo-no-digest "$vezo" "$scratch/$set" "$origin_none"
        if [ -n "${VEZO_BEFORE:-}" ]; then
            run_vezo "$label" "$run" vezo-before "$VEZO_BEFORE" "$scratch/$set"
        fi
        bench_measure "$label" "$run" curl bash -c 'curl --silent --show-error --fail \
            --no-progress-meter --parallel --parallel-max "$1" --config "$2" &&
            curl --silent --show-error --fail --no-progress-meter --config "$3"' \
            curl "$parallel" "$scratch/$set.curl" "$scratch/$set.links"
    done
done

echo
echo "Into a discarding server, $runs runs (ranges over the runs; ratios taken within each run):"
bench_report curl
