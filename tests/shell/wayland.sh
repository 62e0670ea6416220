#!/usr/bin/env bash
# Starts the real application as a native Wayland client (QT_QPA_PLATFORM=wayland, no X display)
# under a headless weston with its own runtime folder and socket, with a photo given as argument,
# and checks the window the start-up report describes: the Wayland platform, the photo open, the
# banner and the menus. Then runs the given test programs (drops, cursor shapes) on the same
# compositor. What a headless weston cannot show: it has no seat (no pointer, keyboard or data
# device), so the clipboard, drags from other clients and the cursor image the compositor draws
# are out of reach; Qt refuses the clipboard there with "no wl_seats available".
# Usage: wayland.sh PATH-TO-QUILLO [TEST-PROGRAM GTEST-FILTER]...
# Exit 77 (skipped) without weston or Qt's Wayland platform plugin.
set -uo pipefail
binary=$1
shift
command -v weston >/dev/null 2>&1 || { echo "weston is missing"; exit 77; }
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
[ -e "$plugins/platforms/libqwayland-generic.so" ] || { echo "qt6-wayland is missing"; exit 77; }

home=$(mktemp -d "${TMPDIR:-/tmp}/quillo-wayland-XXXXXX")
weston_pid=
cleanup() {
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home"/{data,config,cache,tmp,runtime}
chmod 700 "$home/runtime"
socket=quillo-test-$$

# Headless: no display, input devices or GPU; the renderer draws into memory. Root may run it.
XDG_RUNTIME_DIR="$home/runtime" weston --backend=headless-backend.so --socket="$socket" \
    --idle-time=0 --no-config --width=1400 --height=1000 >"$home/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 200); do
    [ -S "$home/runtime/$socket" ] && break
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.05
done
if [ ! -S "$home/runtime/$socket" ]; then
    echo "weston did not start"
    cat "$home/weston.log"
    exit 77
fi

wayland() {
    env -u DISPLAY -u QT_QPA_PLATFORM -u LC_ALL -u LC_MESSAGES \
        XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" LANG=C.UTF-8 LANGUAGE=en \
        WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland "$@"
}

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
fail=0
expect() { grep -qx -- "$2" <<<"$out" || { echo "FAILED: $1 (wanted: $2)"; fail=1; }; }
expect "a native Wayland client" "platform: wayland"
expect "window title" "title: .*Quillo.*"
expect "the photo given as argument open" "image: 600 x 400"
expect "placeholder gone" "placeholder: hidden"
expect "banner" "banner: Erasing needs the LaMa inpainting model .*"
expect "menus" "menus: File, Edit, Image.*"

# Drops, the clipboard and cursor shapes, as the test programs check them, on this compositor.
while [ $# -ge 2 ]; do
    if ! wayland "$1" --gtest_filter="$2" >"$home/tests.log" 2>&1; then
        echo "FAILED: $(basename "$1") --gtest_filter=$2 under Wayland"
        cat "$home/tests.log"
        fail=1
    else
        grep -E '^\[  PASSED  \]' "$home/tests.log"
    fi
    shift 2
done
exit $fail
