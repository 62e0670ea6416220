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
rm "$scratch/src/engine/Bare.cpp"

# The engine program may take only the message format and the plain model types from the
# engine layer, and nothing else of the layer includes the engine program.
"$scratch/scripts/check-layers" "$scratch" >/dev/null
printf '#include "engine/TorchModel.h"\n' >>"$scratch/src/engine/process/main.cpp"
if out=$("$scratch/scripts/check-layers" "$scratch"); then
  echo "the engine program including the client passed the check"
  exit 1
fi
grep -q 'engine program includes "engine/TorchModel.h"' <<<"$out"
sed -i '$d' "$scratch/src/engine/process/main.cpp"
printf '#include "engine/process/TorchRuntime.h"\n' >>"$scratch/src/engine/Lama.cpp"
if out=$("$scratch/scripts/check-layers" "$scratch"); then
  echo "a client file including the engine program passed the check"
  exit 1
fi
grep -q '"engine/process/TorchRuntime.h" belongs to the engine program' <<<"$out"
