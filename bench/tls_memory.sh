#!/usr/bin/env bash
# Peak memory and wall time of `vezo upload` of 4 x 32 MiB through nginx with HTTPS, on
# loopback: vezo-drive on 127.0.0.1 behind nginx as packaging/nginx-site.conf sets it up (a
# self-signed certificate for 127.0.0.1, TLS 1.2 and 1.3, request bodies streamed). Each upload
# sends its 16 parts of 8 MiB at once (4 files at a time, up to 6 parts each), each on a TLS
# connection of its own. vezo verifies the certificate as usual: it trusts it as a system one, in
# a mount namespace of its own where the system's bundle holds it too (the system's files stay
# as they are), so it reads every system authority as it would for a real drive.
#
# Prints every run and the median over the runs of wall time and of peak resident memory (GNU
# time's maximum RSS).
#
#   bench/tls_memory.sh
#
# Runs as root (for the mount namespace). Environment:
#   BUILD_DIR    where vezo and vezo-drive are built optimised (default build/release)
#   RUNS         runs of each build (default 3)
#   VEZO_BEFORE  the path of another vezo (an older build), measured in the same runs as
#                "vezo-before", every other run first
#   LINK         RTT_MS:MBIT, to reach nginx over a wide-area link made by bench/shaping_proxy
#                (50:200 is 50 ms round trip and 200 Mbit/s each way): the connections then stay
#                open longer, all together
#   HEAPTRACK    FILE, to also record one upload under heaptrack into FILE.zst and print its peak
#                heap and the part of it that held parsed certificate bundles
# Needs the Debian packages nginx and openssl (and heaptrack for HEAPTRACK), and about 300 MiB of
# scratch disk.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=bench/tls_proxy.sh
. bench/tls_proxy.sh

build=${BUILD_DIR:-build/release}
runs=${RUNS:-3}
[ "$(id -u)" -eq 0 ] || { echo "run as root (the certificate is trusted in a mount namespace)" >&2; exit 1; }
needed=(/usr/sbin/nginx /usr/bin/openssl /usr/bin/time /usr/bin/curl /usr/bin/unshare)
[ -n "${HEAPTRACK:-}" ] && needed+=(/usr/bin/heaptrack /usr/bin/heaptrack_print)
for tool in "${needed[@]}"; do
    [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done
options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DVEZO_BUILD_TESTS=OFF -DVEZO_BUILD_DESKTOP=OFF)
targets=(vezo vezo-drive)
if [ -n "${LINK:-}" ]; then
    options+=(-DVEZO_BUILD_BENCH=ON)
    targets+=(shaping_proxy)
fi
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]}" >/dev/null
vezo=$root/$build/cli/vezo
drive=$root/$build/drive/vezo-drive
tools=(vezo)
[ -n "${VEZO_BEFORE:-}" ] && tools+=(vezo-before)

