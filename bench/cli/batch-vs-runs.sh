#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One `quillo-cli erase --batch` over N photos against N separate `quillo-cli erase` runs, with
# the LaMa-sized benchmark model compiled as the installation does, in turns (batch, runs,
# batch, runs, ...) so that both see the same machine. Prints each round's wall times and their
# ratio, and the load average before each round.
# Usage: bench/cli/batch-vs-runs.sh [QUILLO_CLI] [PHOTOS (20)] [ROUNDS (2)]
set -euo pipefail
cd "$(dirname "$0")/../.."
cli=${1:-$(ls build/bin/quillo-cli build/tools/quillo-cli/quillo-cli 2>/dev/null | head -n1)}
photos=${2:-20}
rounds=${3:-2}
model_src=bench/models/lama-bench.pt
model=bench/models/lama-bench.ptc
[ -f "$model_src" ] || { echo "No $model_src: see bench/README.md"; exit 1; }
[ -f "$model" ] || "$cli" compile "$model_src" "$model"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillo-batch-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{photos,masks}
# 3072 x 2304 photos, as the app caps them, each with a 300 x 200 stroke in another place.
vips black "$work/black.v" 3072 2304 --bands 3
for i in $(seq -w 1 "$photos"); do
    vips linear "$work/black.v" "$work/photos/p$i.jpg" "1 1 1" "$((10#$i * 7 % 200 + 30)) 120 160" --uchar
    vips black "$work/mask.v" 3072 2304
    vips draw_rect "$work/mask.v" 255 $((100 + 10#$i * 120)) $((200 + 10#$i * 80)) 300 200 --fill
    vips copy "$work/mask.v" "$work/masks/p$i.png"
done

now() { date +%s.%N; }
printf '%-6s %-26s %10s %10s %8s\n' round load batch_s runs_s ratio
for r in $(seq 1 "$rounds"); do
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    rm -rf "$work/out"
    t0=$(now)
    "$cli" erase --batch "$work/photos" "$work/masks" "$work/out" --model "$model" >/dev/null 2>&1
    t1=$(now)
    for photo in "$work"/photos/*.jpg; do
        name=$(basename "$photo" .jpg)
        "$cli" erase "$photo" "$work/masks/$name.png" "$work/out/$name.png" --model "$model" >/dev/null 2>&1
    done
    t2=$(now)
    awk -v r="$r" -v l="$load" -v t0="$t0" -v t1="$t1" -v t2="$t2" 'BEGIN {
        printf "%-6s %-26s %10.1f %10.1f %8.2f\n", r, l, t1 - t0, t2 - t1, (t2 - t1) / (t1 - t0) }'
done
