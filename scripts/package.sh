#!/usr/bin/env bash
# Builds the Debian packages nubela-vezo and vezo-drive for the Debian release it runs on (12 or
# 13; their revision names it: 0.1.0-1~deb12): a Release build of the programs in their own build
# folder (no tests), with Debian's hardening flags, then CPack. Prints the paths of the packages
# it wrote. scripts/release-check.sh runs it in a system of another release.
#
#   scripts/package.sh [--jobs N] [BUILD_DIR]      (default build/package; N: the cores)
#
# Uses ccache when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
if [ "${1:-}" = --jobs ]; then
    jobs=${2:?usage: $0 [--jobs N] [BUILD_DIR]}
    shift 2
fi
build=${1:-build/package}

# Debian's compiler and linker flags: -O2, fortified functions, stack protector, full RELRO,
# PIE. No -g: the packages carry stripped programs. CMake takes no CPPFLAGS, so they go with the
# compiler's flags, and its Release flags are cut to -DNDEBUG so that Debian's -O2 holds.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# Debian 13 has merged /lib into /usr/lib, and its packages put their files in /usr/lib.
unit_dir=/usr/lib/systemd/system
if [ "$(. /etc/os-release && echo "${VERSION_ID:-}")" = 12 ]; then
    unit_dir=/lib/systemd/system
fi

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_INSTALL_PREFIX=/usr \
    -DVEZO_SYSTEMD_UNIT_DIR="$unit_dir" -DVEZO_BUILD_TESTS=OFF \
    -DVEZO_BUILD_DESKTOP=ON -DVEZO_BUILD_DRIVE=ON -DVEZO_BUILD_PACKAGE_FILES=ON \
    "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" >&2
rm -f "$build"/*.deb
cd "$build"
cpack -G DEB >/dev/null
ls -1 "$PWD"/*.deb
