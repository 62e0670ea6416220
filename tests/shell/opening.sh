#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Real input while a 100-megapixel photo opens, against the built application under a headless
# X server: the window keeps drawing ("Opening…" turns its spinner), Escape during "Opening…"
# leaves the photo that was open, and a photo opened to the end is edited reduced, which the
# bottom bar says. The application reports its state through QUILLO_STATE_FILE.
# Usage: opening.sh PATH-TO-QUILLO. Exit 77 (skipped) without xvfb-run, xdotool or vips.
set -uo pipefail
binary=$1

if [ "${2:-}" != "--inside" ]; then
    for tool in xvfb-run xdotool python3 vips; do
        command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing"; exit 77; }
    done
    timeout 30 xvfb-run -a true >/dev/null 2>&1 || { echo "no X server could start"; exit 77; }
    exec timeout 240 xvfb-run -a -s "-screen 0 1400x1000x24" "$0" "$binary" --inside
fi

. "$(dirname "$0")/realinput.sh"

fresh_home opening
small=$home/photos/small.png
big=$home/photos/big.jpg

write_photo "$small" 600 400
# 11547 x 8660 of noise, progressive: 100 megapixels that take a while to decode.
vips gaussnoise "$big[Q=85,interlace]" 11547 8660 --mean 128 --sigma 40 || { echo "vips failed"; exit 1; }

launch "$binary" "$small"

fail=0
# A 100-megapixel decode takes a while on a busy machine.
wait_seconds=20
focus_main() {
    xdotool search --sync --onlyvisible --pid "$pid" --class quillo windowfocus --sync 2>/dev/null
    sleep 0.3
}
# Ctrl+O, the typed path, Enter.
open_typed() {
    xdotool key ctrl+o
    wait_for windows 'QFileDialog' || return 1
    sleep 0.5
    xdotool type --delay 10 "$1"
    xdotool key Return
}
frames_grow() { # the spinner keeps drawing while the decode runs
    local before after
    before=$(value openingFrames)
    sleep 0.3
    after=$(value openingFrames)
    [ "$(value opening)" = 1 ] && [ "$after" -gt "$before" ]
}

if ! wait_for image '^600x400$'; then
    echo "the photo given at start did not open"
    cat "$home/stderr"
    exit 1
fi
focus_main

check "Ctrl+O opens the file dialog" open_typed "$big"
check "the big photo is opening" wait_for opening '^1$'
# The focus back on the window, which a window manager would do when the dialog closed.
focus_main
check "Opening… shows while it decodes" wait_for openingPanel '^1$'
check "the window keeps drawing while it decodes" frames_grow
xdotool key Escape
check "Escape ends the opening" wait_for opening '^0$'
check "the panel goes" wait_for openingPanel '^0$'
# Longer than the decode would have taken: its result must not arrive late.
sleep 4
check "the photo that was open stays" wait_for image '^600x400$'

focus_main
check "Ctrl+O again" open_typed "$big"
check "the big photo opens reduced" wait_for image '^3072x2304$'
check "the bottom bar says the sizes" \
    wait_for status '^Editing at 3072 × 2304; Export keeps 11547 × 8660$'

xdotool key ctrl+q
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
done
pid=
exit $fail
