#!/usr/bin/env bash
# Uploads the same files to one throwaway Ceph cluster three ways, side by side, three runs each:
# `vezo upload` through `vezo-drive --store s3`, the AWS CLI (`aws s3 cp --recursive`) and rclone
# (`rclone copy`), the last two straight to the bucket. Every tool runs with its default settings,
# and every run into a folder of its own. Sets: 8 x 64 MiB and 1000 x 4 KiB. Prints, per set and
# tool, wall time, CPU time (user + system) and peak memory, and the ratios of wall and CPU time
# to rclone's and the AWS CLI's in the same run. The small files go a fourth way too: rclone into
# a bucket that keeps versions, as the drive's must ("rclone-vers", a reference of its own).
#
#   bench/s3_compare.sh BUILD_DIR
#
# BUILD_DIR holds a build with vezo and vezo-drive. Environment: RUNS (default 3); VEZO_BEFORE,
# the path of another vezo (an older build) to run beside the others as "vezo-before". Needs the
# Debian packages awscli and rclone (used only here) and the cluster's packages
# (scripts/setup.sh). Uses ~2 GiB of memory for the cluster's in-memory store (which holds at
# most 4 GiB: RUNS up to 6) and ~600 MiB of scratch disk.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/measure.sh
. "$root/bench/measure.sh"
runs=${RUNS:-3}
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
vezo=$build/cli/vezo
drive=$build/drive/vezo-drive
aws=/usr/bin/aws  # the Debian package, whatever else is on PATH
for tool in "$vezo" "$drive" "$aws" /usr/bin/rclone /usr/bin/time; do
    [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vezo-s3-bench.XXXXXX)
BENCH_WORK=$work
drive_pid=""
cleanup() {
    [ -n "$drive_pid" ] && kill "$drive_pid" 2>/dev/null && wait "$drive_pid" 2>/dev/null
    bash "$root/scripts/ceph-cluster.sh" stop "$work/ceph"
    rm -rf "$work"
}
trap cleanup EXIT

echo "starting the cluster…" >&2
bash "$root/scripts/ceph-cluster.sh" start "$work/ceph" >/dev/null
set -a
# shellcheck disable=SC1091
. "$work/ceph/env"
set +a

echo "making the files…" >&2
mkdir -p "$work/files/big" "$work/files/small"
for i in $(seq 1 8); do head -c 64M /dev/urandom >"$work/files/big/file$i.bin"; done
for i in $(seq 1 1000); do head -c 4096 /dev/urandom >"$work/files/small/file$i.bin"; done

# vezo-drive on the bucket, and vezo signed in to it with a private state folder.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
password=$(head -c 18 /dev/urandom | base64)
VEZO_DRIVE_PASSWORD=$password "$drive" --listen "127.0.0.1:$port" --data "$work/drive" \
    --store s3 --s3-endpoint "$S3_ENDPOINT" --s3-bucket "$S3_BUCKET" --s3-region "$S3_REGION" \
    --s3-path-style 2>"$work/drive.log" &
drive_pid=$!
for _ in $(seq 1 100); do
    curl -fsS -o /dev/null "http://127.0.0.1:$port/api/me" 2>/dev/null && break
    sleep 0.1
done
export DRIVE_URL=http://127.0.0.1:$port/
export XDG_DATA_HOME=$work/xdg/data XDG_CONFIG_HOME=$work/xdg/config XDG_STATE_HOME=$work/xdg/state
printf '%s\n' "$password" | "$vezo" login --password-stdin >/dev/null

