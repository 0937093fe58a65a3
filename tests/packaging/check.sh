#!/usr/bin/env bash
# Builds the Debian packages and checks them on this machine (as root): their file lists and
# version, lintian, an install with dpkg, the installed programs, man pages and completion, the
# service unit (systemd-analyze verify and security), and an upload with the installed vezo
# through the installed vezo-drive started as the unit starts it. Packages this installed are
# purged again at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."

step() { printf '\n== %s\n' "$*"; }
die() {
    echo "✕ $*" >&2
    exit 1
}

installed_here=()
finish() {
    if [ ${#installed_here[@]} -gt 0 ]; then
        dpkg --purge "${installed_here[@]}" >/dev/null
    fi
}
trap finish EXIT

step "Building the packages"
mapfile -t debs < <(bash scripts/package.sh build/package)
desktop_deb=$(printf '%s\n' "${debs[@]}" | grep '/nubela-vezo_') || die "no nubela-vezo package"
drive_deb=$(printf '%s\n' "${debs[@]}" | grep '/vezo-drive_') || die "no vezo-drive package"
[ ${#debs[@]} -eq 2 ] || die "expected two packages, got: ${debs[*]}"

step "Checking their versions and file lists"
version=$(sed -n 's/^project(NubelaVezo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
revision="1~deb$(. /etc/os-release && echo "$VERSION_ID")"
for deb in "$desktop_deb" "$drive_deb"; do
    [ "$(dpkg-deb -f "$deb" Version)" = "$version-$revision" ] ||
        die "$deb has version $(dpkg-deb -f "$deb" Version), not $version-$revision"
    [[ $deb == *"_$version-${revision}_$(dpkg --print-architecture).deb" ]] ||
        die "$deb is not named for its release"
done

# The files (not folders) of a package, one path a line, sorted.
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
icons=""
for size in 16 22 24 32 48 64 128 256; do
    icons+="./usr/share/icons/hicolor/${size}x${size}/apps/nubela-vezo.png"$'\n'
done
diff -u <(sort <<EOF
./usr/bin/nubela-vezo
./usr/bin/vezo
./usr/share/applications/nubela-vezo.desktop
./usr/share/bash-completion/completions/vezo
./usr/share/doc/nubela-vezo/changelog.Debian.gz
./usr/share/doc/nubela-vezo/copyright
${icons}./usr/share/icons/hicolor/scalable/apps/nubela-vezo.svg
./usr/share/man/man1/nubela-vezo.1.gz
./usr/share/lintian/overrides/nubela-vezo
./usr/share/man/man1/vezo.1.gz
EOF
) <(files_of "$desktop_deb") || die "nubela-vezo holds other files than expected"
diff -u <(sort <<EOF
./etc/vezo-drive/vezo-drive.conf
./lib/systemd/system/vezo-drive.service
./usr/bin/vezo-drive
./usr/share/bash-completion/completions/vezo-drive
./usr/share/doc/vezo-drive/changelog.Debian.gz
./usr/share/doc/vezo-drive/copyright
./usr/share/doc/vezo-drive/examples/nginx-site.conf
./usr/share/lintian/overrides/vezo-drive
./usr/share/man/man1/vezo-drive.1.gz
EOF
) <(files_of "$drive_deb") || die "vezo-drive holds other files than expected"
dpkg-deb -c "$drive_deb" | grep >/dev/null '^-rw------- root/root .* ./etc/vezo-drive/vezo-drive.conf$' ||
    die "the drive's settings file is not root's alone"
dpkg-deb -I "$drive_deb" conffiles | grep -x >/dev/null /etc/vezo-drive/vezo-drive.conf ||
    die "the drive's settings file is not a conffile"
echo "✓ versions $version-$revision, file lists as expected"

step "lintian"
# Warnings are shown; an error fails the check.
lintian --fail-on error --tag-display-limit 0 "$desktop_deb" "$drive_deb"
echo "✓ lintian reports no errors"

step "Installing them"
for package in nubela-vezo vezo-drive; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        installed_here+=("$package")
done
# Minimal images leave out man pages and documents; these packages need theirs.
dpkg -i --path-include='/usr/share/man/*' --path-include='/usr/share/doc/*' \
    "$desktop_deb" "$drive_deb" >/dev/null
[ "$(/usr/bin/vezo --version)" = "vezo $version" ] || die "vezo --version: $(/usr/bin/vezo --version)"
[ "$(/usr/bin/vezo-drive --version)" = "vezo-drive $version" ] || die "vezo-drive --version"
/usr/bin/vezo-drive --help | grep -q -- '--password-file' || die "vezo-drive --help"
for page in vezo vezo-drive nubela-vezo; do
    [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] || die "man -w $page: $(man -w "$page")"
    # Renders with no warnings from groff.
    [ -z "$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l \
        "/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)" ] || die "$page's man page has faults"
done
bash tests/packaging/completion_test.sh /usr/share/bash-completion/completions/vezo \
    /usr/bin/vezo /usr/bin/vezo-drive
echo "✓ installed: vezo $version, vezo-drive $version, their man pages and completion"

step "The service unit"
unit=/lib/systemd/system/vezo-drive.service
systemd-analyze verify "$unit"
systemd-analyze security --offline=true --threshold=20 "$unit" | tail -n 1
echo "✓ the unit verifies, its exposure is 2.0 or less"

step "Running the installed drive as the unit does, and uploading with the installed vezo"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
bash tests/packaging/installed_upload.sh "$port"
