#!/bin/bash
# `nubela-vezo --help` and `--version` answer on a machine with no display at all (a package
# build, a man page generator, an SSH session) and exit 0.
set -euo pipefail
program=$1
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$@"; }

help=$(run --help)
grep -q '^Usage: nubela-vezo \[OPTION\]... \[FILE\]...$' <<<"$help" || { echo "no usage line in: $help"; exit 1; }
grep -q 'DRIVE_URL' <<<"$help" || { echo "help does not say where the address comes from"; exit 1; }
version=$(run --version)
[[ $version =~ ^nubela-vezo\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "bad version: $version"; exit 1; }
[[ $(run -v) == "$version" ]] || { echo "-v differs from --version"; exit 1; }
echo "help and version without a display: ok"
