#!/usr/bin/env bash
# Runs the installed vezo-drive as its systemd unit would (as root, on the given free port of
# 127.0.0.1), signs in with the installed vezo, uploads two files (one sent in parts) and fetches
# them back through their links. Needs curl and setpriv; starts no service manager, so it also
# runs in a bare system.
#
#   installed_upload.sh PORT
set -euo pipefail
port=${1:?usage: installed_upload.sh PORT}

die() {
    echo "✕ $*" >&2
    exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/vezo-upload-XXXXXX")
drive_pid=""
finish() {
    if [ -n "$drive_pid" ] && kill -0 "$drive_pid" 2>/dev/null; then
        kill "$drive_pid"
        wait "$drive_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT

unit=$(dpkg -L vezo-drive | grep '/systemd/system/vezo-drive\.service$') || die "no unit installed"
# What systemd would provide: the credentials folder (%d) with the password, the state folder
# under %S owned by the service's user, the settings file as environment, a private umask.
chmod 755 "$work"
mkdir -m 700 "$work/credentials" "$work/state"
mkdir -m 700 "$work/state/vezo-drive"
head -c 24 /dev/urandom | base64 >"$work/credentials/password"
chmod 400 "$work/credentials/password"
chown -R nobody:nogroup "$work/credentials" "$work/state"
sed -e "s|^VEZO_DRIVE_LISTEN=.*|VEZO_DRIVE_LISTEN=127.0.0.1:$port|" \
    -e "s|^VEZO_DRIVE_PUBLIC_URL=.*|VEZO_DRIVE_PUBLIC_URL=http://127.0.0.1:$port/|" \
    /etc/vezo-drive/vezo-drive.conf >"$work/settings"
grep -q "^VEZO_DRIVE_LISTEN=127.0.0.1:$port$" "$work/settings" || die "no VEZO_DRIVE_LISTEN setting"

settings=()
while IFS= read -r line; do
    [[ $line =~ ^[A-Z_][A-Z0-9_]*= ]] && settings+=("$line")
done <"$work/settings"
# The unit's command, its lines joined, with systemd's specifiers and variables put in. The
# settings are plain NAME=VALUE lines, so the shell expands ${NAME} and $NAME as systemd does:
# one argument, and split at blanks.
command=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$unit" | sed 's/\\$//' | tr '\n' ' ')
command=${command#ExecStart=}
command=${command//%d/$work/credentials}
command=${command//%S/$work/state}
arguments=$(env -i "${settings[@]}" bash -c "set -- $command; printf '%s\n' \"\$@\"")
mapfile -t arguments <<<"$arguments"
[ "${arguments[0]}" = /usr/bin/vezo-drive ] || die "the unit runs ${arguments[0]}"
echo "${arguments[*]}"

(umask 077 && exec env -i "${settings[@]}" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs "${arguments[@]}") \
    2>"$work/drive.log" &
drive_pid=$!
export DRIVE_URL="http://127.0.0.1:$port/"
for _ in $(seq 1 100); do
    curl -fsS -o /dev/null "${DRIVE_URL}api/me" 2>/dev/null && break
    kill -0 "$drive_pid" 2>/dev/null || die "the drive stopped: $(cat "$work/drive.log")"
    sleep 0.1
done

export XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
/usr/bin/vezo login --password-stdin <"$work/credentials/password"
printf 'Packaged and uploaded\n' >"$work/note.txt"
head -c $((25 * 1024 * 1024)) /dev/urandom >"$work/large.bin"
/usr/bin/vezo upload "$work/note.txt" "$work/large.bin" >"$work/links"
[ "$(wc -l <"$work/links")" -eq 2 ] || die "expected two links: $(cat "$work/links")"
# Each link serves the bytes of one of the files.
diff <({ sha256sum <"$work/note.txt"; sha256sum <"$work/large.bin"; } | sort) \
    <(while read -r url; do curl -fsS "$url" | sha256sum; done <"$work/links" | sort) ||
    die "the links serve other bytes than the files'"
[ -n "$(find "$work/state/vezo-drive" -user nobody -type f)" ] ||
    die "the drive kept nothing in its state folder"
echo "✓ uploaded two files through the installed drive, running as nobody, and fetched them back"
