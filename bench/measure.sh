# shellcheck shell=bash
# Shared by the comparison scripts (sourced, not run): measures commands with GNU time and prints
# the side-by-side table. Set BENCH_WORK to a scratch folder before use.

BENCH_ROWS=""

# bench_discarding_drive BUILD_DIR SCRATCH_PARENT NAME: builds vezo and the discarding drive
# (bench/discard_drive.cpp) optimised into BUILD_DIR, makes a scratch folder below SCRATCH_PARENT
# (BENCH_WORK) and starts the drive (its address in BENCH_ORIGIN). The drive and the folder go when
# the script exits. Run from the source tree's root.
bench_discarding_drive() {
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEZO_BUILD_BENCH=ON \
        -DVEZO_BUILD_TESTS=OFF -DVEZO_BUILD_DESKTOP=OFF >/dev/null
    cmake --build "$1" -j 2 --target vezo discard_drive >/dev/null
    BENCH_WORK=$(mktemp -d "$2/$3-XXXXXX")
    # exec: the coprocess is the drive itself, so killing it at the end stops the drive.
    coproc BENCH_DRIVE { exec "$PWD/$1/bench/discard_drive" 2>"$BENCH_WORK/drive.log"; }
    bench_drive_pid=$BENCH_DRIVE_PID  # unset by bash once the drive ends
    # shellcheck disable=SC2086  # one pid each
    trap 'kill "$bench_drive_pid" $(cat "$BENCH_WORK"/*.pid 2>/dev/null) 2>/dev/null || true
          rm -rf "$BENCH_WORK"' EXIT
    local port
    read -r port <&"${BENCH_DRIVE[0]}"
    # shellcheck disable=SC2034  # read by the scripts that source this one
    BENCH_ORIGIN="http://127.0.0.1:$port"
}

# bench_another_discarding_drive BUILD_DIR DIGEST: starts one more discarding drive, asking for
# DIGEST (crc32c, md5 or none; the first drive asks for crc32c), once bench_discarding_drive has
# run; prints its address. It goes when the script exits.
bench_another_discarding_drive() {
    local ports="$BENCH_WORK/drive-$2.port"
    "$PWD/$1/bench/discard_drive" "$2" >"$ports" 2>>"$BENCH_WORK/drive.log" &
    echo $! >"$BENCH_WORK/drive-$2.pid"
    until [ -s "$ports" ]; do sleep 0.05; done
    echo "http://127.0.0.1:$(head -n 1 "$ports")"
}

# bench_measure CASE RUN TOOL COMMAND...: runs COMMAND under /usr/bin/time and keeps its wall
# time, CPU time (user + system) and peak resident memory as one row. Stops the script when the
# command fails.
bench_measure() {
    local set=$1 run=$2 tool=$3
    shift 3
    BENCH_ROWS=${BENCH_ROWS:-$BENCH_WORK/rows.tsv}
    if ! /usr/bin/time -f '%e %U %S %M' -o "$BENCH_WORK/time" "$@" \
        >"$BENCH_WORK/out" 2>"$BENCH_WORK/err"; then
        echo "failed: $*" >&2
        cat "$BENCH_WORK/err" >&2
        exit 1
    fi
    local wall user sys kib
    read -r wall user sys kib <"$BENCH_WORK/time"
    awk -v c="$set" -v r="$run" -v t="$tool" -v w="$wall" -v u="$user" -v s="$sys" -v k="$kib" \
        'BEGIN { printf "%s\t%s\t%s\t%s\t%.2f\t%.1f\n", c, r, t, w, u + s, k / 1024 }' \
        >>"$BENCH_ROWS"
    printf '  %-14s run %s  %-12s %7.2f s wall %7.2f s cpu %8.1f MiB\n' "$set" "$run" "$tool" \
        "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" \
        "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" >&2
}

# bench_report REFERENCE...: one line per case and tool with the range over the runs of its wall
# time, CPU time and peak memory, and of the ratios of its wall and CPU time to each REFERENCE
# tool's in the same run (a ratio below 1 means faster or leaner than the reference).
bench_report() {
    awk -F '\t' -v refs="$*" '
        function range(lo, hi, digits) {
            return lo == hi ? sprintf("%." digits "f", lo) \
                            : sprintf("%." digits "f-%." digits "f", lo, hi)
        }
        function widen(key, value) {
            if (!(key in lo) || value < lo[key]) lo[key] = value
            if (!(key in hi) || value > hi[key]) hi[key] = value
        }
        {
            if (!($1 in seenCase)) { seenCase[$1] = 1; cases[++ncases] = $1 }
            if (!(($1, $3) in seenTool)) { seenTool[$1, $3] = 1; tools[$1, ++ntools[$1]] = $3 }
            wall[$1, $2, $3] = $4; cpu[$1, $2, $3] = $5; runs[$1, $2] = 1
            widen("w" SUBSEP $1 SUBSEP $3, $4)
            widen("c" SUBSEP $1 SUBSEP $3, $5)
            widen("m" SUBSEP $1 SUBSEP $3, $6)
        }
        END {
            nrefs = split(refs, ref, " ")
            printf "%-14s %-12s %-13s %-13s %-15s", "case", "tool", "wall s", "CPU s", "peak MiB"
            for (i = 1; i <= nrefs; i++) printf " %-13s %-13s", "wall/" ref[i], "CPU/" ref[i]
            printf "\n"
            for (ci = 1; ci <= ncases; ci++) {
                c = cases[ci]
                for (ti = 1; ti <= ntools[c]; ti++) {
                    t = tools[c, ti]
                    printf "%-14s %-12s %-13s %-13s %-15s", c, t,
                        range(lo["w", c, t], hi["w", c, t], 2),
                        range(lo["c", c, t], hi["c", c, t], 2),
                        range(lo["m", c, t], hi["m", c, t], 1)
                    for (i = 1; i <= nrefs; i++) {
                        delete rlo; delete rhi
                        for (key in runs) {
                            split(key, part, SUBSEP)
                            if (part[1] != c || !((c, part[2], ref[i]) in wall)) continue
                            if (wall[c, part[2], ref[i]] > 0) {
                                v = wall[c, part[2], t] / wall[c, part[2], ref[i]]
                                if (!("w" in rlo) || v < rlo["w"]) rlo["w"] = v
                                if (!("w" in rhi) || v > rhi["w"]) rhi["w"] = v
                            }
                            if (cpu[c, part[2], ref[i]] > 0) {
                                v = cpu[c, part[2], t] / cpu[c, part[2], ref[i]]
                                if (!("c" in rlo) || v < rlo["c"]) rlo["c"] = v
                                if (!("c" in rhi) || v > rhi["c"]) rhi["c"] = v
                            }
                        }
                        printf " %-13s %-13s", ("w" in rlo) ? range(rlo["w"], rhi["w"], 2) : "-",
                            ("c" in rlo) ? range(rlo["c"], rhi["c"], 2) : "-"
                    }
                    printf "\n"
                }
            }
        }' "$BENCH_ROWS"
}
