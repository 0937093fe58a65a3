#!/usr/bin/env bash
# The whole job on one machine: installs what is needed, builds vezo-drive and vezo, starts the
# drive on loopback with a fresh random password in a fresh data folder, signs vezo in, uploads a
# sample folder and a file large enough for a multipart upload, prints the links, fetches every
# link back and checks its bytes against the file's (SHA-256), then stops the drive.
#
# Environment: DEMO_PORT (default 8423, the address the programs use when DRIVE_URL is unset;
# another free port is taken when it is busy), DEMO_KEEP=1 keeps the demo folder.
set -euo pipefail
cd "$(dirname "$0")/.."

ok=0
demo=""
drive_pid=""
finish() {
    if [ -n "$drive_pid" ] && kill -0 "$drive_pid" 2>/dev/null; then
        kill "$drive_pid"
        wait "$drive_pid" 2>/dev/null || true
    fi
    if [ -n "$demo" ]; then
        if [ "${DEMO_KEEP:-0}" = 1 ] || [ "$ok" != 1 ]; then
            echo "The demo's files are in $demo (the drive's log: $demo/drive.log)"
        else
            rm -rf "$demo"
        fi
    fi
    if [ "$ok" = 1 ]; then
        echo "✓ Demo succeeded: every link served exactly the bytes that were uploaded."
    else
        echo "✕ Demo failed (see the messages above)." >&2
    fi
}
trap finish EXIT

step() { printf '\n== %s\n' "$*"; }

step "Installing the packages the build needs"
bash scripts/setup.sh

step "Building vezo-drive and vezo"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVEZO_BUILD_DESKTOP=OFF -DVEZO_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo --target vezo-drive vezo -j "$(nproc)"
drive_bin="$PWD/build/demo/drive/vezo-drive"
vezo_bin="$PWD/build/demo/cli/vezo"

demo="$(mktemp -d "${TMPDIR:-/tmp}/vezo-demo-XXXXXX")"
# vezo keeps its session and recent links under the XDG folders: the demo's own, so nothing of
# the user's is touched.
export XDG_DATA_HOME="$demo/home/data" XDG_CONFIG_HOME="$demo/home/config"

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port="${DEMO_PORT:-8423}"
if ! port_free "$port"; then
    for _ in $(seq 1 50); do
        port=$((20000 + RANDOM % 40000))
        port_free "$port" && break
    done
fi
export DRIVE_URL="http://127.0.0.1:$port/"

step "Starting vezo-drive on $DRIVE_URL with a fresh password"
(umask 077 && head -c 24 /dev/urandom | base64 | tr -d '\n' >"$demo/password")
"$drive_bin" --listen "127.0.0.1:$port" --data "$demo/drive" \
    --password-file "$demo/password" 2>"$demo/drive.log" &
drive_pid=$!
for _ in $(seq 1 100); do
    curl -fsS "${DRIVE_URL}api/me" >/dev/null 2>&1 && break
    kill -0 "$drive_pid" 2>/dev/null || { cat "$demo/drive.log" >&2; exit 1; }
    sleep 0.1
done
curl -fsS "${DRIVE_URL}api/me" >/dev/null

step "Signing vezo in"
"$vezo_bin" login --password-stdin <"$demo/password"

step "Uploading a sample folder and a 25 MiB file"
files="$demo/files"
mkdir -p "$files/sample/photos/trip" "$files/sample/notes"
head -c 200000 /dev/urandom >"$files/sample/photos/trip/beach.jpg"
head -c 70000 /dev/urandom >"$files/sample/photos/sunset.png"
printf 'Meeting notes\n' >"$files/sample/notes/monday.txt"
printf '<h1>Hello</h1>\n' >"$files/sample/notes/page.html"
: >"$files/sample/empty.txt"
head -c $((25 * 1024 * 1024)) /dev/urandom >"$files/large.bin"
"$vezo_bin" upload "$files/sample" "$files/large.bin" | tee "$demo/links"

step "Fetching every link and comparing it with its file"
expected=$(cd "$files" && find . -type f | wc -l)
got=$(wc -l <"$demo/links")
[ "$got" -eq "$expected" ] || { echo "Expected $expected links, got $got" >&2; exit 1; }
# The recent list pairs each link with its key; a key ends with the file's path in the drop.
"$vezo_bin" recent | head -n "$got" >"$demo/recent"
while IFS= read -r path; do
    rel="${path#./}"
    line=$(awk -F'\t' -v rel="$rel" \
        'length($2) > length(rel) && substr($2, length($2) - length(rel)) == "/" rel' \
        "$demo/recent")
    [ -n "$line" ] || { echo "No link for $rel" >&2; exit 1; }
    url="${line%%$'\t'*}"
    want=$(sha256sum <"$files/$rel" | cut -d' ' -f1)
    have=$(curl -fsS "$url" | sha256sum | cut -d' ' -f1)
    if [ "$want" != "$have" ]; then
        echo "✕ $rel: the link served other bytes" >&2
        exit 1
    fi
    echo "✓ $rel  $have"
done < <(cd "$files" && find . -type f | sort)

step "Stopping the drive"
kill "$drive_pid"
wait "$drive_pid" || true
drive_pid=""
ok=1
