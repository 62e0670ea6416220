#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the real application as a native Wayland client (QT_QPA_PLATFORM=wayland, no X display)
# under a headless weston with its own runtime folder and socket, with a photo given as argument,
# and checks the window the start-up report describes: the Wayland platform, the photo open, the
# banner and the menus; then runs the test programs given after --headless (drops, cursor shapes)
# on that compositor.
# A headless weston has no seat (no pointer, keyboard or data device), and Qt refuses the
# clipboard without one ("no wl_seats available"). So the programs given after --seat (the
# clipboard) run on a weston whose seat comes from a headless X server (weston's X11 backend
# under xvfb-run), skipped without xvfb-run; there, with an X display too, as in a Wayland
# session with XWayland, quillo started with no platform asked for must choose Wayland itself.
# Out of reach either way: drags from other clients and the cursor image the compositor draws.
# Usage: wayland.sh PATH-TO-QUILLO [--headless [PROGRAM GTEST-FILTER]...]
#                                  [--seat [PROGRAM GTEST-FILTER]...]
# Exit 77 (skipped) without weston or Qt's Wayland platform plugin.
set -uo pipefail
binary=$1
shift
command -v weston >/dev/null 2>&1 || { echo "weston is missing"; exit 77; }
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
[ -e "$plugins/platforms/libqwayland-generic.so" ] || { echo "qt6-wayland is missing"; exit 77; }

headless=()
seat=()
list=none
for arg in "$@"; do
    case $arg in
    --headless) list=headless ;;
    --seat) list=seat ;;
    *)
        if [ $list = headless ]; then
            headless+=("$arg")
        elif [ $list = seat ]; then
            seat+=("$arg")
        fi
        ;;
    esac
done

home=$(mktemp -d "${TMPDIR:-/tmp}/quillo-wayland-XXXXXX")
weston_pid=
stop_weston() {
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
    weston_pid=
}
trap 'stop_weston; rm -rf "$home"' EXIT
mkdir -p "$home"/{data,config,cache,tmp,runtime}
chmod 700 "$home/runtime"
socket=quillo-test-$$

# start_weston BACKEND: weston on its own socket, waited for until it listens. Root may run it.
start_weston() {
    XDG_RUNTIME_DIR="$home/runtime" weston --backend="$1" --socket="$socket" \
        --idle-time=0 --no-config --width=1400 --height=1000 >"$home/weston.log" 2>&1 &
    weston_pid=$!
    for _ in $(seq 200); do
        [ -S "$home/runtime/$socket" ] && return 0
        kill -0 "$weston_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "weston ($1) did not start"
    cat "$home/weston.log"
    return 1
}

wayland() {
    env -u DISPLAY -u QT_QPA_PLATFORM -u LC_ALL -u LC_MESSAGES \
        XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" LANG=C.UTF-8 LANGUAGE=en \
        WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland "$@"
}

fail=0
# run_tests PROGRAM FILTER...: each program's chosen tests on the running weston.
run_tests() {
    while [ $# -ge 2 ]; do
        if ! wayland "$1" --gtest_filter="$2" >"$home/tests.log" 2>&1; then
            echo "FAILED: $(basename "$1") --gtest_filter=$2 under Wayland"
            cat "$home/tests.log"
            fail=1
        else
            echo "$(basename "$1") --gtest_filter=$2: $(grep -E '^\[  PASSED  \]' "$home/tests.log")"
        fi
        shift 2
    done
}

# The seat phase, run by the script itself inside xvfb-run.
if [ "${QUILLO_WAYLAND_SEAT_PHASE:-}" = 1 ]; then
    start_weston x11-backend.so || exit 1
    run_tests "${seat[@]}"
    # A Wayland session that also offers an X display (XWayland's, here the X server's), with
    # no platform asked for: Quillo runs as a Wayland client, nothing in it forces X11.
    session=$(env -u QT_QPA_PLATFORM -u LC_ALL -u LC_MESSAGES \
        XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" LANG=C.UTF-8 LANGUAGE=en \
        WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland QUILLO_SMOKE_TEST=1 \
        timeout 60 "$binary" 2>&1)
    grep -qx "platform: wayland" <<<"$session" ||
        { echo "FAILED: in a Wayland session quillo did not choose Wayland"; echo "$session"; fail=1; }
    exit $fail
fi

start_weston headless-backend.so || exit 77
photo=$home/street.png
vips black "$photo" 600 400 --bands 3 || { echo "vips could not write a photo"; exit 1; }

out=$(wayland env QUILLO_SMOKE_TEST=1 timeout 60 "$binary" "$photo" 2>"$home/stderr")
rc=$?
echo "$out"
if [ $rc -ne 0 ]; then
    echo "quillo exited with $rc"
    cat "$home/stderr"
    exit 1
fi
expect() { grep -qx -- "$2" <<<"$out" || { echo "FAILED: $1 (wanted: $2)"; fail=1; }; }
expect "a native Wayland client" "platform: wayland"
expect "window title" "title: .*Quillo.*"
expect "the photo given as argument open" "image: 600 x 400"
expect "placeholder gone" "placeholder: hidden"
expect "banner" "banner: Erasing needs the LaMa inpainting model .*"
expect "menus" "menus: File, Edit, Image.*"

run_tests "${headless[@]}"
stop_weston

if [ ${#seat[@]} -gt 0 ]; then
    if command -v xvfb-run >/dev/null 2>&1; then
        QUILLO_WAYLAND_SEAT_PHASE=1 timeout 240 xvfb-run -a -s "-screen 0 1400x1000x24" \
            "$0" "$binary" --seat "${seat[@]}" || fail=1
    else
        echo "xvfb-run is missing: the clipboard under Wayland is not checked"
    fi
fi
exit $fail
