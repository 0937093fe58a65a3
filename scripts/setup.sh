#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run. Safe to run twice.
#
#   scripts/setup.sh [--no-services]
#
# --no-services leaves out what only the tests of outside services need: the Ceph cluster, the
# browser and the Wayland compositors; and nginx, the reverse proxy of the benchmarks over TLS.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev
  libmicrohttpd-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev libutf8proc-dev shared-mime-info
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  libcanberra-dev sound-theme-freedesktop desktop-file-utils
  xvfb xauth trayer x11-utils xdotool imagemagick
  libwayland-dev libwayland-bin libxcb1-dev qt6-wayland xwayland
  x11-xserver-utils xclip
  dbus-daemon python3-dbus python3-gi
  libpugixml-dev openssl
  help2man librsvg2-bin lintian man-db bash-completion file systemd python3
)
services=(
  sway mutter kwin-wayland wl-clipboard
  ceph-mon ceph-osd radosgw ceph-common
  chromium chromium-driver
  nginx
)
case "${1:-}" in
  "") packages+=("${services[@]}") ;;
  --no-services) ;;
  *) echo "usage: $0 [--no-services]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