work=$(mktemp -d /tmp/vezo-tls-bench.XXXXXX)
drive_pid=""
proxy_pid=""
cleanup() {
    [ -n "$drive_pid" ] && kill "$drive_pid" 2>/dev/null || true
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
drive_port=$(free_port)
tls_port=$(free_port)
origin=https://127.0.0.1:$tls_port

echo "making the files…" >&2
mkdir -p "$work/files"
for i in 1 2 3 4; do head -c 32M /dev/urandom >"$work/files/f$i.bin"; done

bench_nginx "$work" "$tls_port" "$drive_port"
link_label=loopback
if [ -n "${LINK:-}" ]; then
    # The drive's public address is the link's end, which leads to nginx.
    rtt=${LINK%%:*} mbit=${LINK##*:}
    link_label="$rtt ms/$mbit Mbit"
    coproc PROXY {
        exec "$root/$build/bench/shaping_proxy" 127.0.0.1 "$tls_port" "$rtt" "$mbit" "$mbit"
    }
    proxy_pid=$PROXY_PID
    read -r public_port <&"${PROXY[0]}"
    origin=https://127.0.0.1:$public_port
fi

password=$(head -c 18 /dev/urandom | base64)
VEZO_DRIVE_PASSWORD=$password "$drive" --listen "127.0.0.1:$drive_port" --data "$work/drive" \
    --public-url "$origin/" --trusted-proxy 127.0.0.1 2>"$work/drive.log" &
drive_pid=$!

# vezo trusts the certificate as a system one: the system's bundle with it appended, mounted
# over the system's in a namespace of vezo's own.
cat /etc/ssl/certs/ca-certificates.crt "$work/tls.crt" >"$work/bundle.crt"
trusting=(unshare -m bash -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"'
    "$work/bundle.crt")
for _ in $(seq 1 100); do
    curl -fsS --cacert "$work/tls.crt" -o /dev/null "$origin/api/me" 2>/dev/null && break
    sleep 0.1
done
curl -fsS --cacert "$work/tls.crt" -o /dev/null "$origin/api/me" ||
    { echo "the drive did not answer through nginx" >&2; cat "$work/drive.log" >&2; exit 1; }

export DRIVE_URL=$origin/
export XDG_DATA_HOME=$work/xdg/data XDG_CONFIG_HOME=$work/xdg/config XDG_STATE_HOME=$work/xdg/state
printf '%s\n' "$password" | "${trusting[@]}" "$vezo" login --password-stdin >/dev/null

binary_of() { [ "$1" = vezo-before ] && echo "$VEZO_BEFORE" || echo "$vezo"; }

: >"$work/rows"
for run in $(seq 1 "$runs"); do
    # Every other run the other way round, so that neither build always goes first.
    order=("${tools[@]}")
    [ $((run % 2)) -eq 0 ] && [ ${#tools[@]} -eq 2 ] && order=("${tools[1]}" "${tools[0]}")
    for tool in "${order[@]}"; do
        cp -al "$work/files" "$work/files-$tool-$run"
        if ! /usr/bin/time -f '%e %M' -o "$work/time" "${trusting[@]}" "$(binary_of "$tool")" \
            upload "$work/files-$tool-$run" >"$work/out" 2>"$work/err"; then
            echo "failed: $tool upload" >&2
            cat "$work/err" >&2
            exit 1
        fi
        read -r wall kib <"$work/time"
        printf '%s\t%s\t%s\n' "$tool" "$wall" "$kib" >>"$work/rows"
        printf '  run %s  %-12s %6.2f s wall %7.1f MiB peak\n' "$run" "$tool" "$wall" \
            "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" >&2
    done
done

echo
echo "4 x 32 MiB through nginx + TLS, $link_label (16 parts at once, a TLS connection each), median of $runs runs:"
for tool in "${tools[@]}"; do
    wall=$(awk -v t="$tool" '$1 == t { print $2 }' "$work/rows" | sort -n |
        awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    kib=$(awk -v t="$tool" '$1 == t { print $3 }' "$work/rows" | sort -n |
        awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    printf '  %-12s %6.2f s wall %7.1f MiB peak (goal: 24 MiB)\n' "$tool" "$wall" \
        "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
done

if [ -n "${HEAPTRACK:-}" ]; then
    cp -al "$work/files" "$work/files-heaptrack"
    "${trusting[@]}" heaptrack -o "$HEAPTRACK" "$vezo" upload "$work/files-heaptrack" \
        >/dev/null 2>&1
    # The whole heap at its peak, then the part of it that held parsed certificate bundles.
    heap=$(heaptrack_print -f "$HEAPTRACK.zst" -p 0 -a 0 -T 0 2>/dev/null |
        sed -n 's/^peak heap memory consumption: //p')
    # Each line of the stacks file: the frames, then the bytes they held at the peak.
    heaptrack_print -f "$HEAPTRACK.zst" --flamegraph-cost-type peak -F "$work/stacks" \
        >/dev/null 2>&1
    bundles=$(awk '/X509_STORE_load_file_ex/ { sum += $NF }
        END { printf "%.2fM", sum / 1048576 }' "$work/stacks")
    echo "heaptrack, one upload: peak heap $heap, of which certificate bundles read $bundles"
    echo "  (heaptrack_print -f $HEAPTRACK.zst for the rest)"
fi
