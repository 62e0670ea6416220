#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Real keyboard and mouse input against the built application under a headless X server, with a
# tiny fill model installed: a painted stroke is undone with Ctrl+Z and redone with Ctrl+Y; after
# an erase, Ctrl+Q asks "Save the edited photo before closing?" and the app stays; Cancel keeps
# the photo, its erase and its history; Discard quits.
# Usage: unsaved.sh PATH-TO-QUILLO PATH-TO-QUILLO-FILL-MODEL. Exit 77 (skipped) without
# xvfb-run, xdotool or an X server.
set -uo pipefail
binary=$1
fill_model=$2

if [ "${3:-}" != "--inside" ]; then
    for tool in xvfb-run xdotool python3; do
        command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing"; exit 77; }
    done
    timeout 30 xvfb-run -a true >/dev/null 2>&1 || { echo "no X server could start"; exit 77; }
    exec timeout 150 xvfb-run -a -s "-screen 0 1400x1000x24" "$0" "$binary" "$fill_model" --inside
fi

. "$(dirname "$0")/realinput.sh"

fresh_home unsaved
mkdir -p "$home/data/Quillo"
photo=$home/photos/beach.png
fail=0

"$fill_model" "$home/data/Quillo/LaMa.ptc" || { echo "the test model could not be written"; exit 1; }
write_photo "$photo" 600 400

launch "$binary" "$photo"

if ! wait_for windows 'quillo::MainWindow'; then
    echo "the window did not open"
    cat "$home/stderr"
    exit 1
fi
check "the photo opens" wait_for hasImage '^1$'
check "the title names the photo" wait_for windows '^quillo::MainWindow:beach\.png\[\*\] — Quillo$'
check "the model is ready" wait_for model '^1$'
focus_main

# A stroke across the middle of the canvas.
read -r cx cy cw ch <<<"$(value canvas)"
x=$((cx + cw / 2)) y=$((cy + ch / 2))
xdotool mousemove $((x - 40)) "$y"
sleep 0.1
xdotool mousedown 1
for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((x - 40 + step * 10)) "$y"
    sleep 0.03
done
xdotool mouseup 1
check "the drag paints" wait_for paint '^1$'
check "the stroke is one undo step" wait_for undo '^1$'
check "paint alone is no unsaved edit" wait_for unsaved '^0$'

xdotool key ctrl+z
check "Ctrl+Z undoes the stroke" wait_for paint '^0$'
check "the stroke can be redone" wait_for redo '^1$'
xdotool key ctrl+y
check "Ctrl+Y redoes the stroke" wait_for paint '^1$'
check "Ctrl+Y leaves nothing to redo" wait_for redo '^0$'

xdotool key ctrl+Return
check "Ctrl+Return erases" wait_for passes '^1$'
check "the erase ended" wait_for busy '^0$'
check "the erase result is unsaved" wait_for unsaved '^1$'
check "the window is marked modified" wait_for modified '^1$'
undo_before=$(value undo)

xdotool key ctrl+q
check "Ctrl+Q asks first" wait_for question '^Save the edited photo before closing\?$'
for button in Export… Discard Cancel; do
    check "the question offers $button" test -n "$(question_button "$button")"
done
check "the app stays while asking" kill -0 "$pid"

click_rect "$(question_button Cancel)"
check "Cancel closes the question" wait_for question '^$'
sleep 0.3
check "Cancel keeps the app" kill -0 "$pid"
check "Cancel keeps the photo" wait_for hasImage '^1$'
check "Cancel keeps the erase" wait_for passes '^1$'
check "Cancel keeps it unsaved" wait_for unsaved '^1$'
check "Cancel keeps the history" wait_for undo "^${undo_before}$"

focus_main
xdotool key ctrl+q
check "Ctrl+Q asks again" wait_for question '^Save the edited photo before closing\?$'
click_rect "$(question_button Discard)"
if ended "$pid"; then
    wait "$pid"
    rc=$?
    [ $rc -eq 0 ] || { echo "FAILED: the app quit with $rc"; fail=1; }
else
    echo "FAILED: Discard did not quit"
    cat "$state"
    fail=1
fi
pid=
exit $fail
