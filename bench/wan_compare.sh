#!/usr/bin/env bash
# Uploads over a wide-area link made on loopback by bench/shaping_proxy (a delay per direction,
# one shared bandwidth cap per direction, a round trip per new connection), three runs each, at
# 50 ms / 200 Mbit/s and at 150 ms / 50 Mbit/s (round trip / each direction):
#
#   Ceph         `vezo upload` through `vezo-drive --store s3` beside the AWS CLI
#                (`aws s3 cp --recursive`) and rclone (`rclone copy`) straight to the bucket.
#                Everything crosses the link: vezo's requests to the drive, the drive's own
#                calls to the store, and every tool's transfers to the store.
#   local drive  `vezo upload` to `vezo-drive` with its local store, beside curl sending the
#                same requests: the signing request, the PUTs (4 at once, as vezo sends 4
#                files at once), one link request; for large files the starts, the 8 MiB
#                parts (24 at once: 4 files of 6 parts) and the completions.
#   TLS          the local drive once more behind nginx with HTTPS as the README sets it up,
#                so that connection and TLS-session reuse count: one run per link.
#
# Sets: 200 x 16 KiB and 4 x 32 MiB. Prints wall time, CPU time and peak memory per set and
# tool, with the ratios to the others in the same run, and the link's own limit for the large
# set (its bytes at the link's rate).
#
#   bench/wan_compare.sh BUILD_DIR
#
# BUILD_DIR holds a build made with -DVEZO_BUILD_BENCH=ON (vezo, vezo-drive, shaping_proxy),
# Release for figures that mean anything. The TLS part runs as root (it mounts a certificate
# bundle in a namespace of its own; the system's files stay as they are). Environment: RUNS (default 3); LINKS, the links to
# measure as RTT_MS:MBIT pairs (default "50:200 150:50"); SKIP_CEPH=1, SKIP_TLS=1; BENCH_LOGS, a
# folder to keep the drives' request logs in.
# Needs the Debian packages awscli, rclone, nginx, curl and jq (none of them used by the program
# or its tests), besides the cluster's packages from scripts/setup.sh. About 1 GiB of memory for
# the cluster and 300 MiB of scratch disk.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/measure.sh disable=SC1091
. "$root/bench/measure.sh"
# shellcheck source=bench/tls_proxy.sh disable=SC1091
. "$root/bench/tls_proxy.sh"
runs=${RUNS:-3}
links=${LINKS:-"50:200 150:50"}
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
vezo=$build/cli/vezo
drive=$build/drive/vezo-drive
proxy=$build/bench/shaping_proxy
aws=/usr/bin/aws
for tool in "$vezo" "$drive" "$proxy" /usr/bin/time /usr/bin/curl /usr/bin/jq; do
    [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done
[ "${SKIP_CEPH:-}" = 1 ] || for tool in "$aws" /usr/bin/rclone; do
    [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done
[ "${SKIP_TLS:-}" = 1 ] || [ -x /usr/sbin/nginx ] || { echo "missing: nginx" >&2; exit 1; }

work=$(mktemp -d /tmp/vezo-wan-bench.XXXXXX)
BENCH_WORK=$work
pids=()
cleanup() {
    # The drives' request logs (one line per request with its time) are the run's profile.
    [ -n "${BENCH_LOGS:-}" ] && mkdir -p "$BENCH_LOGS" && cp "$work"/*.log "$BENCH_LOGS"/
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
    [ -d "$work/ceph" ] && bash "$root/scripts/ceph-cluster.sh" stop "$work/ceph"
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# start_proxy HOST PORT RTT MBIT [LISTEN_PORT]: a shaping proxy in front of HOST:PORT; sets
# $proxy_port and $proxy_pid.
start_proxy() {
    coproc PROXY { exec "$proxy" "$1" "$2" "$3" "$4" "$4" ${5:+"$5"}; }
    proxy_pid=$PROXY_PID
    pids+=("$proxy_pid")
    read -r proxy_port <&"${PROXY[0]}"
}

# start_drive NAME PUBLIC_URL PORT ARGS...: vezo-drive on 127.0.0.1:PORT, signing addresses for
# PUBLIC_URL; waits until it answers.
password=$(head -c 18 /dev/urandom | base64)
start_drive() {
    local name=$1 public=$2 port=$3
    shift 3
    VEZO_DRIVE_PASSWORD=$password "$drive" --listen "127.0.0.1:$port" --data "$work/$name" \
        --public-url "$public" "$@" 2>"$work/$name.log" &
    pids+=($!)
    drive_pid=$!
    for _ in $(seq 1 100); do
        curl -fsS -o /dev/null "http://127.0.0.1:$port/api/me" 2>/dev/null && return
        sleep 0.1
    done
    echo "the drive $name did not start" >&2
    exit 1
}

# vezo signed in to the drive at DRIVE_URL, with a private state folder per drive.
vezo_login() {
    export XDG_DATA_HOME=$work/xdg-$1/data XDG_CONFIG_HOME=$work/xdg-$1/config
    export XDG_STATE_HOME=$work/xdg-$1/state
    printf '%s\n' "$password" | "$vezo" login --password-stdin >/dev/null
    cookies=$XDG_DATA_HOME/nubela-vezo/cookies.txt
}

echo "making the files…" >&2
mkdir -p "$work/files/small" "$work/files/large"
for i in $(seq -w 1 200); do head -c 16384 /dev/urandom >"$work/files/small/f$i.bin"; done
for i in 1 2 3 4; do head -c 32M /dev/urandom >"$work/files/large/f$i.bin"; done
part=$((8 * 1024 * 1024))
mkdir -p "$work/files/large-parts"
for file in "$work/files/large"/*; do
    split --bytes="$part" --suffix-length=1 --numeric-suffixes=1 "$file" \
        "$work/files/large-parts/$(basename "$file")."
done
label_of() { [ "$1" = small ] && echo "200 x 16 KiB" || echo "4 x 32 MiB"; }

# json_request URL BODY OUTPUT: one JSON POST of a curl config, with the session cookie.
json_request() {
    printf 'url = "%s"\ndata = "@%s"\noutput = "%s"\nheader = "Content-Type: application/json"\n' \
        "$1" "$2" "$3"
    printf 'cookie = "%s"\nhttp1.1\nfail\nnext\n' "$cookies"
}

# curl_upload ORIGIN SET PREFIX: the requests vezo sends for the set, sent with curl.
curl_upload() {
    local origin=$1 set=$2 prefix=$3 dir=$work/files/$2 out=$work/curl
    # HTTP/1.1 as vezo speaks it, for every transfer (after "next" in a config too): with HTTP/2
    # (curl's default over TLS) libcurl's uploads are bound by its CPU, not by the link.
    local -a curl=(curl --http1.1 --silent --show-error --fail --no-progress-meter -b "$cookies")
    rm -rf "$out" && mkdir -p "$out"
    if [ "$set" = small ]; then
        (cd "$dir" && ls) | jq -R . | jq -s --arg prefix "$prefix" \
            '{prefix: $prefix, files: map({name: ., contentType: "application/octet-stream"})}' \
            >"$out/sign.json"
        "${curl[@]}" -H 'Content-Type: application/json' --data @"$out/sign.json" \
            "$origin/api/upload-urls" >"$out/signed.json"
        jq -r --arg dir "$dir" '.files[] | "upload-file = \"\($dir)/\(.key | split("/") | last)\"",
            "url = \"\(.url)\"", "header = \"Content-Type: \(.contentType)\"",
            "output = \"/dev/null\"", "http1.1", "fail", "next"' "$out/signed.json" \
            >"$out/puts.cfg"
        sed -i '$d' "$out/puts.cfg"  # the last "next" would start an empty transfer
        "${curl[@]}" --parallel --parallel-max 4 --config "$out/puts.cfg"
        jq '{keys: [.files[].key], days: 7, inline: true}' "$out/signed.json" >"$out/links.json"
    else
        local -a files
        mapfile -t files < <(cd "$dir" && ls)
        for name in "${files[@]}"; do
            jq -n --arg prefix "$prefix" --arg name "$name" \
                '{prefix: $prefix, name: $name, parts: 4, contentType: "application/octet-stream"}' \
                >"$out/start-$name.json"
            json_request "$origin/api/multipart/start" "$out/start-$name.json" \
                "$out/started-$name.json" >>"$out/starts.cfg"
        done
        sed -i '$d' "$out/starts.cfg"
        "${curl[@]}" --parallel --config "$out/starts.cfg"
        for name in "${files[@]}"; do
            jq -r --arg parts "$work/files/large-parts/$name" '.urls | to_entries[] |
                "upload-file = \"\($parts).\(.key + 1)\"", "url = \"\(.value)\"",
                "output = \"/dev/null\"", "write-out = \"\(.key + 1) %header{etag}\\n\"",
                "http1.1", "fail", "next"' \
                "$out/started-$name.json" >"$out/parts-$name.cfg"
        done
        # One curl per file, as each of vezo's files sends its own parts; 6 at once each.
        for name in "${files[@]}"; do
            sed -i '$d' "$out/parts-$name.cfg"
            "${curl[@]}" --parallel --parallel-max 6 --config "$out/parts-$name.cfg" \
                >"$out/etags-$name" &
        done
        wait
        for name in "${files[@]}"; do
            jq -R 'split(" ") | {partNumber: (.[0] | tonumber), etag: .[1]}' "$out/etags-$name" |
                jq -s --slurpfile started "$out/started-$name.json" \
                    '{key: $started[0].key, uploadId: $started[0].uploadId,
                      parts: sort_by(.partNumber)}' >"$out/complete-$name.json"
            json_request "$origin/api/multipart/complete" "$out/complete-$name.json" /dev/null \
                >>"$out/completes.cfg"
        done
        sed -i '$d' "$out/completes.cfg"
        "${curl[@]}" --parallel --config "$out/completes.cfg"
        jq -s '{keys: map(.key), days: 7, inline: true}' "$out"/started-*.json >"$out/links.json"
    fi
    "${curl[@]}" -H 'Content-Type: application/json' --data @"$out/links.json" \
        "$origin/api/links" >/dev/null
}
export -f curl_upload json_request
export work

# Runs vezo and curl against the drive at ORIGIN: measure_local CASE RUN ORIGIN NAME, with
# $trusting (a command prefix) in front of both.
trusting=()
measure_local() {
    local case_label=$1 run=$2 origin=$3 name=$4
    for set in small large; do
        cp -al "$work/files/$set" "$work/files/$set-$name-$run"
        DRIVE_URL=$origin/ bench_measure "$(label_of "$set") $case_label" "$run" vezo \
            "${trusting[@]}" "$vezo" upload "$work/files/$set-$name-$run"
        cookies=$cookies bench_measure "$(label_of "$set") $case_label" "$run" curl \
            "${trusting[@]}" bash -c 'curl_upload "$@"' curl "$origin" "$set" "curl-$name-$run/"
    done
}

if [ "${SKIP_CEPH:-}" != 1 ]; then
    echo "starting the cluster…" >&2
    bash "$root/scripts/ceph-cluster.sh" start "$work/ceph" >/dev/null
    set -a
    # shellcheck disable=SC1091
    . "$work/ceph/env"
    set +a
    store_host=${S3_ENDPOINT#http://}
    unset AWS_CA_BUNDLE
    export AWS_CONFIG_FILE=$work/aws-config AWS_DEFAULT_REGION=$S3_REGION
    printf '[default]\ns3 =\n    addressing_style = path\n' >"$AWS_CONFIG_FILE"
    export RCLONE_CONFIG=/dev/null RCLONE_CONFIG_CEPH_TYPE=s3 RCLONE_CONFIG_CEPH_PROVIDER=Ceph
    export RCLONE_CONFIG_CEPH_REGION=$S3_REGION RCLONE_CONFIG_CEPH_FORCE_PATH_STYLE=true
    export RCLONE_CONFIG_CEPH_ACCESS_KEY_ID=$AWS_ACCESS_KEY_ID
    export RCLONE_CONFIG_CEPH_SECRET_ACCESS_KEY=$AWS_SECRET_ACCESS_KEY
    peers="vezo-wan-peers"
    "$aws" --endpoint-url "$S3_ENDPOINT" s3 mb "s3://$peers" >/dev/null
fi

for link in $links; do
    rtt=${link%%:*} mbit=${link##*:}
    name=${rtt}ms-${mbit}mbit
    label="${rtt} ms/${mbit} Mbit"
    limit=$(awk -v m="$mbit" 'BEGIN { printf "%.2f", 128 * 1048576 * 8 / (m * 1e6) }')
    echo "link $label: 4 x 32 MiB take at least $limit s on it" >&2

    if [ "${SKIP_CEPH:-}" != 1 ]; then
        start_proxy "${store_host%:*}" "${store_host#*:}" "$rtt" "$mbit"
        store=http://127.0.0.1:$proxy_port
        drive_port=$(free_port)
        public_port=$(free_port)
        start_drive "s3-$name" "http://127.0.0.1:$public_port/" "$drive_port" --store s3 \
            --s3-endpoint "$store" --s3-bucket "$S3_BUCKET" --s3-region "$S3_REGION" --s3-path-style
        start_proxy 127.0.0.1 "$drive_port" "$rtt" "$mbit" "$public_port"
        export DRIVE_URL=http://127.0.0.1:$proxy_port/
        vezo_login "s3-$name"
        export RCLONE_CONFIG_CEPH_ENDPOINT=$store
        for run in $(seq 1 "$runs"); do
            for set in small large; do
                case_label="$(label_of "$set") $label, Ceph"
                cp -al "$work/files/$set" "$work/files/$set-s3-$name-$run"
                bench_measure "$case_label" "$run" vezo "$vezo" upload \
                    "$work/files/$set-s3-$name-$run"
                bench_measure "$case_label" "$run" aws "$aws" --endpoint-url "$store" s3 cp \
                    --recursive --only-show-errors "$work/files/$set" \
                    "s3://$peers/aws/$name/$set-$run/"
                bench_measure "$case_label" "$run" rclone rclone copy "$work/files/$set" \
                    "ceph:$peers/rclone/$name/$set-$run"
            done
        done
    fi

    # The local drive, its public address the proxy's, so its signed addresses cross the link.
    drive_port=$(free_port)
    public_port=$(free_port)
    start_drive "local-$name" "http://127.0.0.1:$public_port/" "$drive_port"
    start_proxy 127.0.0.1 "$drive_port" "$rtt" "$mbit" "$public_port"
    export DRIVE_URL=http://127.0.0.1:$proxy_port/
    vezo_login "local-$name"
    for run in $(seq 1 "$runs"); do
        measure_local "$label, local" "$run" "http://127.0.0.1:$proxy_port" "local-$name-$run"
    done

    if [ "${SKIP_TLS:-}" != 1 ]; then
        # nginx with HTTPS in front of the same drive, and the link in front of nginx.
        tls_port=$(free_port)
        [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" && sleep 0.5
        bench_nginx "$work" "$tls_port" "$drive_port"
        kill "$proxy_pid" 2>/dev/null || true
        start_proxy 127.0.0.1 "$tls_port" "$rtt" "$mbit" "$public_port"
        # The drive's public address is https on the proxy's port, which now leads to nginx.
        kill "$drive_pid" 2>/dev/null || true
        wait "$drive_pid" 2>/dev/null || true
        start_drive "local-$name" "https://127.0.0.1:$proxy_port/" "$drive_port"
        # Both tools trust the certificate as a system one, in a mount namespace of their own
        # where the system's bundle holds it too.
        cat /etc/ssl/certs/ca-certificates.crt "$work/tls.crt" >"$work/bundle.crt"
        trusting=(unshare -m bash -c 'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt &&
            exec "$@"' "$work/bundle.crt")
        export DRIVE_URL=https://127.0.0.1:$proxy_port/
        export XDG_DATA_HOME=$work/xdg-tls-$name/data XDG_CONFIG_HOME=$work/xdg-tls-$name/config
        export XDG_STATE_HOME=$work/xdg-tls-$name/state
        printf '%s\n' "$password" | "${trusting[@]}" "$vezo" login --password-stdin >/dev/null
        cookies=$XDG_DATA_HOME/nubela-vezo/cookies.txt
        measure_local "$label, TLS" 1 "https://127.0.0.1:$proxy_port" "tls-$name"
        trusting=()
    fi
done

echo
echo "Over the shaped link, $runs runs (ranges over the runs; ratios taken within each run):"
bench_report rclone aws curl
echo "the link's own limit for 4 x 32 MiB: 128 MiB at its rate (5.37 s at 200 Mbit/s, 21.47 s at 50)"
