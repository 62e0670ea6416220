#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Real keyboard and mouse input against the built application under a headless X server: a
# fresh start, Ctrl+O, a typed path and Enter open a photo; then Space-drag pans (the photo
# moves, no prompt opens, nothing is painted) and "]" enlarges the brush, and both still do
# after a slider was moved. The application reports its state through QUILLO_STATE_FILE.
# Usage: keys.sh PATH-TO-QUILLO. Exit 77 (skipped) without xvfb-run, xdotool or an X server.
set -uo pipefail
binary=$1

if [ "${2:-}" != "--inside" ]; then
    for tool in xvfb-run xdotool python3; do
        command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing"; exit 77; }
    done
    timeout 30 xvfb-run -a true >/dev/null 2>&1 || { echo "no X server could start"; exit 77; }
    exec timeout 150 xvfb-run -a -s "-screen 0 1400x1000x24" "$0" "$binary" --inside
fi

. "$(dirname "$0")/realinput.sh"

fresh_home keys
photo=$home/photos/street.png

write_photo "$photo" 600 400

launch "$binary"

fail=0
# Holds Space and drags with the left button from the canvas centre by (dx, dy).
space_drag() {
    local dx=$1 dy=$2
    read -r cx cy cw ch <<<"$(value canvas)"
    local x=$((cx + cw / 2)) y=$((cy + ch / 2))
    xdotool mousemove "$x" "$y"
    sleep 0.1
    xdotool keydown space
    sleep 0.2
    xdotool mousedown 1
    for step in 1 2 3 4 5; do
        xdotool mousemove $((x + dx * step / 5)) $((y + dy * step / 5))
        sleep 0.05
    done
    xdotool mouseup 1
    sleep 0.1
    xdotool keyup space
}
pan_moved_by() { # dx dy from the pan given as $3 $4
    local want_x=$(($3 + $1)) want_y=$(($4 + $2))
    wait_for pan "^${want_x} ${want_y}$"
}

if ! wait_for windows 'quillo::MainWindow'; then
    echo "the window did not open"
    cat "$home/stderr"
    exit 1
fi
check "a fresh start shows no photo" wait_for hasImage '^0$'
focus_main

# Ctrl+O, type the path, Enter.
xdotool key ctrl+o
check "Ctrl+O opens the file dialog" wait_for windows 'QFileDialog'
sleep 0.5
xdotool type --delay 15 "$photo"
xdotool key Return
check "the typed photo opens" wait_for hasImage '^1$'
check "the dialog closed and the title names the photo" \
    wait_for windows '^quillo::MainWindow:street\.png\[\*\] — Quillo$'
focus_main

read -r px py <<<"$(value pan)"
space_drag 60 40
check "Space-drag pans the photo" pan_moved_by 60 40 "$px" "$py"
check "Space-drag paints nothing" wait_for paint '^0$'
check "Space-drag records no stroke" wait_for undo '^0$'
check "Space-drag opens no prompt" only_main_window
xdotool key bracketright
check "] enlarges the brush" wait_for brush '^56\.47'

# Move the feather slider with the mouse: it takes the keyboard focus.
read -r sx sy sw sh <<<"$(value featherSlider)"
xdotool mousemove $((sx + sw / 2)) $((sy + sh / 2))
xdotool mousedown 1
xdotool mousemove $((sx + sw / 2 + 25)) $((sy + sh / 2))
xdotool mouseup 1
check "the slider moved" wait_for feather '^0\.(3[6-9]|[4-9])'
check "the slider has the focus" wait_for focus '^QSlider$'

read -r px py <<<"$(value pan)"
space_drag -30 20
check "Space-drag pans after the slider" pan_moved_by -30 20 "$px" "$py"
check "Space-drag paints nothing after the slider" wait_for paint '^0$'
check "no prompt after the slider" only_main_window
xdotool key bracketright
check "] enlarges the brush after the slider" wait_for brush '^66\.43'

xdotool key ctrl+q
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then
    echo "FAILED: Ctrl+Q did not quit"
    fail=1
fi
pid=
exit $fail
