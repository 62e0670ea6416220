#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Plants forbidden includes in a scratch copy of src/ and expects the layering check to fail.
set -euo pipefail
root=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts"
cp -r "$root/src" "$scratch/src"
cp "$root/scripts/check-layers" "$scratch/scripts/"
"$scratch/scripts/check-layers" "$scratch" >/dev/null

# Adds the include to the file (under src/), expects the check to fail with words that say so,
# and takes the include out again.
expect_refused() {
  local file=$1 include=$2 says=$3 what=$4 out
  printf '#include "%s"\n' "$include" >>"$scratch/src/$file"
  if out=$("$scratch/scripts/check-layers" "$scratch"); then
    echo "$what passed the check"
    exit 1
  fi
  if ! grep -qF "$says" <<<"$out"; then
    echo "$what: the check said: $out"
    exit 1
  fi
  sed -i '$d' "$scratch/src/$file"
  "$scratch/scripts/check-layers" "$scratch" >/dev/null
}

expect_refused engine/Lama.cpp editor/QuilloModel.h 'engine layer includes "editor/QuilloModel.h"' \
  "an engine file including an editor header"
touch "$scratch/src/engine/Bare.cpp"
expect_refused engine/Bare.cpp Lama.h '"Lama.h" names no library' "a bare include"
# The engine program takes only the message format and the plain model types from the engine
# layer, and nothing else includes the engine program.
expect_refused engine/process/main.cpp engine/TorchModel.h \
  'engine program includes "engine/TorchModel.h"' "the engine program including the client"
expect_refused engine/Lama.cpp engine/process/TorchRuntime.h \
  '"engine/process/TorchRuntime.h" belongs to the engine program' \
  "a client file including the engine program"
