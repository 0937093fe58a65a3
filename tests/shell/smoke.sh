#!/usr/bin/env bash
# Starts nubela-vezo on a virtual X display with a tray host, waits for its icon in the tray,
# opens the menu with a click, switches on the start at login, has a second start bring up the
# drop pad, signs out from the pad's menu, saves screenshots along the way, and quits through
# the menu.
# Usage: smoke.sh PROGRAM OUTPUT_DIR
# Writes OUTPUT_DIR/tray.png (the tray with the icon in it; tray-4x.png is it enlarged) and
# OUTPUT_DIR/menu.png (the open menu under the icon), OUTPUT_DIR/pad.png (the drop pad) and
# OUTPUT_DIR/menu-after.png (the menu opened from the pad: status line, check mark).
set -euo pipefail

program=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
rm -f "$out"/*.png

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "smoke: $*" >&2
    for log in "$work"/*.log; do
        [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; cat "$log" >&2; }
    done
    exit 1
}

# Polls a check every tenth of a second, for at most $1 seconds.
wait_for() {
    local seconds=$1
    shift
    local tries=$((seconds * 10))
    while ! "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

# A display of its own: Xvfb picks a free number and writes it to the given descriptor.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false >"$work/trayer.log" 2>&1 &
pids+=($!)
panel_window() { xwininfo -root -tree | awk '/\("panel" "trayer"\)/ { print $1; exit }'; }
has_panel() { [ -n "$(panel_window)" ]; }
wait_for 20 has_panel || fail "the tray host did not start"
panel=$(panel_window)

# The drive's address: a plain HTTP server that answers nothing the program could use, and logs
# each request, so a sign-out shows in its log. The program must show its icon without a drive.
/usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work" >"$work/drive.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q "Serving HTTP" "$work/drive.log" || fail "the stand-in drive did not start"
drive_port=$(sed -n 's/^Serving HTTP on [0-9.]* port \([0-9]*\).*/\1/p' "$work/drive.log")
mkdir -m 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb DRIVE_URL="http://127.0.0.1:$drive_port/"
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# A session kept from an earlier run, as the drive's cookie in the jar: the menu offers
# "Sign Out" from the start, without asking the drive.
mkdir -p -m 700 "$XDG_DATA_HOME/nubela-vezo"
printf '# Netscape HTTP Cookie File\n#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t%s\tvezo_session\tkept\n' \
    "$(($(date +%s) + 86400))" >"$XDG_DATA_HOME/nubela-vezo/cookies.txt"
chmod 600 "$XDG_DATA_HOME/nubela-vezo/cookies.txt"
"$program" >"$work/program.log" 2>&1 &
app=$!
pids+=("$app")

# The icon: a window of the program's class inside the tray host's panel.
# Prints "width height x y" (absolute position) of the first window of the program's class
# that xwininfo lists for its arguments.
program_window() {
    xwininfo "$@" | awk '/\("nubela-vezo" "nubela-vezo"\)/ {
        split($(NF-1), g, /[x+]/); split($NF, a, /\+/); print g[1], g[2], a[2], a[3]; exit }'
}
icon_shown() { [ -n "$(program_window -tree -id "$panel")" ]; }
wait_for 30 icon_shown || fail "no tray icon appeared"
read -r iw ih ix iy <<<"$(program_window -tree -id "$panel")"
echo "smoke: tray icon ${iw}x${ih} at ${ix},${iy}"
# Let the panel lay itself out around the new icon before the picture.
sleep 0.5
read -r iw ih ix iy <<<"$(program_window -tree -id "$panel")"
left=$((ix > 100 ? ix - 100 : 0))
import -window root -crop "$((ix + iw + 30 - left))x$((iy + ih + 4))+${left}+0" "$out/tray.png"
convert "$out/tray.png" -filter point -resize 400% "$out/tray-4x.png"

