#!/usr/bin/env bash
# Builds and checks the Debian packages of one Debian release in a system of that release of its
# own, made from Debian's archive: installs there what the build and the tests need, builds under
# AddressSanitizer+UBSan and runs every test that needs no outside service (all but the Ceph,
# browser and compositor tests; the smoke tests start their own X server, tray host and D-Bus
# session, so they run there too), builds the packages, installs them with apt in a fresh minimal
# system of the release, and runs the installed programs there: vezo --version,
# vezo-drive --help, and an upload through the installed drive. Failing tests do not stop the
# later steps, so that one run shows whether the packages install too; the check fails all the
# same. Prints how long each step took. Run it as root, with debootstrap and python3.
#
#   scripts/release-check.sh --release trixie|bookworm [--jobs N]
#
# N (by default the cores) is how many jobs the builds and the tests run at once.
#
# The systems are kept between runs in ~/.cache/nubela-vezo/debian/RELEASE (or
# $VEZO_RELEASE_CACHE/RELEASE): minbase.tar, the minimal system as debootstrap made it, and
# build/, the build system with its build folders, so that a second run builds only what
# changed. Delete the folder to start afresh. The packages are copied to build/release/.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: $0 --release trixie|bookworm [--jobs N]" >&2
    exit 2
}
die() {
    echo "✕ $*" >&2
    exit 1
}
step() { printf '\n== %s: %s\n' "$release" "$*"; }

release="" jobs=$(nproc)
while [ $# -gt 0 ]; do
    case $1 in
    --release) release=${2:-} && shift 2 ;;
    --jobs) jobs=${2:-} && shift 2 ;;
    *) usage ;;
    esac
done
case $release in bookworm | trixie) ;; *) usage ;; esac
[ "$(id -u)" -eq 0 ] || die "run it as root: making a system and entering it need root"
command -v debootstrap >/dev/null || die "debootstrap is missing: apt install debootstrap"
# It finds a free port of the loopback for the upload through the installed drive.
command -v python3 >/dev/null || die "python3 is missing: apt install python3"

mirror=http://deb.debian.org/debian
cache=${VEZO_RELEASE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nubela-vezo/debian}/$release
out=$PWD/build/release
mkdir -p "$cache" "$out"

