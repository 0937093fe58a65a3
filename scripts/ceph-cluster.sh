#!/usr/bin/env bash
# A throwaway single-node Ceph cluster with an S3 gateway on 127.0.0.1, for trying vezo-drive's
# S3 store and for its tests. Everything lives under one folder; no systemd, no manager.
#
#   scripts/ceph-cluster.sh start DIR [PORT]   starts the cluster, prints shell variables
#                                              (S3_ENDPOINT, S3_BUCKET, AWS_ACCESS_KEY_ID, ...)
#   scripts/ceph-cluster.sh stop DIR           kills the daemons and removes DIR
#
# The object store is memstore: data lives in memory and is gone when the daemons stop.
set -euo pipefail

die() { echo "ceph-cluster: $*" >&2; exit 1; }

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
    local seconds=$1; shift
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.5
    done
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

start() {
    local dir=$1 port=${2:-$(free_port)} mon_port
    # The monitor's port is chosen like the gateway's, so clusters of several checkouts can run at once.
    mon_port=$(free_port)
    command -v ceph-mon >/dev/null || die "ceph-mon is missing: apt-get install --no-install-recommends ceph-mon ceph-osd radosgw ceph-common"
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    mkdir -p "$dir"/{run,log,mon,osd}
    local conf=$dir/ceph.conf fsid
    fsid=$(cat /proc/sys/kernel/random/uuid)
    cat > "$conf" <<CONF
[global]
fsid = $fsid
mon host = v2:127.0.0.1:$mon_port
mon initial members = a
auth cluster required = none
auth service required = none
auth client required = none
ms mon client mode = crc
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
osd objectstore = memstore
memstore device bytes = 4294967296
mon allow pool delete = true
mon warn on pool no redundancy = false
run dir = $dir/run
pid file = $dir/run/\$name.pid
admin socket = $dir/run/\$name.asok
log file = $dir/log/\$name.log
mon data = $dir/mon/\$name
osd data = $dir/osd/\$name
[client.rgw.gw]
rgw frontends = beast endpoint=127.0.0.1:$port tcp_nodelay=1
rgw dns name = 127.0.0.1
CONF
    echo "$port" > "$dir/rgw.port"

    monmaptool --create --addv a "[v2:127.0.0.1:$mon_port]" --fsid "$fsid" "$dir/monmap" >/dev/null
    ceph-mon -c "$conf" --mkfs -i a --monmap "$dir/monmap" >/dev/null 2>&1 || die "ceph-mon --mkfs failed"
    ceph-mon -c "$conf" -i a 2>>"$dir/log/start.log" || die "ceph-mon did not start"
    wait_for 30 ceph -c "$conf" --connect-timeout 5 mon stat || die "the monitor did not answer"

    local id
    id=$(ceph -c "$conf" osd create) || die "osd create failed"
    mkdir -p "$dir/osd/osd.$id"
    ceph-osd -c "$conf" -i "$id" --mkfs >/dev/null 2>&1 || die "ceph-osd --mkfs failed"
    ceph-osd -c "$conf" -i "$id" 2>>"$dir/log/start.log" || die "ceph-osd did not start"
    wait_for 60 bash -c "ceph -c '$conf' osd dump | grep -q '^osd.$id up'" || die "the OSD did not come up"

    # The gateway makes the pool of multipart uploads' records on the first upload it starts,
    # which holds that upload (and those beside it) for about two monitor ticks, 1.7 s: made
    # here, no upload pays it, and a measurement's first run is not slower than the others.
    ceph -c "$conf" osd pool create default.rgw.buckets.non-ec >/dev/null 2>&1 \
        || die "could not create the pool of multipart uploads"
    ceph -c "$conf" osd pool application enable default.rgw.buckets.non-ec rgw >/dev/null 2>&1 \
        || die "could not give the pool of multipart uploads to the gateway"

    # radosgw ignores the auth settings of the file, and without these it retries for ever.
    radosgw -c "$conf" -n client.rgw.gw --auth-client-required none --ms-mon-client-mode crc \
        2>>"$dir/log/start.log" || die "radosgw did not start"
    wait_for 60 curl -fsS -o /dev/null "http://127.0.0.1:$port/" || die "radosgw did not answer on port $port"

    local access secret
    access=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
    secret=$(head -c 30 /dev/urandom | base64 | tr -d '/+=\n')
    radosgw-admin -c "$conf" -n client.rgw.gw user create --uid vezo --display-name vezo \
        --access-key "$access" --secret "$secret" >/dev/null 2>&1 || die "radosgw-admin user create failed"
    local bucket=vezo-test
    local empty=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
    wait_for 30 curl -fsS -X PUT --aws-sigv4 "aws:amz:us-east-1:s3" -u "$access:$secret" \
        -H "x-amz-content-sha256: $empty" "http://127.0.0.1:$port/$bucket" \
        || die "could not create the bucket"
    # The drive's links name object versions, so its bucket keeps them.
    local versioning='<VersioningConfiguration xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Status>Enabled</Status></VersioningConfiguration>'
    curl -fsS -X PUT --aws-sigv4 "aws:amz:us-east-1:s3" -u "$access:$secret" \
        -H "x-amz-content-sha256: $(printf %s "$versioning" | sha256sum | cut -d' ' -f1)" \
        --data-binary "$versioning" "http://127.0.0.1:$port/$bucket?versioning=" \
        || die "could not turn on versioning for the bucket"
    # The drive's web page, served on 127.0.0.1 at any port, sends uploads to the bucket itself.
    local cors='<CORSConfiguration><CORSRule><AllowedOrigin>http://127.0.0.1:*</AllowedOrigin><AllowedMethod>PUT</AllowedMethod><AllowedHeader>content-type</AllowedHeader><AllowedHeader>content-md5</AllowedHeader><ExposeHeader>ETag</ExposeHeader><MaxAgeSeconds>3600</MaxAgeSeconds></CORSRule></CORSConfiguration>'
    curl -fsS -X PUT --aws-sigv4 "aws:amz:us-east-1:s3" -u "$access:$secret" \
        -H "x-amz-content-sha256: $(printf %s "$cors" | sha256sum | cut -d' ' -f1)" \
        -H "Content-MD5: $(printf %s "$cors" | openssl dgst -md5 -binary | base64)" \
        --data-binary "$cors" "http://127.0.0.1:$port/$bucket?cors=" \
        || die "could not let the web page upload to the bucket"

    cat > "$dir/env" <<ENV
S3_ENDPOINT=http://127.0.0.1:$port
S3_BUCKET=$bucket
S3_REGION=us-east-1
AWS_ACCESS_KEY_ID=$access
AWS_SECRET_ACCESS_KEY=$secret
ENV
    chmod 600 "$dir/env"
    cat "$dir/env"
}

stop() {
    local dir=$1
    [ -d "$dir" ] || return 0
    # SIGKILL: on SIGTERM memstore first writes its whole contents out, which takes long.
    for pid in "$dir"/run/*.pid; do
        [ -f "$pid" ] && kill -9 "$(cat "$pid")" 2>/dev/null || true
    done
    rm -rf "$dir"
}

case "${1:-}" in
    start) [ $# -ge 2 ] || die "usage: $0 start DIR [PORT]"; start "$2" "${3:-}" ;;
    stop) [ $# -eq 2 ] || die "usage: $0 stop DIR"; stop "$2" ;;
    *) die "usage: $0 start DIR [PORT] | stop DIR" ;;
esac
