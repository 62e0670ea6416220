#!/usr/bin/env bash
# Plants an upward include in a scratch copy of src/ and expects the layering check to fail.
set -euo pipefail
root=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts"
cp -r "$root/src" "$scratch/src"
cp "$root/scripts/check-layers" "$scratch/scripts/"
"$scratch/scripts/check-layers" "$scratch" >/dev/null
printf '#include "editor/QuilloModel.h"\n' >>"$scratch/src/engine/Lama.cpp"
if out=$("$scratch/scripts/check-layers" "$scratch"); then
  echo "an engine file including an editor header passed the check"
  exit 1
fi
grep -q 'engine layer includes "editor/QuilloModel.h"' <<<"$out"
printf '#include "Lama.h"\n' >"$scratch/src/engine/Bare.cpp"
sed -i '$d' "$scratch/src/engine/Lama.cpp"
if "$scratch/scripts/check-layers" "$scratch" >/dev/null; then
  echo "a bare include passed the check"
  exit 1
fi