# How long each step took, printed at the end, also when a step fails.
timings=() timing="" timing_start=0
timed() {
    timing=$1 timing_start=$SECONDS
    shift
    "$@"
    timings+=("$(printf '%5d s  %s' $((SECONDS - timing_start)) "$timing")")
    timing=""
}
print_timings() {
    # A step that stopped the check is still running here.
    [ -z "$timing" ] ||
        timings+=("$(printf '%5d s  %s (stopped there)' $((SECONDS - timing_start)) "$timing")")
    [ ${#timings[@]} -gt 0 ] || return 0
    printf '\n== %s: time taken\n' "$release"
    printf '%s\n' "${timings[@]}"
    printf '%5d s  in all\n' $((SECONDS - started))
}
started=$SECONDS
trap print_timings EXIT

# Runs a command in the system at ROOT, as root, in mount and process namespaces of its own:
# /proc, /dev and an empty /tmp are mounted only there and vanish with the namespace when the
# command ends, and so does every process it leaves behind. The network is the host's. The
# namespace's first process, a shell, stays to reap the processes orphaned there, as init would.
in_system() {
    local root=$1
    shift
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    unshare --mount --pid --fork --propagation private -- bash -euc '
        root=$1
        shift
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs tmpfs "$root/tmp"
        chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
            LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@" &
        wait $!' bash "$root" "$@"
}

# The minimal system of the release, as a tar file: debootstrap's smallest variant, with the
# release's updates and security archives beside its own, as an installed system has them.
make_minimal_system() {
    local root=$cache/minbase.tmp
    rm -rf "$root"
    debootstrap --variant=minbase "$release" "$root" "$mirror" >"$cache/debootstrap.log" ||
        die "debootstrap failed: see $cache/debootstrap.log"
    rm -f "$root/etc/apt/sources.list"
    cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $release $release-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: ${mirror%/debian}/debian-security
Suites: $release-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    tar -C "$root" -cf "$cache/minbase.tar.tmp" .
    mv "$cache/minbase.tar.tmp" "$cache/minbase.tar"
    rm -rf "$root"
}

# A new system in ROOT from the minimal one.
unpack_minimal_system() {
    rm -rf "$1"
    mkdir -p "$1"
    tar -C "$1" -xf "$cache/minbase.tar"
}

# The build system: the minimal one with what scripts/setup.sh installs, less what only the
# tests of outside services need. Made once; setup.sh adds what a newer list names.
prepare_build_system() {
    if [ ! -e "$cache/build/.made" ]; then
        unpack_minimal_system "$cache/build"
        touch "$cache/build/.made"
    fi
    copy_sources "$cache/build/src"
    in_system "$cache/build" bash /src/scripts/setup.sh --no-services
}

# The working tree's files (tracked and new, not ignored) to DIR, with their times, so that the
# build folders kept in the build system see only what changed.
copy_sources() {
    rm -rf "$1"
    mkdir -p "$1"
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf - | tar -C "$1" -xf -
}

build_and_test() {
    timed "building the tests" in_system "$cache/build" bash -euc '
        cmake -S /src -B /build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEZO_SANITIZE=address \
            >/dev/null
        cmake --build /build/test -j "$1"
    ' bash "$jobs"
    timed "running the tests" run_tests
}

# Notes in tests_failed whether a test failed, and goes on.
run_tests() {
    in_system "$cache/build" bash -euc '
        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 QT_QPA_PLATFORM=offscreen \
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        ctest --test-dir /build/test --output-on-failure -j "$1" -LE "^(ceph|browser|compositor)$"
    ' bash "$jobs" || tests_failed=1
}

build_packages() {
    rm -f "$cache/build/build/package/"*.deb
    in_system "$cache/build" bash /src/scripts/package.sh --jobs "$jobs" /build/package >/dev/null
    debs=("$cache/build/build/package/"*.deb)
    [ ${#debs[@]} -eq 2 ] || die "expected two packages, got: ${debs[*]}"
    cp "${debs[@]}" "$out/"
}

# The packages installed with apt in a fresh minimal system, and the installed programs run there.
check_in_fresh_system() {
    local root=$cache/fresh
    unpack_minimal_system "$root"
    mkdir "$root/root/packages"
    cp "${debs[@]}" "$root/root/packages/"
    cp tests/packaging/installed_upload.sh "$root/root/"
    # A free port of the host's loopback, which the system shares.
    local port
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    in_system "$root" bash -euc '
        apt-get update -q >/dev/null
        cd /root/packages
        apt-get install -q -y --no-install-recommends ./*.deb
        # What they recommend must exist in the release too: apt passes over, without a word, a
        # recommended package it does not know.
        for deb in ./*.deb; do
            dpkg-deb -f "$deb" Recommends | tr -d " " | tr , "\n" | sed "s/(.*//"
        done | while read -r recommended; do
            [ -n "$recommended" ] || continue # a package that recommends nothing
            apt-cache show "$recommended" >/dev/null 2>&1 ||
                { echo "✕ no package $recommended in the release"; exit 1; }
        done
        vezo --version
        vezo-drive --help | grep -q -- --password-file || { echo "✕ vezo-drive --help"; exit 1; }
        # What the upload check needs besides the packages.
        apt-get install -q -y --no-install-recommends curl >/dev/null
        bash /root/installed_upload.sh "$1"
    ' bash "$port"
    rm -rf "$root"
}

tests_failed=0
if [ ! -f "$cache/minbase.tar" ]; then
    step "Making the minimal system with debootstrap"
    timed "making the minimal system" make_minimal_system
fi
step "Installing what the build needs in the build system"
timed "installing the build's packages" prepare_build_system
step "Building and running the tests"
build_and_test
step "Building the packages"
timed "building the packages" build_packages
step "Installing the packages in a fresh minimal system and running them"
timed "installing and running the packages" check_in_fresh_system

step "Done"
printf '%s\n' "${debs[@]##*/}" | sed "s|^|$out/|"
[ "$tests_failed" -eq 0 ] || die "some tests failed in $release: see the list above"
