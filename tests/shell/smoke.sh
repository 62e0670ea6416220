#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the real application under a headless X server with nothing installed and checks that
# it opens with the download row and the placeholder, then quits cleanly.
# Usage: smoke.sh PATH-TO-QUILLO. Exit 77 (skipped) without xvfb-run.
set -uo pipefail
binary=$1
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run is missing"; exit 77; }

home=$(mktemp -d "${TMPDIR:-/tmp}/quillo-smoke-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home"/{data,config,cache,tmp,runtime}
chmod 700 "$home/runtime"

out=$(env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
    XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" QUILLO_SMOKE_TEST=1 \
    timeout 60 xvfb-run -a "$binary" 2>"$home/stderr")
rc=$?
echo "$out"
if [ $rc -ne 0 ]; then
    echo "quillo exited with $rc"
    cat "$home/stderr"
    exit 1
fi
fail=0
grep -qx "title: Quillo" <<<"$out" || { echo "missing window title"; fail=1; }
grep -qx "buttons: Set URL…, Download model" <<<"$out" || { echo "missing download row"; fail=1; }
grep -q "^banner: Erasing needs the LaMa inpainting model" <<<"$out" || { echo "missing banner text"; fail=1; }
grep -qx "placeholder: visible" <<<"$out" || { echo "placeholder not shown"; fail=1; }
# Nothing may have been written to the model's place by merely starting.
[ -z "$(ls -A "$home/data/Quillo" 2>/dev/null)" ] || { echo "start-up wrote model data"; fail=1; }
exit $fail
