#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the real application under a headless X server with German as the user's language
# (LANG=de_DE.UTF-8, nothing else set) and checks that the banner, its buttons and the menus read
# German; then that quillo --help and a quillo-cli refusal do too, and that an English user
# whose fallback is German (LANGUAGE=en:de) reads English.
# Usage: german.sh PATH-TO-QUILLO PATH-TO-QUILLO-CLI. Exit 77 (skipped) without xvfb-run.
set -uo pipefail
binary=$1
cli=$2
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run is missing"; exit 77; }

home=$(mktemp -d "${TMPDIR:-/tmp}/quillo-german-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -p "$home"/{data,config,cache,tmp,runtime}
chmod 700 "$home/runtime"
# language VALUE COMMAND...: runs COMMAND with LANG=VALUE and no other language setting.
language() {
    local lang=$1
    shift
    env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u LANGUAGE -u LC_ALL -u LC_MESSAGES \
        XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
        XDG_RUNTIME_DIR="$home/runtime" TMPDIR="$home/tmp" LANG="$lang" "$@"
}

fail=0
expect() { # description, the output, a line (grep -x pattern) it must have
    grep -qx -- "$3" <<<"$2" || { echo "FAILED: $1 (wanted: $3)"; fail=1; }
}

out=$(language de_DE.UTF-8 env QUILLO_SMOKE_TEST=1 timeout 60 xvfb-run -a "$binary" 2>"$home/stderr")
rc=$?
echo "$out"
if [ $rc -ne 0 ]; then
    echo "quillo exited with $rc"
    cat "$home/stderr"
    exit 1
fi
expect "German banner" "$out" "banner: Zum Entfernen wird das LaMa-Inpainting-Modell benötigt .*"
expect "German banner buttons" "$out" "buttons: URL festlegen …, Modell herunterladen"
expect "German menus" "$out" "menus: Datei, Bearbeiten, Bild.*"

help=$(language de_DE.UTF-8 "$binary" --help)
expect "German --help" "$help" "Aufruf: quillo \[FOTO\]"

refusal=$(language de_DE.UTF-8 "$cli" model bogus 2>&1)
expect "German quillo-cli refusal" "$refusal" "Aufruf: quillo-cli model status | .*"

out=$(language de_DE.UTF-8 env LANGUAGE=en:de QUILLO_SMOKE_TEST=1 timeout 60 xvfb-run -a "$binary" 2>&1)
expect "English before German in LANGUAGE" "$out" "menus: File, Edit, Image.*"
exit $fail
