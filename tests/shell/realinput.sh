# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the real-input tests (sourced, not run): the application reports what they check
# through QUILLO_STATE_FILE ($state), one "key: value" line each, rewritten a few times a second.
# The caller sets fail=0; fresh_home sets home and state, launch sets pid.

# A fresh home for one run, removed with the application at exit: fresh_home NAME.
fresh_home() {
    home=$(mktemp -d "${TMPDIR:-/tmp}/quillo-$1-XXXXXX")
    pid=
    trap end_run EXIT
    mkdir -p "$home"/{data,config,cache,tmp,runtime,photos}
    chmod 700 "$home/runtime"
    state=$home/state
}
end_run() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$home"
}

# Starts the application on X11 in the fresh home, its output in $home/stdout and stderr:
# launch [NAME=VALUE ...] BINARY [ARGUMENT ...].
launch() {
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u QT_SCREEN_SCALE_FACTORS \
        XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" QUILLO_STATE_FILE="$state" \
        "$@" >"$home/stdout" 2>"$home/stderr" &
    pid=$!
}

value() { sed -n "s/^$1: //p" "$state" 2>/dev/null; }

# Waits up to $wait_seconds (ten unless set) for the state line KEY to match the pattern.
wait_for() {
    local key=$1 pattern=$2
    for _ in $(seq $((${wait_seconds:-10} * 20))); do
        [[ "$(value "$key")" =~ $pattern ]] && return 0
        sleep 0.05
    done
    return 1
}

check() { # description, then a command that must succeed
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        cat "$state" 2>/dev/null
        fail=1
    fi
}

# Only the main window is open; its title is "Quillo" or names the photo.
only_main_window() { [[ "$(value windows)" =~ ^quillo::MainWindow:([^,]*—\ )?Quillo$ ]]; }

focus_main() {
    # A window manager would hand the focus back when a dialog closes; there is none here.
    xdotool search --sync --onlyvisible --name 'Quillo$' windowfocus --sync 2>/dev/null
    sleep 0.3
}

# Writes a gradient PNG of the given size without any image library: path width height.
write_photo() {
    python3 - "$@" <<'PY'
import struct, sys, zlib
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (x * 255 // w, y * 255 // h, 128))
                for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(path, "wb").write(png)
PY
}

# Clicks the centre of a rectangle given as "x y width height".
click_rect() {
    local x y w h
    read -r x y w h <<<"$1"
    xdotool mousemove $((x + w / 2)) $((y + h / 2))
    sleep 0.1
    xdotool click 1
}

# The rectangle of the open question's button with this text.
question_button() {
    value buttons | tr ',' '\n' | sed -n "s/^ *$1 //p"
}

# Waits up to five seconds for the process to end.
ended() {
    for _ in $(seq 100); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.05
    done
    return 1
}
