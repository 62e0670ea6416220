#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Real input against the built application on a small screen under a headless X server, at the
# given scale (QT_SCALE_FACTOR): every edge of the window, and the toolbar, the banner and the
# bottom bar inside it, is on the screen. Then a stroke and an Alt-drag pan are held while
# Ctrl+S or Ctrl+O opens a file dialog and released while it shows: the next drag is a stroke of
# its own (a fresh undo step, the pan unchanged). The application reports its state through
# QUILLO_STATE_FILE.
# Usage: screen.sh PATH-TO-QUILLO SCALE WIDTHxHEIGHT, e.g. screen.sh build/bin/quillo 2 1600x1000.
# Exit 77 (skipped) without xvfb-run, xdotool or an X server.
set -uo pipefail
binary=$1
scale=$2
screen_w=${3%x*}
screen_h=${3#*x}

if [ "${4:-}" != "--inside" ]; then
    for tool in xvfb-run xdotool python3; do
        command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing"; exit 77; }
    done
    timeout 30 xvfb-run -a true >/dev/null 2>&1 || { echo "no X server could start"; exit 77; }
    exec timeout 150 xvfb-run -a -s "-screen 0 ${screen_w}x${screen_h}x24" "$0" "$binary" "$scale" "$3" --inside
fi

. "$(dirname "$0")/realinput.sh"

fresh_home screen
photo=$home/photos/field.png

write_photo "$photo" 600 400

launch QT_SCALE_FACTOR="$scale" "$binary" "$photo"

fail=0
# X Y W H, in screen pixels, inside the screen.
on_screen() {
    local x=$1 y=$2 w=$3 h=$4
    ((x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= screen_w && y + h <= screen_h))
}
# A part of the window, from its rectangle in the state file (scaled points) to screen pixels.
part_on_screen() {
    local x y w h
    read -r x y w h <<<"$(value "$1")"
    [ -n "$h" ] && on_screen $((x * scale)) $((y * scale)) $((w * scale)) $((h * scale))
}
window_on_screen() {
    local X Y WIDTH HEIGHT
    eval "$(xdotool search --onlyvisible --name 'Quillo$' getwindowgeometry --shell | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    echo "window: ${WIDTH}x${HEIGHT} at ${X},${Y} on ${screen_w}x${screen_h}"
    on_screen "$X" "$Y" "$WIDTH" "$HEIGHT"
}
# A point of the canvas in screen pixels: fx, fy are percentages of its width and height.
canvas_point() {
    local cx cy cw ch
    read -r cx cy cw ch <<<"$(value canvas)"
    echo $(((cx + cw * $1 / 100) * scale)) $(((cy + ch * $2 / 100) * scale))
}
# Holds the left button at a canvas point (pressed with the given key held, let go after the
# first moves), opens a file dialog with the given shortcut, releases the button while the dialog
# shows, then closes it.
held_through_dialog() {
    local keys=$1 shortcut=$2 x y
    read -r x y <<<"$(canvas_point 30 40)"
    xdotool mousemove "$x" "$y"
    sleep 0.1
    [ -n "$keys" ] && xdotool keydown "$keys"
    xdotool mousedown 1
    xdotool mousemove $((x + 20)) $((y + 10))
    sleep 0.1
    xdotool mousemove $((x + 40)) $((y + 20))
    [ -n "$keys" ] && xdotool keyup "$keys"
    sleep 0.2
    xdotool key "$shortcut"
    wait_for windows 'QFileDialog' || return 1
    xdotool mouseup 1
    sleep 0.2
    xdotool key Escape
    wait_for windows '^quillo::MainWindow:[^,]*Quillo$' || return 1
    focus_main
}
plain_drag() {
    local x y
    read -r x y <<<"$(canvas_point "$1" "$2")"
    xdotool mousemove "$x" "$y"
    sleep 0.1
    xdotool mousedown 1
    for step in 1 2 3 4; do
        xdotool mousemove $((x + 15 * step)) "$y"
        sleep 0.05
    done
    xdotool mouseup 1
}

if ! wait_for windows 'quillo::MainWindow'; then
    echo "the window did not open"
    cat "$home/stderr"
    exit 1
fi
check "the photo opens" wait_for hasImage '^1$'
check "the window runs at the scale asked for" wait_for scale "^${scale}$"
sleep 0.5
check "every edge of the window is on the screen" window_on_screen
for part in toolBar banner bottomBar canvas; do
    check "the $part is on the screen" part_on_screen "$part"
done
focus_main

# A stroke held while the Save dialog opened: the next drag is an undo step of its own.
check "the dialog opened and closed over a held stroke" held_through_dialog "" ctrl+s
check "the held stroke painted" wait_for undo '^1$'
plain_drag 60 60
check "the next drag is a stroke of its own" wait_for undo '^2$'

# An Alt-drag pan held while the Open dialog opened: the next plain drag paints and does not pan.
read -r px py <<<"$(value pan)"
check "the dialog opened and closed over a held pan" held_through_dialog alt ctrl+o
read -r qx qy <<<"$(value pan)"
check "the held pan moved the photo" test "$px $py" != "$qx $qy"
plain_drag 50 70
check "the next drag after the pan paints" wait_for undo '^3$'
check "the next drag after the pan does not pan" wait_for pan "^$qx $qy$"

kill "$pid" 2>/dev/null
pid=
exit $fail
