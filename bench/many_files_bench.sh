#!/usr/bin/env bash
# Uploads many small files from one folder with `vezo upload`, its journal on (the default), to
# a local drive that signs everything and discards what it receives (bench/discard_drive.cpp):
#
#   20,000 files and 100,000 files of 1 KiB, each name 44 characters long
#
# Prints, per set, wall time, CPU time (user + system) and peak memory, and the ratio of the
# larger set's wall time to the smaller's in the same run: a run whose cost per file stays the
# same however many files it has shows a ratio of 5.
#
#   bench/many_files_bench.sh [SCRATCH_DIR]
#
# Environment: BUILD_DIR (default build/release), where vezo and discard_drive are built
# optimised; RUNS (default 3); COUNTS (default "20000 100000"), the sets' sizes, smallest first;
# VEZO_BEFORE, the path of another vezo (an older build) to run beside as "vezo-before". The
# scratch folder needs about 500 MiB (a file takes a block of its own).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/measure.sh
. bench/measure.sh

build=${BUILD_DIR:-build/release}
runs=${RUNS:-3}
read -r -a counts <<<"${COUNTS:-20000 100000}"
bench_discarding_drive "$build" "${1:-${TMPDIR:-/tmp}}" vezo-many-files-bench
vezo="$PWD/$build/cli/vezo"
scratch=$BENCH_WORK
origin=$BENCH_ORIGIN

echo "making the files…" >&2
content=$(head -c 768 /dev/urandom | base64 -w 0)  # 1 KiB of text
for count in "${counts[@]}"; do
    mkdir -p "$scratch/$count"
    # Shell built-ins only: one process for every file would take minutes.
    for ((i = 1; i <= count; i++)); do
        printf -v name 'a-small-file-of-a-large-upload-%09d.txt' "$i"  # 44 characters
        printf '%s' "$content" >"$scratch/$count/$name"
    done
done

run_vezo() {  # run_vezo LABEL RUN TOOL BINARY FOLDER
    # A state folder of its own per upload: every run starts with no journal of an earlier one,
    # and the recent list does not grow from run to run.
    local home
    home="$scratch/home-$3-$2-$(basename "$5")"
    DRIVE_URL="$origin/" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
        XDG_STATE_HOME="$home/state" \
        bench_measure "$1" "$2" "$3" "$4" upload "$5"
    rm -rf "$home"
}

for run in $(seq 1 "$runs"); do
    for count in "${counts[@]}"; do
        label="$count files"
        find "$scratch/$count" -type f -exec cat {} + >/dev/null  # from the page cache
        run_vezo "$label" "$run" vezo "$vezo" "$scratch/$count"
        if [ -n "${VEZO_BEFORE:-}" ]; then
            run_vezo "$label" "$run" vezo-before "$VEZO_BEFORE" "$scratch/$count"
        fi
    done
done

echo
echo "Into a discarding server, $runs runs, journal on (ranges over the runs):"
bench_report ""  # no reference tool: one tool only
echo
# The ratio of each set's wall time to the smallest set's, tool by tool, within each run.
awk -F '\t' -v first="${counts[0]} files" '
    { wall[$1, $2, $3] = $4; if (!(($1, $3) in seen)) { seen[$1, $3] = 1; keys[++n] = $1 SUBSEP $3 } }
    $1 == first { base[$2, $3] = $4; runs[$2] = 1 }
    END {
        for (k = 1; k <= n; k++) {
            split(keys[k], key, SUBSEP)
            if (key[1] == first) continue
            lo = hi = ""
            for (r in runs) {
                if (!((key[1], r, key[2]) in wall) || base[r, key[2]] <= 0) continue
                v = wall[key[1], r, key[2]] / base[r, key[2]]
                if (lo == "" || v < lo) lo = v
                if (hi == "" || v > hi) hi = v
            }
            printf "%-12s wall time %s / %s: %.2f-%.2f\n", key[2], key[1], first, lo, hi
        }
    }' "$BENCH_ROWS"