# The AWS CLI and rclone read the same credentials from the environment. The cluster speaks
# plain HTTP, and rclone refuses to start when a CA bundle is named for the AWS SDK.
unset AWS_CA_BUNDLE
export AWS_CONFIG_FILE=$work/aws-config AWS_DEFAULT_REGION=$S3_REGION
printf '[default]\ns3 =\n    addressing_style = path\n' >"$AWS_CONFIG_FILE"
export RCLONE_CONFIG=/dev/null
export RCLONE_CONFIG_CEPH_TYPE=s3 RCLONE_CONFIG_CEPH_PROVIDER=Ceph
export RCLONE_CONFIG_CEPH_ENDPOINT=$S3_ENDPOINT RCLONE_CONFIG_CEPH_REGION=$S3_REGION
export RCLONE_CONFIG_CEPH_ACCESS_KEY_ID=$AWS_ACCESS_KEY_ID
export RCLONE_CONFIG_CEPH_SECRET_ACCESS_KEY=$AWS_SECRET_ACCESS_KEY
export RCLONE_CONFIG_CEPH_FORCE_PATH_STYLE=true

# The drive's bucket keeps every version of what is deleted, so the other tools upload into a
# bucket of their own that keeps none, which can be emptied between sets.
peers=vezo-bench-peers
"$aws" --endpoint-url "$S3_ENDPOINT" s3 mb "s3://$peers" >/dev/null
# The drive needs its bucket to keep versions, and a PUT into such a bucket costs the gateway
# about twice what it costs in one that keeps none (1000 x 4 KiB, four at once, with curl alone:
# 0.9-1.0 s against 0.4 s). rclone uploads the small files into one more bucket, which keeps
# them as the drive's does, as "rclone-vers": the floor vezo's small files are held to.
# Never emptied: it holds 4 MiB a run.
versions=vezo-bench-versions
"$aws" --endpoint-url "$S3_ENDPOINT" s3 mb "s3://$versions" >/dev/null
"$aws" --endpoint-url "$S3_ENDPOINT" s3api put-bucket-versioning --bucket "$versions" \
    --versioning-configuration Status=Enabled

drive_peak() { awk '/VmHWM/ {print $2}' "/proc/$drive_pid/status"; }

# Each run uploads a folder of its own (hard links to the same files), so that no tool finds the
# names taken or the files already there.
for run in $(seq 1 "$runs"); do
    for set in big small; do
        label=$([ "$set" = big ] && echo "8 x 64 MiB" || echo "1000 x 4 KiB")
        cp -al "$work/files/$set" "$work/files/$set-$run"
        bench_measure "$label" "$run" vezo "$vezo" upload "$work/files/$set-$run"
        if [ -n "${VEZO_BEFORE:-}" ]; then
            cp -al "$work/files/$set" "$work/files/$set-$run-before"
            bench_measure "$label" "$run" vezo-before "$VEZO_BEFORE" upload \
                "$work/files/$set-$run-before"
        fi
        bench_measure "$label" "$run" aws "$aws" --endpoint-url "$S3_ENDPOINT" s3 cp --recursive \
            --only-show-errors "$work/files/$set" "s3://$peers/aws/$set-$run/"
        bench_measure "$label" "$run" rclone rclone copy "$work/files/$set" \
            "ceph:$peers/rclone/$set-$run"
        if [ "$set" = small ]; then
            bench_measure "$label" "$run" rclone-vers rclone copy "$work/files/$set" \
                "ceph:$versions/rclone/$set-$run"
        fi
        # The cluster keeps objects in memory, 4 GiB at most: empty the other tools' bucket
        # between sets, and have the gateway free the deleted data now rather than hours later.
        # vezo's files stay, about 1.5 GiB over three runs.
        "$aws" --endpoint-url "$S3_ENDPOINT" s3 rm --recursive --only-show-errors \
            "s3://$peers/" >/dev/null
        radosgw-admin -c "$work/ceph/ceph.conf" -n client.rgw.gw gc process --include-all \
            >/dev/null 2>&1
    done
done

echo
echo "Ceph RGW, $runs runs (ranges over the runs; ratios taken within each run):"
bench_report rclone rclone-vers aws
printf 'vezo-drive peak memory over every run: %.1f MiB\n' "$(drive_peak | awk '{print $1 / 1024}')"
