#!/usr/bin/env bash
# Instructions per pixel of our GIF decoder and giflib's, counted by callgrind
# (stable on a loaded machine, unlike timings): one decode of every file of each
# row of bench_gif_decode. Usage: bench/gif_decode_ipp.sh <build dir> [row ...]
set -euo pipefail
BUILD="${1:?build dir}"
shift
BIN="$BUILD/bench/bench_gif_decode"
rows=("$@")
if [ ${#rows[@]} -eq 0 ]; then
  rows=("bench/anim-8x800x600.gif" "bench/photo-1920x1080-256c.gif" "bench/two-colour-4096x4096.gif"
        "wuffs/harvesters.gif" "wuffs/muybridge.gif" "wuffs/gifplayer-muybridge.gif"
        "whole corpus, files all decoders read" "files under 0.05 megapixels")
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
count() {  # decoder row -> "instructions megapixels"
  local log="$out/log" cg="$out/cg"
  valgrind --tool=callgrind --toggle-collect=vexamo_bench_once --callgrind-out-file="$cg" \
    "$BIN" --once="$1" --row="$2" >"$log" 2>&1
  local mp ir
  mp="$(sed -n 's/^megapixels //p' "$log")"
  ir="$(sed -n 's/^summary: //p' "$cg")"
  echo "$ir $mp"
}
printf '%-40s %12s %12s %8s\n' "row" "ours ins/px" "giflib" "ratio"
for row in "${rows[@]}"; do
  read -r io mp < <(count ours "$row")
  read -r ig _ < <(count giflib "$row")
  awk -v r="$row" -v io="$io" -v ig="$ig" -v mp="$mp" \
    'BEGIN { po = io / (mp * 1e6); pg = ig / (mp * 1e6); printf "%-40s %12.2f %12.2f %7.2fx\n", r, po, pg, pg / po }'
done