# Prints "width height x y" for each shown window of the program.
shown_windows() {
    local id
    for id in $(xdotool search --onlyvisible --class nubela-vezo 2>/dev/null); do
        xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
            /Width:/ { w = $NF } /Height:/ { h = $NF } END { print w, h, x, y }'
    done
}
menu_geometry() { shown_windows | awk '$2 > 100 { print; exit }'; }
pad_geometry() { shown_windows | awk '$1 > 60 && $2 <= 100 { print; exit }'; }
menu_shown() { [ -n "$(menu_geometry)" ]; }
menu_closed() { [ -z "$(menu_geometry)" ]; }
pad_shown() { [ -n "$(pad_geometry)" ]; }

# The menu's last entries, from the bottom up: their order is fixed whatever lies above them.
last_entries=("Quit Nubela Vezo" "Sign Out" "Open at Login" "Open Drive")
# Chooses the named entry of the open menu with the keyboard: Up selects from the bottom. The
# caller checks what the entry did, so a menu that changed shape fails rather than passes.
choose() {
    local i n
    for ((i = 0; i < ${#last_entries[@]}; i++)); do
        [ "${last_entries[$i]}" = "$1" ] && break
    done
    [ "$i" -lt "${#last_entries[@]}" ] || fail "no entry \"$1\" among the menu's last entries"
    for ((n = 0; n <= i; n++)); do
        xdotool key Up
        sleep 0.1
    done
    xdotool key Return
    wait_for 20 menu_closed || fail "the menu did not close"
}
# Saves the open menu with what lies above it to $1.
save_menu() {
    local mw mh mx my left
    read -r mw mh mx my <<<"$(menu_geometry)"
    echo "smoke: menu ${mw}x${mh} at ${mx},${my}"
    left=$((mx > 20 ? mx - 20 : 0))
    import -window root -crop "$((mw + 40))x$((my + mh + 10))+${left}+0" "$1"
}

# A click on the icon opens the menu: a new window of the program.
xdotool mousemove "$((ix + iw / 2))" "$((iy + ih / 2))" click 1
wait_for 20 menu_shown || fail "the menu did not open"
sleep 0.3
save_menu "$out/menu.png"

# "Open at Login" writes the autostart entry.
choose "Open at Login"
entry="$XDG_CONFIG_HOME/autostart/nubela-vezo.desktop"
wait_for 20 test -s "$entry" || fail "Open at Login wrote no autostart entry"
desktop-file-validate "$entry" || fail "the autostart entry does not validate"

# A second start asks the running one for the drop pad, and ends.
"$program" --drop-pad >"$work/second.log" 2>&1 || fail "the second start failed"
wait_for 20 pad_shown || fail "the drop pad did not appear"
sleep 0.3
read -r pw ph px py <<<"$(pad_geometry)"
echo "smoke: drop pad ${pw}x${ph} at ${px},${py}"
import -window root -crop "$((pw + 20))x$((ph + 20))+$((px - 10))+$((py - 10))" "$out/pad.png"

# A click on the pad opens the menu as well; "Sign Out" asks the drive, which answers nothing
# useful: the cookie stays, and so does "Sign Out", as the session may still be open.
open_from_pad() {
    xdotool mousemove "$((px + pw / 2))" "$((py + ph / 2))" click 1
    wait_for 20 menu_shown || fail "a click on the drop pad did not open the menu"
    sleep 0.3
}
open_from_pad
choose "Sign Out"
wait_for 20 grep -q '"POST /api/logout ' "$work/drive.log" || fail "Sign Out did not ask the drive"
open_from_pad
save_menu "$out/menu-after.png"

# Every picture shows something: not a single flat colour.
for picture in tray menu pad menu-after; do
    spread=$(convert "$out/$picture.png" -format '%[fx:standard_deviation]' info:)
    awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }' || fail "$picture.png is blank"
done

# Quit through the menu, with the status line's timer still pending: the program must end
# cleanly.
choose "Quit Nubela Vezo"
gone() { ! kill -0 "$app" 2>/dev/null; }
wait_for 30 gone || fail "the program did not quit"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "smoke: screenshots in $out"
