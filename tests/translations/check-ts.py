#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks the translation sources against the code: every text the code marks for translation is
in each .ts file, translated, and every translation keeps its source's placeholders (%1, %n) and
its keyboard accelerator (&), so that no user meets an English text, a lost file name or a dead
menu key.
Usage: check-ts.py LUPDATE SOURCE_DIR TS_FILE...
The .ts files are refreshed from the code into a scratch copy, so the tree is left as it is."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

PLACEHOLDER = re.compile(r"%(?:\d+|n)")


def problems(ts):
    found = []
    for context in ET.parse(ts).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source") or ""
            translation = message.find("translation")
            text = (translation.text or "") if translation is not None else ""
            kind = translation.get("type") if translation is not None else None
            where = f"{name}: {source!r}"
            if kind in ("unfinished", "vanished", "obsolete") or not text:
                found.append(f"{where} is {kind or 'untranslated'}")
                continue
            if sorted(PLACEHOLDER.findall(source)) != sorted(PLACEHOLDER.findall(text)):
                found.append(f"{where}: the translation {text!r} changes the placeholders")
            if ("&" in source.replace("&&", "")) != ("&" in text.replace("&&", "")):
                found.append(f"{where}: the translation {text!r} adds or drops the accelerator")
    return found


def main():
    lupdate, source_dir, *ts_files = sys.argv[1:]
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        for ts in ts_files:
            copy = os.path.join(scratch, os.path.basename(ts))
            shutil.copyfile(ts, copy)
            subprocess.run(
                [lupdate, "-silent", "-locations", "none", "-no-obsolete",
                 "-I", os.path.join(source_dir, "src"),
                 os.path.join(source_dir, "src"), os.path.join(source_dir, "tools", "quillo-cli"),
                 "-ts", copy],
                check=True)
            found = problems(copy)
            for p in found:
                print(f"{os.path.basename(ts)}: {p}")
            failed |= bool(found)
    if failed:
        print("Refresh with scripts/update-translations and translate what it lists.")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
