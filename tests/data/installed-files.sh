#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the desktop files into a scratch DESTDIR as a package would and validates them there:
# the launcher entry, the AppStream metainfo, the manual pages and the translations.
# Usage: installed-files.sh BUILD_DIR. Exit 77 (skipped) without the validators.
set -uo pipefail
build=$1
for tool in desktop-file-validate appstreamcli man; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing"; exit 77; }
done
root=$(mktemp -d "${TMPDIR:-/tmp}/quillo-installed-XXXXXX")
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr --component data >/dev/null || exit 1
share=$root/usr/share
fail=0
desktop-file-validate "$share/applications/io.quillo.Quillo.desktop" || fail=1
appstreamcli validate --no-net --explain "$share/metainfo/io.quillo.Quillo.metainfo.xml" || fail=1
[ -f "$share/icons/hicolor/scalable/apps/io.quillo.Quillo.svg" ] || { echo "no icon"; fail=1; }
[ -s "$share/quillo/translations/quillo_de.qm" ] || { echo "no German translation"; fail=1; }
# The German name and summary, for software centres and menus.
grep -qx 'Comment\[de\]=.*' "$share/applications/io.quillo.Quillo.desktop" || { echo "no German comment"; fail=1; }
grep -q '<summary xml:lang="de">' "$share/metainfo/io.quillo.Quillo.metainfo.xml" || { echo "no German summary"; fail=1; }
for page in quillo quillo-cli; do
    file=$share/man/man1/$page.1.gz
    # man reports what groff warns about on standard error.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$page.1: $warnings"; fail=1; }
    LC_ALL=C.UTF-8 man -l "$file" 2>/dev/null | grep -q "^NAME" || { echo "$page.1 does not render"; fail=1; }
done
exit $fail
